#include "platform/files/SystemErrorText.h"

#include "platform/files/SystemCalls.h"

#include <cerrno>

namespace norvex {

QString systemErrorText(int err) {
    switch (err) {
    case ENOENT: return QStringLiteral("文件或文件夹不存在");
    case EACCES:
    case EPERM: return QStringLiteral("没有权限");
    case EROFS: return QStringLiteral("磁盘是只读的");
    case ENOSPC: return QStringLiteral("磁盘空间不足");
#ifdef EDQUOT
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
    // The C library's words (its buffer may be reused by another thread at
    // once; the door copies them).
    const QString text = sys::errorText(std::error_code(err, std::generic_category()));
    return QStringLiteral("%1 (errno %2)").arg(text).arg(err);
}

QString systemErrorText(const std::error_code& err) {
    if (err.category() == std::generic_category()) {
        return systemErrorText(err.value());
    }
    // A Windows code with no errno value near it: the system's message, and
    // its number for support.
    return QStringLiteral("%1 (Windows 错误 %2)").arg(sys::errorText(err)).arg(err.value());
}

}  // namespace norvex
