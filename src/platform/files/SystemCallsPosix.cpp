// The system calls of SystemCalls.h on Linux.
#include "platform/files/SystemCalls.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <limits>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace norvex::sys {
namespace {

// The bytes are a temporary: a pointer from native(path).constData() holds until the end of the
// full expression, long enough for the one system call it is passed to, and must not be kept.
QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

std::error_code errnoCode(int err) noexcept {
    return {err, std::generic_category()};
}

// What a call that answers 0 or -1 with errno said.
std::error_code errorOf(int result) noexcept {
    // errno is read here, right after the call handed in as the argument; any other library call
    // in between could overwrite it.
    return result == 0 ? std::error_code() : errnoCode(errno);
}

// What a call that answers a count or -1 with errno said.
std::error_code countOf(ssize_t result, std::size_t& done) noexcept {
    // A count smaller than asked for is a success: going on with the rest is the caller's part,
    // and so is trying again after EINTR.
    if (result < 0) {
        done = 0;
        return errnoCode(errno);
    }
    done = static_cast<std::size_t>(result);
    return {};
}

// Shared by the three status calls. Only linkStatus can arrive at Link, since stat and fstat
// report what a link leads to.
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
    // st_mode also carries the file type: 0100644 & 07777 leaves 0644.
    out.permissions = info.st_mode & 07777;
    out.ownedByThisAccount = info.st_uid == ::geteuid();
}

}  // namespace

std::error_code open(const QString& path, unsigned flags, int& fd, FileMode mode) noexcept {
    int how = O_CLOEXEC;
    if ((flags & kWrite) != 0) {
        // The access modes are values, not bits to be combined: O_RDONLY is 0, and O_RDONLY |
        // O_WRONLY would still be write only, so reading and writing together needs O_RDWR. With
        // neither flag the file opens for reading, which is what kFolder alone needs.
        how |= (flags & kRead) != 0 ? O_RDWR : O_WRONLY;
    } else {
        how |= O_RDONLY;
    }
    how |= (flags & kCreate) != 0 ? O_CREAT : 0;
    how |= (flags & kExclusive) != 0 ? O_EXCL : 0;
    how |= (flags & kAppend) != 0 ? O_APPEND : 0;
    how |= (flags & kNoFollow) != 0 ? O_NOFOLLOW : 0;
    how |= (flags & kFolder) != 0 ? O_DIRECTORY : 0;
    fd = ::open(native(path).constData(), how, static_cast<mode_t>(mode));
    return fd < 0 ? errnoCode(errno) : std::error_code();
}

std::error_code close(int fd) noexcept {
    // Linux has released the descriptor by the time EINTR is reported. Closing again could hit a
    // file another thread has just been given under the same number.
    if (::close(fd) == 0 || errno == EINTR) {
        return {};
    }
    return errnoCode(errno);
}

std::error_code read(int fd, void* buffer, std::size_t size, std::size_t& done) noexcept {
    return countOf(::read(fd, buffer, size), done);
}

std::error_code write(int fd, const void* data, std::size_t size, std::size_t& done) noexcept {
    return countOf(::write(fd, data, size), done);
}

std::error_code readAt(int fd, void* buffer, std::size_t size, std::int64_t offset, std::size_t& done) noexcept {
    return countOf(::pread(fd, buffer, size, static_cast<off_t>(offset)), done);
}

std::error_code writeAt(int fd, const void* data, std::size_t size, std::int64_t offset,
                        std::size_t& done) noexcept {
    // On Linux a descriptor opened with kAppend writes at the end whatever the offset says, so the
    // two do not go together.
    return countOf(::pwrite(fd, data, size, static_cast<off_t>(offset)), done);
}

std::error_code sync(int fd) noexcept {
    return errorOf(::fsync(fd));
}

std::error_code syncData(int fd) noexcept {
    return errorOf(::fdatasync(fd));
}

