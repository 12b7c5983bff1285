/*
 * Percent-encodes an address from the end of its host on. targetStart finds that boundary;
 * encodeRequestTarget copies what lies before it unchanged and then goes through the rest byte by
 * byte.
 */
#include "transfer/RequestTarget.h"

namespace norvex {
namespace {

bool needsEscape(unsigned char c) {
    return c <= 0x20 || c >= 0x7F;
}

// Where the host ends: the first "/", "?" or "#" after "scheme://", or the
// start when there is no "://".
qsizetype targetStart(const QByteArray& utf8) {
    const qsizetype scheme = utf8.indexOf("://");
    if (scheme < 0) {
        return 0;
    }
    for (qsizetype i = scheme + 3; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (c == '/' || c == '?' || c == '#') {
            return i;
        }
    }
    // With no path after the host, start equals the size and the encoding loop never runs.
    return utf8.size();
}

}  // namespace

QByteArray encodeRequestTarget(const QString& address) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const QByteArray utf8 = address.toUtf8();
    const qsizetype start = targetStart(utf8);
    QByteArray out = utf8.left(start);
    out.reserve(utf8.size() + 16);
    for (qsizetype i = start; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (needsEscape(c)) {
            // A character of several UTF-8 bytes gets one escape per byte: "é" is C3 A9 and
            // becomes "%C3%A9".
            out.append('%');
            out.append(kHex[c >> 4]);
            out.append(kHex[c & 0xF]);
        } else {
            out.append(static_cast<char>(c));
        }
    }
    return out;
}

}  // namespace norvex
