#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace norvex::codepage {

// The system code page: what the error log and INI files without a
// byte-order mark are written in. On this platform Qt takes it from the
// locale (UTF-8 in practice). A character that cannot be represented becomes
// the converter's replacement character.
QByteArray toSystem(QStringView text);
QString fromSystem(QByteArrayView bytes);

}  // namespace norvex::codepage