void startWriteback(int fd, bool wait) noexcept {
    // Offset 0 with length 0, as passed below, means the whole file. This moves data pages only,
    // not the metadata or the disk's own cache, so it does not replace syncData().
    unsigned how = SYNC_FILE_RANGE_WRITE;
    if (wait) {
        how |= SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WAIT_AFTER;
    }
    ::sync_file_range(fd, 0, 0, how);
}

std::error_code preallocate(int fd, std::uint64_t size) noexcept {
    // posix_fallocate returns its error and leaves errno alone, so errorOf() would not fit. A
    // shorter file grows to size. EINVAL, which a size of 0 gives too, is passed on as EOPNOTSUPP.
    const int err = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    return err == 0 ? std::error_code() : errnoCode(err == EINVAL ? EOPNOTSUPP : err);
}

std::error_code truncate(int fd, std::int64_t size) noexcept {
    return errorOf(::ftruncate(fd, static_cast<off_t>(size)));
}

std::error_code setTimes(int fd, std::time_t modified) noexcept {
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    return errorOf(::futimens(fd, times));
}

std::error_code setPermissions(int fd, FileMode mode) noexcept {
    return errorOf(::fchmod(fd, static_cast<mode_t>(mode)));
}

std::error_code tryLockExclusive(int fd) noexcept {
    for (;;) {
        // The lock belongs to the open file, not to the process: duplicates of fd share it, while
        // a second open() of the same file is refused even in this process.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return {};
        }
        if (errno != EINTR) {
            return errnoCode(errno == EAGAIN ? EWOULDBLOCK : errno);
        }
    }
}

std::error_code mapReadOnly(int fd, std::uint64_t size, const void*& address, void*& handle) noexcept {
    // Cleared first, so that after any failure unmap() gets a null address and does nothing.
    address = nullptr;
    handle = nullptr;
    // mmap refuses a length of 0 with EINVAL, so an empty file is answered here.
    if (size == 0) {
        return {};
    }
    // Bytes beyond what a pointer difference can span could not be viewed
    // as one piece (QByteArrayView's length is signed).
    if (size > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max())) {
        return errnoCode(EFBIG);
    }
    // Read only and private: nothing done through the mapping can ever
    // reach the file.
    void* mapped = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    // mmap reports failure with MAP_FAILED, which is not a null pointer.
    if (mapped == MAP_FAILED) {
        return errnoCode(errno);
    }
    address = mapped;
    return {};
}

void unmap(const void* address, std::uint64_t size, void* /*handle*/) noexcept {
    if (address != nullptr) {
        ::munmap(const_cast<void*>(address), static_cast<std::size_t>(size));
    }
}

std::error_code linkStatus(const QString& path, Status& status) noexcept {
    struct stat info {};
    if (::lstat(native(path).constData(), &info) != 0) {
        return errnoCode(errno);
    }
    fill(info, status);
    return {};
}

std::error_code status(const QString& path, Status& status) noexcept {
    struct stat info {};
    if (::stat(native(path).constData(), &info) != 0) {
        return errnoCode(errno);
    }
    fill(info, status);
    return {};
}

std::error_code status(int fd, Status& status) noexcept {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return errnoCode(errno);
    }
    fill(info, status);
    return {};
}

std::error_code checkWritable(const QString& path) noexcept {
    // AT_EACCESS asks for the effective user, the one open() is judged by; the plain form would
    // ask for the real one.
    return errorOf(::faccessat(AT_FDCWD, native(path).constData(), W_OK, AT_EACCESS));
}

std::error_code freeSpace(const QString& path, std::uint64_t& bytes) noexcept {
    struct statvfs info {};
    if (::statvfs(native(path).constData(), &info) != 0) {
        return errnoCode(errno);
    }
    // f_bavail counts units of f_frsize: 1000 free units of 4096 bytes are 4096000 bytes. Widening
    // before the multiplication keeps the product from overflowing a 32-bit type.
    bytes = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    return {};
}

