#pragma once

#include <QByteArray>
#include <QString>

namespace norvex {

// The address as it goes to libcurl: everything after the host (path, query,
// fragment) has each blank, control character and non-ASCII character
// percent-encoded from UTF-8; everything else, "%" included, is kept as
// written, so an address that already carries escapes keeps its meaning.
// Without this a blank makes a malformed request line and a non-ASCII
// character names some other resource.
QByteArray encodeRequestTarget(const QString& address);

}  // namespace norvex
