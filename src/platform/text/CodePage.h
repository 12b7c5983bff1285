#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

namespace norvex::codepage {

// The system code page: what the error log and INI files without a
// byte-order mark are written in. On this platform Qt takes it from the
// locale (UTF-8 in practice). A character that cannot be represented becomes
// the converter's replacement character.
QByteArray toSystem(QStringView text);
QString fromSystem(QByteArrayView bytes);

// The whole of bytes in the encoding named ("GB18030", "Big5",
// "Shift_JIS"...); nothing when a byte does not belong to it or the
// encoding is unknown. Qt reads these through ICU; a Qt without ICU (the
// Windows build) reads the East Asian ones through the system's code pages.
std::optional<QString> decode(QByteArrayView bytes, const QString& encoding);
// Whether decode knows the encoding.
bool knows(const QString& encoding);

}  // namespace norvex::codepage
