#include "platform/Files.h"

#include "platform/Errors.h"
#include "platform/ReplacingFile.h"
#include "platform/SystemErrorText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvex::files {
namespace {

[[noreturn]] void fail(const QString& what, int err) {
    throw Error(what + u'：' + systemErrorText(err));
}

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

void sync(const QString& path, int flags, const QString& what) {
    const int fd = ::open(native(path).constData(), flags | O_CLOEXEC);
    if (fd < 0) {
        fail(what.arg(path), errno);
    }
    const int result = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (result != 0) {
        fail(what.arg(path), err);
    }
}

}  // namespace

int writeAll(int fd, const char* data, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

int writeAllAt(int fd, const char* data, std::size_t size, off_t offset) noexcept {
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, size, offset);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
        offset += written;
    }
    return 0;
}

void replace(const QString& from, const QString& to) {
    if (::rename(native(from).constData(), native(to).constData()) != 0) {
        fail(QStringLiteral("无法替换文件 %1").arg(to), errno);
    }
}

void writeReplacing(const QString& path, const QByteArray& bytes, mode_t mode, bool durable) {
    struct stat existing {};
    if (::stat(native(path).constData(), &existing) == 0) {
        mode = existing.st_mode & 07777;
    }
    ReplacingFile out(path, mode);
    out.write(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (durable) {
        out.sync();
    }
    out.commit();
    if (durable) {
        syncFolder(QFileInfo(path).path());
    }
}

void syncFile(const QString& path) {
    sync(path, O_RDONLY, QStringLiteral("无法把文件 %1 写入磁盘"));
}

void syncFolder(const QString& path) {
    sync(path, O_RDONLY | O_DIRECTORY, QStringLiteral("无法把文件夹 %1 写入磁盘"));
}

QStringList makeFolders(const QString& folder) {
    QStringList missing;
    QString path = QDir::cleanPath(folder);
    for (;;) {
        struct stat info {};
        if (::stat(native(path).constData(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                throw Error(QStringLiteral("%1 已经存在，但不是文件夹").arg(path));
            }
            break;
        }
        missing.prepend(path);
        const QString parent = QFileInfo(path).path();
        if (parent == path) {
            break;
        }
        path = parent;
    }
    QStringList created;
    for (const QString& part : std::as_const(missing)) {
        if (::mkdir(native(part).constData(), 0777) != 0) {
            const int err = errno;
            struct stat info {};
            if (err == EEXIST && ::stat(native(part).constData(), &info) == 0 && S_ISDIR(info.st_mode)) {
                continue;
            }
            if (err == EEXIST) {
                throw Error(QStringLiteral("%1 已经存在，但不是文件夹").arg(part));
            }
            fail(QStringLiteral("无法创建文件夹 %1").arg(part), err);
        }
        created.append(part);
    }
    return created;
}

void removeTree(const QString& path) {
    struct stat info {};
    if (::lstat(native(path).constData(), &info) != 0) {
        if (errno == ENOENT) {
            return;
        }
        fail(QStringLiteral("无法删除 %1").arg(path), errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        if (::unlink(native(path).constData()) != 0 && errno != ENOENT) {
            fail(QStringLiteral("无法删除 %1").arg(path), errno);
        }
        return;
    }
    // Depth first, links not followed, staying on this file system.
    static thread_local int failure = 0;
    static thread_local QByteArray failedPath;
    failure = 0;
    const auto removeOne = [](const char* entry, const struct stat*, int type, FTW*) -> int {
        const int result = type == FTW_DP ? ::rmdir(entry) : ::unlink(entry);
        if (result != 0 && errno != ENOENT) {
            failure = errno;
            failedPath = entry;
            return 1;
        }
        return 0;
    };
    if (::nftw(native(path).constData(), removeOne, 32, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) != 0) {
        fail(QStringLiteral("无法删除 %1").arg(failure != 0 ? QFile::decodeName(failedPath) : path),
             failure != 0 ? failure : errno);
    }
}

std::optional<QStringList> partsInside(const QString& name) {
    const bool drive = name.size() >= 2 && name[1] == u':' && name[0].isLetter();
    const bool share = name.size() >= 2 && (name[0] == u'/' || name[0] == u'\\') &&
                       (name[1] == u'/' || name[1] == u'\\');
    if (drive || share) {
        return std::nullopt;
    }
    QStringList parts;
    QString part;
    bool climbed = false;
    const auto flush = [&] {
        if (part == QStringLiteral("..")) {
            if (parts.isEmpty()) {
                climbed = true;
            } else {
                parts.removeLast();
            }
        } else if (!part.isEmpty() && part != u'.') {
            parts.append(part);
        }
        part.clear();
    };
    for (const QChar c : name) {
        if (c == u'/' || c == u'\\') {
            flush();
        } else {
            part.append(c);
        }
    }
    flush();
    if (climbed) {
        return std::nullopt;
    }
    return parts;
}

}  // namespace norvex::files