std::error_code rename(const QString& from, const QString& to) noexcept {
    // Works within one file system only; across two it fails with EXDEV.
    return errorOf(::rename(native(from).constData(), native(to).constData()));
}

std::error_code hardLink(const QString& from, const QString& to) noexcept {
    return errorOf(::link(native(from).constData(), native(to).constData()));
}

std::error_code removeFile(const QString& path) noexcept {
    return errorOf(::unlink(native(path).constData()));
}

std::error_code makeFolder(const QString& path, FileMode mode) noexcept {
    // Set-user-ID, set-group-ID and sticky bits are dropped: 01777 becomes 0777, and a umask of
    // 022 then leaves 0755.
    return errorOf(::mkdir(native(path).constData(), static_cast<mode_t>(mode & 0777)));
}

std::error_code removeFolder(const QString& path) noexcept {
    return errorOf(::rmdir(native(path).constData()));
}

std::error_code resolvedPath(const QString& path, QString& resolved) noexcept {
    // Given no buffer, realpath allocates the result, which has to be freed once decoded. Each
    // part of the path must exist.
    char* result = ::realpath(native(path).constData(), nullptr);
    if (result == nullptr) {
        return errnoCode(errno);
    }
    resolved = QFile::decodeName(result);
    std::free(result);
    return {};
}

std::error_code removeFolderTree(const QString& path, QString& failedPath) noexcept {
    // Depth first, links not followed, staying on this file system.
    static thread_local int failure = 0;
    // nftw hands its callback no pointer of the caller's, so the lambda captures nothing and
    // reports through these statics; being thread_local, they keep removals on different threads
    // apart.
    static thread_local QByteArray failed;
    // The value of an earlier call on this thread is still here and would pass for a failure of
    // this one.
    failure = 0;
    const auto removeOne = [](const char* entry, const struct stat*, int type, FTW*) -> int {
        // FTW_DP is a folder whose contents have been visited already, so it should be empty by
        // now.
        const int result = type == FTW_DP ? ::rmdir(entry) : ::unlink(entry);
        // An entry that has vanished meanwhile is as good as removed. Any other failure returns 1,
        // which ends the walk, so the first one is reported.
        if (result != 0 && errno != ENOENT) {
            failure = errno;
            failed = entry;
            return 1;
        }
        return 0;
    };
    // 32 is how many folders nftw may hold open at once, not a limit on depth.
    if (::nftw(native(path).constData(), removeOne, 32, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) == 0) {
        return {};
    }
    // Set only by the callback; when still 0, the walk itself failed and errno tells why. A path
    // that was never there counts as removed.
    if (failure != 0) {
        failedPath = QFile::decodeName(failed);
        return errnoCode(failure);
    }
    failedPath = path;
    return errno == ENOENT ? std::error_code() : errnoCode(errno);
}

bool mayBeInUse(const std::error_code& /*err*/) noexcept {
    return false;
}

std::uint64_t processId() noexcept {
    return static_cast<std::uint64_t>(::getpid());
}

// The umask is one for the whole process, all threads included. With 022, a file asked for with
// 0666 is made 0644.
void useOwnFileModes() noexcept {
    ::umask(022);
}

QByteArray libraryPath(const QString& path) {
    return native(path);
}

QString errorText(const std::error_code& err) {
    // strerror's buffer may be reused by another thread at once: the GNU
    // strerror_r hands back its own text or one it wrote into ours.
    char buffer[256] = {};
    return QString::fromLocal8Bit(::strerror_r(err.value(), buffer, sizeof buffer));
}

std::error_code localTime(std::time_t time, std::tm& local) noexcept {
    // localtime_r gives null when the year does not fit tm_year.
    return ::localtime_r(&time, &local) != nullptr ? std::error_code() : errnoCode(EOVERFLOW);
}

bool usesSystemCertificateStore() noexcept {
    return false;
}

}  // namespace norvex::sys
