// The system calls of SystemCalls.h on Linux.
#include "platform/files/SystemCalls.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace norvex::sys {
namespace {

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

int errnoOf(int result) noexcept {
    return result == 0 ? 0 : errno;
}

void fill(const struct stat& info, Status& out) noexcept {
    if (S_ISREG(info.st_mode)) {
        out.kind = Kind::File;
    } else if (S_ISDIR(info.st_mode)) {
        out.kind = Kind::Folder;
    } else if (S_ISLNK(info.st_mode)) {
        out.kind = Kind::Link;
    } else {
        out.kind = Kind::Other;
    }
    out.device = static_cast<std::uint64_t>(info.st_dev);
    out.inode = static_cast<std::uint64_t>(info.st_ino);
    out.size = static_cast<std::int64_t>(info.st_size);
    out.permissions = info.st_mode & 07777;
    out.ownedByThisAccount = info.st_uid == ::geteuid();
}

}  // namespace

int open(const QString& path, unsigned flags, unsigned mode) noexcept {
    int how = O_CLOEXEC;
    if ((flags & kWrite) != 0) {
        how |= (flags & kRead) != 0 ? O_RDWR : O_WRONLY;
    } else {
        how |= O_RDONLY;
    }
    how |= (flags & kCreate) != 0 ? O_CREAT : 0;
    how |= (flags & kExclusive) != 0 ? O_EXCL : 0;
    how |= (flags & kAppend) != 0 ? O_APPEND : 0;
    how |= (flags & kNoFollow) != 0 ? O_NOFOLLOW : 0;
    how |= (flags & kFolder) != 0 ? O_DIRECTORY : 0;
    return ::open(native(path).constData(), how, static_cast<mode_t>(mode));
}

int close(int fd) noexcept {
    if (::close(fd) == 0 || errno == EINTR) {
        return 0;
    }
    return errno;
}

std::int64_t read(int fd, void* buffer, std::size_t size) noexcept {
    return ::read(fd, buffer, size);
}

std::int64_t write(int fd, const void* data, std::size_t size) noexcept {
    return ::write(fd, data, size);
}

std::int64_t readAt(int fd, void* buffer, std::size_t size, std::int64_t offset) noexcept {
    return ::pread(fd, buffer, size, static_cast<off_t>(offset));
}

std::int64_t writeAt(int fd, const void* data, std::size_t size, std::int64_t offset) noexcept {
    return ::pwrite(fd, data, size, static_cast<off_t>(offset));
}

int sync(int fd) noexcept {
    return errnoOf(::fsync(fd));
}

int syncData(int fd) noexcept {
    return errnoOf(::fdatasync(fd));
}

void startWriteback(int fd, bool wait) noexcept {
    unsigned how = SYNC_FILE_RANGE_WRITE;
    if (wait) {
        how |= SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WAIT_AFTER;
    }
    ::sync_file_range(fd, 0, 0, how);
}

int preallocate(int fd, std::uint64_t size) noexcept {
    const int err = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    return err == EINVAL ? EOPNOTSUPP : err;
}

int truncate(int fd, std::int64_t size) noexcept {
    return errnoOf(::ftruncate(fd, static_cast<off_t>(size)));
}

int setTimes(int fd, std::time_t modified) noexcept {
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    return errnoOf(::futimens(fd, times));
}

int setPermissions(int fd, unsigned mode) noexcept {
    return errnoOf(::fchmod(fd, static_cast<mode_t>(mode)));
}

int tryLockExclusive(int fd) noexcept {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return 0;
        }
        if (errno != EINTR) {
            return errno == EAGAIN ? EWOULDBLOCK : errno;
        }
    }
}

int linkStatus(const QString& path, Status& status) noexcept {
    struct stat info {};
    if (::lstat(native(path).constData(), &info) != 0) {
        return errno;
    }
    fill(info, status);
    return 0;
}

int status(const QString& path, Status& status) noexcept {
    struct stat info {};
    if (::stat(native(path).constData(), &info) != 0) {
        return errno;
    }
    fill(info, status);
    return 0;
}

int status(int fd, Status& status) noexcept {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return errno;
    }
    fill(info, status);
    return 0;
}

int checkWritable(const QString& path) noexcept {
    return errnoOf(::faccessat(AT_FDCWD, native(path).constData(), W_OK, AT_EACCESS));
}

std::optional<std::uint64_t> freeSpace(const QString& path) noexcept {
    struct statvfs info {};
    if (::statvfs(native(path).constData(), &info) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

int rename(const QString& from, const QString& to) noexcept {
    return errnoOf(::rename(native(from).constData(), native(to).constData()));
}

int hardLink(const QString& from, const QString& to) noexcept {
    return errnoOf(::link(native(from).constData(), native(to).constData()));
}

int removeFile(const QString& path) noexcept {
    return errnoOf(::unlink(native(path).constData()));
}

int makeFolder(const QString& path, unsigned mode) noexcept {
    return errnoOf(::mkdir(native(path).constData(), static_cast<mode_t>(mode & 0777)));
}

int removeFolder(const QString& path) noexcept {
    return errnoOf(::rmdir(native(path).constData()));
}

std::optional<QString> resolvedPath(const QString& path) noexcept {
    char* resolved = ::realpath(native(path).constData(), nullptr);
    if (resolved == nullptr) {
        return std::nullopt;
    }
    QString result = QFile::decodeName(resolved);
    std::free(resolved);
    return result;
}

int removeFolderTree(const QString& path, QString& failedPath) noexcept {
    // Depth first, links not followed, staying on this file system.
    static thread_local int failure = 0;
    static thread_local QByteArray failed;
    failure = 0;
    const auto removeOne = [](const char* entry, const struct stat*, int type, FTW*) -> int {
        const int result = type == FTW_DP ? ::rmdir(entry) : ::unlink(entry);
        if (result != 0 && errno != ENOENT) {
            failure = errno;
            failed = entry;
            return 1;
        }
        return 0;
    };
    if (::nftw(native(path).constData(), removeOne, 32, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) == 0) {
        return 0;
    }
    if (failure != 0) {
        failedPath = QFile::decodeName(failed);
        return failure;
    }
    failedPath = path;
    return errno == ENOENT ? 0 : errno;
}

bool mayBeInUse(int /*err*/) noexcept {
    return false;
}

std::uint64_t processId() noexcept {
    return static_cast<std::uint64_t>(::getpid());
}

void useOwnFileModes() noexcept {
    ::umask(022);
}

QByteArray libraryPath(const QString& path) {
    return native(path);
}

}  // namespace norvex::sys
