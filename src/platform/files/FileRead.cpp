/*
 * Reads a file in chunks until a read returns no bytes, and throws an Error naming the path when
 * opening or reading fails. The descriptor sits in an Fd from the start, so the return and each
 * throw close it.
 */
#include "platform/text/Errors.h"
#include "platform/files/Files.h"
#include "platform/files/PathRules.h"
#include "platform/files/SystemCalls.h"
#include "platform/files/SystemErrorText.h"

#include <system_error>

namespace norvex::files {

QByteArray readSmallFile(const QString& path, qint64 maxBytes, Links links) {
    std::error_code openError;
    int opened = -1;
    if (links == Links::Follow) {
        openError = sys::open(path, sys::kRead, opened);
    } else {
        opened = openNoFollow(path, sys::kRead, openError);
    }
    const Fd fd(opened);
    if (!fd) {
        const std::error_code& err = openError;
        throw Error(QStringLiteral("无法读取 %1：%2").arg(shownPath(path), systemErrorText(err)), err);
    }
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        std::size_t got = 0;
        if (const std::error_code err = sys::read(fd.get(), buffer, sizeof buffer, got)) {
            if (sys::is(err, std::errc::interrupted)) {
                continue;
            }
            throw Error(QStringLiteral("无法读取 %1：%2").arg(shownPath(path), systemErrorText(err)), err);
        }
        if (got == 0) {
            return bytes;
        }
        // Checked before the chunk is kept, so bytes never grows past maxBytes. A file of exactly
        // maxBytes passes: with 100000, chunks of 65536 and 34464 fit, and one byte more throws.
        if (bytes.size() + static_cast<qint64>(got) > maxBytes) {
            throw Error(QStringLiteral("%1 超过 %2 字节").arg(shownPath(path)).arg(maxBytes));
        }
        bytes.append(buffer, static_cast<qsizetype>(got));
    }
}

}  // namespace norvex::files
