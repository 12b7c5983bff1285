#include "platform/text/Errors.h"
#include "platform/files/Files.h"
#include "platform/files/PathRules.h"
#include "platform/files/SystemCalls.h"
#include "platform/text/SystemErrorText.h"

#include <cerrno>

namespace norvex::files {

QByteArray readSmallFile(const QString& path, qint64 maxBytes) {
    const Fd fd(openNoFollow(path, sys::kRead));
    if (!fd) {
        const int err = errno;
        throw Error(QStringLiteral("无法读取 %1：%2").arg(shownPath(path), systemErrorText(err)), err);
    }
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const std::int64_t got = sys::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int err = errno;
            throw Error(QStringLiteral("无法读取 %1：%2").arg(shownPath(path), systemErrorText(err)), err);
        }
        if (got == 0) {
            return bytes;
        }
        if (bytes.size() + got > maxBytes) {
            throw Error(QStringLiteral("%1 超过 %2 字节").arg(shownPath(path)).arg(maxBytes));
        }
        bytes.append(buffer, got);
    }
}

}  // namespace norvex::files
