/*
 * Looks an errno value up in a fixed list of Chinese texts and falls back to the C library's
 * wording, followed by the number.
 */
#include "platform/text/SystemErrorText.h"

#include <cerrno>
#include <cstring>

namespace norvex {

QString systemErrorText(int err) {
    switch (err) {
    case ENOENT: return QStringLiteral("文件或文件夹不存在");
    case EACCES:
    case EPERM: return QStringLiteral("没有权限");
    case EROFS: return QStringLiteral("磁盘是只读的");
    case ENOSPC: return QStringLiteral("磁盘空间不足");
#ifdef EDQUOT
    // Not every platform's errno.h defines EDQUOT, and the label would not compile there.
    case EDQUOT: return QStringLiteral("超出磁盘配额");
#endif
    case EEXIST: return QStringLiteral("已经存在");
    case ENOTDIR: return QStringLiteral("路径中有一部分不是文件夹");
    case EISDIR: return QStringLiteral("这是一个文件夹");
    case ENAMETOOLONG: return QStringLiteral("文件名太长");
    case EMFILE:
    case ENFILE: return QStringLiteral("打开的文件太多");
    case EIO: return QStringLiteral("磁盘读写错误");
    case EBUSY:
    case ETXTBSY: return QStringLiteral("文件正在使用中");
    default: break;
    }
    // strerror's buffer may be reused by another thread at once; copy it.
    char buffer[256] = {};
#ifdef _WIN32
    strerror_s(buffer, sizeof buffer, err);
    const char* text = buffer;
#else
    // This is the GNU strerror_r: it returns the text and may leave buffer untouched, so the
    // returned pointer is the one to read.
    const char* text = strerror_r(err, buffer, sizeof buffer);
#endif
    // The C library words its text in the locale's encoding, not necessarily UTF-8.
    return QStringLiteral("%1 (errno %2)").arg(QString::fromLocal8Bit(text)).arg(err);
}

}  // namespace norvex
