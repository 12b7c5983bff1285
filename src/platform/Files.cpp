/*
 * Wraps the POSIX calls that write, replace, sync and delete files, and keeps names inside a root
 * folder. Failures that matter to the caller are thrown through fail as an Error with the errno
 * value, while the write loops and Fd::close return that value instead. Three checks guard a name:
 * pathInside judges its text alone, checkInside follows the links on disk in the folders above the
 * last part, and openNoFollow refuses a link as the last part itself.
 */
#include "platform/Files.h"

#include "platform/Diagnostics.h"
#include "platform/Errors.h"
#include "platform/PathRules.h"
#include "platform/ReplacingFile.h"
#include "platform/SystemErrorText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvex::files {
namespace {

[[noreturn]] void fail(const QString& what, int err) {
    throw Error(what + u'：' + systemErrorText(err), err);
}

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

using paths::kLinkLeadsOutside;

// The fully resolved path, or nothing when it cannot be resolved (a link to
// nothing, say).
std::optional<QByteArray> realPath(const QByteArray& path) {
    // With a null buffer realpath allocates the result, so it is copied and then freed here.
    char* resolved = ::realpath(path.constData(), nullptr);
    if (resolved == nullptr) {
        return std::nullopt;
    }
    QByteArray result(resolved);
    std::free(resolved);
    return result;
}

bool within(const QByteArray& path, const QByteArray& root) {
    if (root == "/") {
        return path.startsWith('/');
    }
    // The slash must follow the root directly: with root "/opt/app", the path "/opt/application"
    // has 'l' at index 8 and is not within. Equality is tested first, so the index exists.
    return path == root || (path.startsWith(root) && path.at(root.size()) == '/');
}

// The text in what holds a %1 for the path. A descriptor opened for reading is enough for fsync,
// so folders can be synced the same way as files.
void sync(const QString& path, int flags, const QString& what) {
    const Fd fd(::open(native(path).constData(), flags | O_CLOEXEC));
    if (!fd) {
        fail(what.arg(path), errno);
    }
    if (::fsync(fd.get()) != 0) {
        fail(what.arg(path), errno);
    }
}

}  // namespace

// Takes ownership of fd and closes the one held before. A failed close goes unreported here;
// close() is the call that returns it.
void Fd::reset(int fd) noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

int Fd::close() noexcept {
    const int fd = std::exchange(fd_, -1);
    // Linux has released the descriptor even when close reports EINTR. Trying again could close
    // one that another thread has just been given.
    if (fd < 0 || ::close(fd) == 0 || errno == EINTR) {
        return 0;
    }
    return errno;
}

// Returns 0 or the errno value. A write may take only part of the data, so the loop goes on from
// where it stopped.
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

// As writeAll, but the file's own position neither matters nor moves. If 4 of 10 bytes at offset
// 100 are taken, the next call writes 6 at offset 104.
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

// The rename swaps to in one step, so a reader finds either the old file or the new one. Both
// paths must be on the same file system.
void replace(const QString& from, const QString& to) {
    if (::rename(native(from).constData(), native(to).constData()) != 0) {
        fail(QStringLiteral("无法替换文件 %1").arg(to), errno);
    }
}

