// The system calls of SystemCalls.h on Windows: those on descriptors. A
// descriptor is the C runtime's, made with _open_osfhandle() over a handle
// that is used with the Win32 calls directly. The calls on paths, and what
// both halves share (the path form, the error codes), are in
// SystemCallsWindowsPaths.cpp.
#include "platform/files/SystemCalls.h"
#include "platform/files/SystemCallsWindows.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <limits>
#include <memory>
#include <string>
#include <utility>

namespace norvex::sys {

namespace {

// GENERIC_WRITE without FILE_WRITE_DATA: with that right alone every write
// goes to the end of the file, which is what kAppend promises.
constexpr DWORD kAppendAccess = FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | READ_CONTROL | SYNCHRONIZE;
// One read or write moves at most this much, well inside a DWORD; callers
// go on after short counts anyway.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

HANDLE handleOf(int fd) noexcept {
    return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

struct Attributes {
    DWORD attributes = 0;
    DWORD tag = 0;  // the reparse tag, when FILE_ATTRIBUTE_REPARSE_POINT is set

    bool folder() const noexcept { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    bool reparsePoint() const noexcept { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
    // Symbolic links and junctions lead elsewhere; other reparse points (a
    // deduplicated file, a cloud placeholder) are what they hold.
    bool link() const noexcept {
        return reparsePoint() && (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT);
    }
};

bool attributesOf(HANDLE handle, Attributes& out) noexcept {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) {
        return false;
    }
    out = {info.FileAttributes, info.ReparseTag};
    return true;
}

// Opened without following, a reparse point that is no link must still be
// read through the file system filter that owns it (deduplication, cloud
// files), so it is opened again the ordinary way. The same file id both
// times shows that nothing was put in its place meanwhile. 0 or errno.
int reopenFollowing(const QString& path, HANDLE& handle, DWORD access, DWORD how) noexcept {
    const Handle first(std::exchange(handle, INVALID_HANDLE_VALUE));
    Handle second(CreateFileW(nativePath(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                              how & ~DWORD{FILE_FLAG_OPEN_REPARSE_POINT}, nullptr));
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    if (!second || !GetFileInformationByHandle(first, &a) || !GetFileInformationByHandle(second, &b)) {
        return lastErrno();
    }
    if (a.dwVolumeSerialNumber != b.dwVolumeSerialNumber || a.nFileIndexHigh != b.nFileIndexHigh ||
        a.nFileIndexLow != b.nFileIndexLow) {
        return ELOOP;
    }
    handle = second.release();
    return 0;
}

// Checks that what was opened is what the flags asked for, and replaces a
// reparse point that is no link with the file it holds. 0 or errno.
int settle(const QString& path, HANDLE& handle, unsigned flags, DWORD access, DWORD how) noexcept {
    Attributes opened;
    if (!attributesOf(handle, opened)) {
        return lastErrno();
    }
    if ((flags & kNoFollow) != 0 && opened.reparsePoint()) {
        if (opened.link()) {
            return ELOOP;
        }
        if (const int err = reopenFollowing(path, handle, access, how); err != 0) {
            return err;
        }
        if (!attributesOf(handle, opened)) {
            return lastErrno();
        }
    }
    if (opened.folder() != ((flags & kFolder) != 0)) {
        return opened.folder() ? EISDIR : ENOTDIR;
    }
    return 0;
}

// -1, with errno for the system's error code. A descriptor not open for
// the transfer asked for is EBADF, as on POSIX, not "access denied".
std::int64_t failed(DWORD code) noexcept {
    errno = code == ERROR_ACCESS_DENIED ? EBADF : errnoFrom(code);
    return -1;
}

// A positioned read or write on a synchronous handle moves its file pointer
// all the same, unlike pread() and pwrite(): harmless as long as nobody
// mixes positioned and plain calls on one descriptor. The updater does not:
// a file is read or written either in order or at positions.
OVERLAPPED at(std::int64_t offset) noexcept {
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
    position.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    return position;
}

std::int64_t readFrom(int fd, void* buffer, std::size_t size, OVERLAPPED* position) noexcept {
    const HANDLE handle = handleOf(fd);
    DWORD done = 0;
    if (handle == INVALID_HANDLE_VALUE) {
        return failed(ERROR_INVALID_HANDLE);
    }
    if (!ReadFile(handle, buffer, static_cast<DWORD>(std::min(size, kMaxTransfer)), &done, position)) {
        const DWORD code = GetLastError();
        return code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE ? 0 : failed(code);
    }
    return done;
}

std::int64_t writeTo(int fd, const void* data, std::size_t size, OVERLAPPED* position) noexcept {
    const HANDLE handle = handleOf(fd);
    DWORD done = 0;
    if (handle == INVALID_HANDLE_VALUE) {
        return failed(ERROR_INVALID_HANDLE);
    }
    if (!WriteFile(handle, data, static_cast<DWORD>(std::min(size, kMaxTransfer)), &done, position)) {
        return failed(GetLastError());
    }
    return done;
}

// Changes what change() changes through handle, or, where that handle may
// not (a descriptor opened for reading), through one opened again for it:
// fchmod() and futimens() work on any of the owner's descriptors.
template <typename Change>
int changeAttributes(HANDLE handle, Change change) noexcept {
    const int err = change(handle);
    if (err != EACCES) {
        return err;
    }
    const Handle reopened(ReOpenFile(handle, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll, 0));
    return reopened ? change(reopened) : err;
}

int markReadOnly(HANDLE handle, bool readOnly) noexcept {
    return changeAttributes(handle, [readOnly](HANDLE h) { return windows::setReadOnly(h, readOnly); });
}

// A read-only file opened again for writing, its read-only attribute set
// aside for the moment: Windows looks at the attribute only as it opens.
HANDLE reopenSettingReadOnlyAside(HANDLE handle) noexcept {
    Attributes what;
    if (!attributesOf(handle, what) || (what.attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
        markReadOnly(handle, false) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE writable = ReOpenFile(handle, GENERIC_WRITE, kShareAll, 0);
    const DWORD code = GetLastError();
    markReadOnly(handle, true);
    SetLastError(code);
    return writable;
}

// Windows flushes a file only through a handle that may write it, so a file
// opened for reading is flushed through one opened again for writing.
int flushForWriting(HANDLE handle) noexcept {
    HANDLE writable = ReOpenFile(handle, GENERIC_WRITE, kShareAll, 0);
    if (writable == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        writable = reopenSettingReadOnlyAside(handle);
    }
    const Handle held(writable);
    if (!held) {
        return lastErrno();
    }
    return FlushFileBuffers(held) ? 0 : lastErrno();
}

int flush(int fd) noexcept {
    const HANDLE handle = handleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) {
        return EBADF;
    }
    if (FlushFileBuffers(handle)) {
        return 0;
    }
    const DWORD code = GetLastError();
    Attributes what;
    if (!attributesOf(handle, what) || !what.folder()) {
        return code == ERROR_ACCESS_DENIED ? flushForWriting(handle) : errnoFrom(code);
    }
    // Not every file system syncs a folder, and NTFS only through a handle
    // that may write it; it journals the entries in any case.
    const bool unsupported =
        code == ERROR_ACCESS_DENIED || code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED;
    return unsupported ? 0 : errnoFrom(code);
}

}  // namespace

int open(const QString& path, unsigned flags, unsigned mode) noexcept {
    if ((flags & kFolder) != 0 && (flags & kCreate) != 0) {
        errno = EINVAL;  // it would make a file, and then refuse it
        return -1;
    }
    // Attributes are read on every descriptor (status(), the checks below).
    DWORD access = FILE_READ_ATTRIBUTES | SYNCHRONIZE | ((flags & kRead) != 0 ? GENERIC_READ : 0);
    if ((flags & (kWrite | kAppend)) != 0) {
        access |= (flags & kAppend) != 0 ? kAppendAccess : GENERIC_WRITE;
    }
    DWORD disposition = OPEN_EXISTING;
    if ((flags & kCreate) != 0) {
        disposition = (flags & kExclusive) != 0 ? CREATE_NEW : OPEN_ALWAYS;
    }
    // Always with FILE_FLAG_BACKUP_SEMANTICS, which opens folders too: a
    // folder (or a link to one) opened as a file then fails as what it is
    // (EISDIR, ELOOP) rather than with a bare "access denied".
    DWORD how = FILE_FLAG_BACKUP_SEMANTICS | ((flags & kNoFollow) != 0 ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    how |= (flags & kCreate) != 0 && (mode & 0200) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
    // A new file that the group and others may not open (the lock's 0600)
    // gets an access list of its own, from its first moment: nobody else can
    // open it and hold it.
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    struct Freer {
        void operator()(void* memory) const noexcept { LocalFree(memory); }
    };
    std::unique_ptr<void, Freer> descriptor;
    if ((flags & kCreate) != 0 && (mode & 0077) == 0) {
        descriptor.reset(windows::makeOwnerOnlyDescriptor());
        security.lpSecurityDescriptor = descriptor.get();
    }
    HANDLE handle = CreateFileW(nativePath(path).c_str(), access, kShareAll, descriptor ? &security : nullptr,
                                disposition, how, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = lastErrno();
        return -1;
    }
    if (const int err = settle(path, handle, flags, access, how); err != 0) {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
        errno = err;
        return -1;
    }
    const bool readOnly = (flags & (kWrite | kAppend)) == 0;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_NOINHERIT |
                                   ((flags & kAppend) != 0 ? _O_APPEND : 0) | (readOnly ? _O_RDONLY : 0));
    if (fd < 0) {
        const int err = errno;
        CloseHandle(handle);
        errno = err;
    }
    return fd;
}

int close(int fd) noexcept {
    if (_close(fd) == 0 || errno == EINTR) {
        return 0;
    }
    return errno;
}

std::int64_t read(int fd, void* buffer, std::size_t size) noexcept {
    return readFrom(fd, buffer, size, nullptr);
}

std::int64_t write(int fd, const void* data, std::size_t size) noexcept {
    return writeTo(fd, data, size, nullptr);
}

std::int64_t readAt(int fd, void* buffer, std::size_t size, std::int64_t offset) noexcept {
    OVERLAPPED position = at(offset);
    return offset < 0 ? failed(ERROR_NEGATIVE_SEEK) : readFrom(fd, buffer, size, &position);
}

std::int64_t writeAt(int fd, const void* data, std::size_t size, std::int64_t offset) noexcept {
    OVERLAPPED position = at(offset);
    return offset < 0 ? failed(ERROR_NEGATIVE_SEEK) : writeTo(fd, data, size, &position);
}

int sync(int fd) noexcept {
    return flush(fd);
}

int syncData(int fd) noexcept {
    return flush(fd);
}

// Windows has no call that starts the writing without waiting for it; its
// lazy writer starts on dirty data within a second or so anyway.
void startWriteback(int, bool) noexcept {}

int preallocate(int fd, std::uint64_t size) noexcept {
    const HANDLE handle = handleOf(fd);
    LARGE_INTEGER length{};
    if (handle == INVALID_HANDLE_VALUE || !GetFileSizeEx(handle, &length)) {
        return handle == INVALID_HANDLE_VALUE ? EBADF : lastErrno();
    }
    // An allocation below the file's length would cut the file.
    if (size <= static_cast<std::uint64_t>(length.QuadPart)) {
        return 0;
    }
    if (size > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) {
        return EFBIG;
    }
    FILE_ALLOCATION_INFO info{};
    info.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    if (SetFileInformationByHandle(handle, FileAllocationInfo, &info, sizeof info)) {
        return 0;
    }
    const int err = lastErrno();
    return err == EINVAL ? EOPNOTSUPP : err;
}

int truncate(int fd, std::int64_t size) noexcept {
    const HANDLE handle = handleOf(fd);
    if (handle == INVALID_HANDLE_VALUE || size < 0) {
        return size < 0 ? EINVAL : EBADF;
    }
    FILE_END_OF_FILE_INFO info{};
    info.EndOfFile.QuadPart = size;
    return SetFileInformationByHandle(handle, FileEndOfFileInfo, &info, sizeof info) ? 0 : lastErrno();
}

int setTimes(int fd, std::time_t modified) noexcept {
    // FILETIME counts 100-nanosecond steps from 1601, time_t seconds from 1970.
    constexpr std::int64_t kFrom1601 = 11644473600;
    constexpr std::int64_t kPerSecond = 10000000;
    const HANDLE handle = handleOf(fd);
    const std::int64_t seconds = static_cast<std::int64_t>(modified) + kFrom1601;
    if (handle == INVALID_HANDLE_VALUE || seconds < 0 ||
        seconds > std::numeric_limits<std::int64_t>::max() / kPerSecond) {
        return handle == INVALID_HANDLE_VALUE ? EBADF : EINVAL;
    }
    const auto ticks = static_cast<std::uint64_t>(seconds * kPerSecond);
    const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    return changeAttributes(handle, [&time](HANDLE h) {
        return SetFileTime(h, nullptr, &time, &time) ? 0 : lastErrno();
    });
}

int setPermissions(int fd, unsigned mode) noexcept {
    const HANDLE handle = handleOf(fd);
    Attributes what;
    if (handle == INVALID_HANDLE_VALUE || !attributesOf(handle, what)) {
        return handle == INVALID_HANDLE_VALUE ? EBADF : lastErrno();
    }
    // A folder's read-only attribute means something else to Explorer and
    // keeps nobody from adding to the folder: folders are left alone.
    return what.folder() ? 0 : markReadOnly(handle, (mode & 0200) == 0);
}

int tryLockExclusive(int fd) noexcept {
    const HANDLE handle = handleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) {
        return EBADF;
    }
    // Held by this handle alone (a second descriptor of this process is
    // refused too), and, unlike flock(), mandatory: while it is held, other
    // descriptors can neither read nor write the file.
    OVERLAPPED whole{};
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
        return 0;
    }
    const DWORD code = GetLastError();
    return code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING ? EWOULDBLOCK : errnoFrom(code);
}

std::uint64_t processId() noexcept {
    return GetCurrentProcessId();
}

void useOwnFileModes() noexcept {
    // New files and folders take the access lists of the folders they are
    // made in.
}

// libzip on Windows takes UTF-8 names and turns them into UTF-16 itself.
QByteArray libraryPath(const QString& path) {
    return path.toUtf8();
}

}  // namespace norvex::sys