void writeReplacing(const QString& path, const QByteArray& bytes, mode_t mode, bool durable) {
    // The rename replaces a link at path rather than writing where it leads,
    // and a link lends no permission bits either.
    struct stat existing {};
    if (::lstat(native(path).constData(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
        // Only the permission bits are kept, without the file type: 0100755 becomes 0755. The mode
        // passed in counts only when there is no such file yet.
        mode = existing.st_mode & 07777;
    }
    ReplacingFile out(path, mode);
    out.write(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // The contents go to disk before the rename, or a crash could leave the final name on
    // incomplete data. The rename itself lasts only once the folder is synced as well.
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

void syncFilesData(const QStringList& paths) {
    const QString what = QStringLiteral("无法把文件 %1 写入磁盘");
    // Opening is cheap next to syncing; each file is opened twice so that no
    // more than one descriptor is held at a time.
    for (const QString& path : paths) {
        const Fd fd(openNoFollow(path, O_RDONLY));
        if (!fd) {
            fail(what.arg(path), errno);
        }
        ::sync_file_range(fd.get(), 0, 0,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    }
    // The first pass has already written the data pages out, one file after another, so little is
    // left for fdatasync. Its result is the one that counts, and it also stores the metadata
    // needed to read the data back.
    for (const QString& path : paths) {
        const Fd fd(openNoFollow(path, O_RDONLY));
        if (!fd || ::fdatasync(fd.get()) != 0) {
            fail(what.arg(path), errno);
        }
    }
}

void syncFolder(const QString& path) {
    sync(path, O_RDONLY | O_DIRECTORY, QStringLiteral("无法把文件夹 %1 写入磁盘"));
}

// A link is described itself, not its target. Any failure gives nothing, not just a missing file.
std::optional<Identity> identityOf(const QString& path) {
    struct stat info {};
    if (::lstat(native(path).constData(), &info) != 0) {
        return std::nullopt;
    }
    return Identity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                    static_cast<std::int64_t>(info.st_size)};
}

void removeFile(const QString& path) {
    if (::unlink(native(path).constData()) != 0 && errno != ENOENT) {
        fail(QStringLiteral("无法删除 %1").arg(path), errno);
    }
}

void discardFile(const QString& path) noexcept {
    ::unlink(native(path).constData());
}

// There is no check beforehand: rmdir itself refuses a folder that still has entries, and that
// refusal is ignored.
void removeFolderIfEmpty(const QString& path) noexcept {
    ::rmdir(native(path).constData());
}

// Makes one level only, so the parent must exist. A folder already there is fine, but a link to a
// folder is refused, because lstat sees the link.
void makeFolder(const QString& folder) {
    const QByteArray path = native(folder);
    if (::mkdir(path.constData(), 0777) == 0) {
        return;
    }
    // Kept now, since the lstat below may overwrite errno.
    const int err = errno;
    struct stat info {};
    if (err == EEXIST && ::lstat(path.constData(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            return;
        }
        throw Error(paths::kNotAFolder.arg(folder));
    }
    fail(QStringLiteral("无法创建文件夹 %1").arg(folder), err);
}

// Returns the folders this call made, outermost first. If only /a exists, "/a/b/c" gives /a/b and
// then /a/b/c. Unlike makeFolder, it accepts links that lead to folders.
QStringList makeFolders(const QString& folder) {
    QStringList missing;
    QString path = QDir::cleanPath(folder);
    for (;;) {
        struct stat info {};
        if (::stat(native(path).constData(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                throw Error(paths::kNotAFolder.arg(path));
            }
            break;
        }
        // Any stat failure counts as missing here; if the cause is something else, mkdir runs into
        // it below and reports it.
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
                // Someone else made it in the meantime. It is usable, but left out of the result
                // because it is not ours.
                continue;
            }
            if (err == EEXIST) {
                throw Error(paths::kNotAFolder.arg(part));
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
    // A file or a link is removed on its own; what a link leads to stays.
    if (!S_ISDIR(info.st_mode)) {
        if (::unlink(native(path).constData()) != 0 && errno != ENOENT) {
            fail(QStringLiteral("无法删除 %1").arg(path), errno);
        }
        return;
    }
    // Depth first, links not followed, staying on this file system.
    static thread_local int failure = 0;
    // nftw passes no context to its callback, so the lambda can capture nothing and reports
    // through these variables. They are per thread, and failure is cleared before each walk.
    static thread_local QByteArray failedPath;
    failure = 0;
    const auto removeOne = [](const char* entry, const struct stat*, int type, FTW*) -> int {
        // FTW_DP marks a folder whose contents have been visited already, so rmdir finds it empty.
        // A nonzero return stops the walk.
        const int result = type == FTW_DP ? ::rmdir(entry) : ::unlink(entry);
        if (result != 0 && errno != ENOENT) {
            failure = errno;
            failedPath = entry;
            return 1;
        }
        return 0;
    };
    if (::nftw(native(path).constData(), removeOne, 32, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) != 0) {
        // If failure is still 0, nftw itself failed rather than the callback, and errno has the
        // reason.
        fail(QStringLiteral("无法删除 %1").arg(failure != 0 ? QFile::decodeName(failedPath) : path),
             failure != 0 ? failure : errno);
    }
}

// Splits a name at either kind of slash and resolves "." and ".." by text alone: "a/./b//../c"
// gives a and c. Drive and share names give nothing, while a single leading slash is ignored, so
// "/x" gives x.
std::optional<QStringList> partsInside(const QString& name) {
    const bool drive = paths::startsWithDrive(name);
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
                // Stays set whatever follows: "a/../../a" is refused although it seems to come
                // back.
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
    // The last part has no slash after it to trigger this.
    flush();
    if (climbed) {
        return std::nullopt;
    }
    return parts;
}

// Only the first part counts, so the same name deeper down is free. Case is ignored.
bool isReserved(const QStringList& parts) {
    return !parts.isEmpty() && parts.front().compare(kWorkFolderName, Qt::CaseInsensitive) == 0;
}

// The root must end with a slash, since none is added between it and the parts. An empty name
// gives the root itself.
std::optional<QString> pathInside(const QString& root, const QString& name) {
    const std::optional<QStringList> parts = partsInside(name);
    if (!parts) {
        return std::nullopt;
    }
    return root + parts->join(u'/');
}

void checkInside(const QString& root, const QString& path) {
    QString base = root;
    while (base.size() > 1 && base.endsWith(u'/')) {
        base.chop(1);
    }
    if (!path.startsWith(base)) {
        throw Error(QStringLiteral("%1 不在安装文件夹 %2 之内").arg(path, base));
    }
    const QStringList parts = path.mid(base.size()).split(u'/', Qt::SkipEmptyParts);
    std::optional<QByteArray> realRoot;
    // Each step adds its own slash, so for the root "/" the walk starts empty to avoid "//".
    QString walk = base == u'/' ? QString() : base;
    // Stops before the last part: only the folders leading to it are examined.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] == QStringLiteral("..")) {
            throw Error(QStringLiteral("%1 不在安装文件夹 %2 之内").arg(path, base));
        }
        walk += u'/' + parts[i];
        struct stat info {};
        if (::lstat(native(walk).constData(), &info) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) {
                return;  // created later, as a real folder
            }
            fail(QStringLiteral("无法访问 %1").arg(walk), errno);
        }
        if (S_ISLNK(info.st_mode)) {
            if (!realRoot) {
                // Resolved only when the first link turns up, and once. The root may itself be
                // reached through a link, so both sides are compared fully resolved.
                realRoot = realPath(native(base));
                if (!realRoot) {
                    fail(QStringLiteral("无法访问 %1").arg(base), errno);
                }
            }
            const std::optional<QByteArray> target = realPath(native(walk));
            // A link whose target cannot be resolved is refused as well. One that leads elsewhere
            // inside the root is allowed.
            if (!target || !within(*target, *realRoot)) {
                throw Error(kLinkLeadsOutside.arg(walk));
            }
        } else if (!S_ISDIR(info.st_mode)) {
            return;  // whoever creates something under it reports that
        }
    }
}

// O_NOFOLLOW concerns only the last part of the path; links in the folders above it are still
// followed. On failure the result is negative and errno tells why, with ELOOP for a link.
int openNoFollow(const QString& path, int flags, mode_t mode) noexcept {
    return ::open(native(path).constData(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
}

QString openFailureText(int err) {
    if (err == ELOOP) {
        return QStringLiteral("这是一个链接，升级程序不会经由链接写入文件");
    }
    return systemErrorText(err);
}

}  // namespace norvex::files
