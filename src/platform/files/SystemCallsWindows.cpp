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

struct Attributes {
    DWORD attributes = 0;
    DWORD tag = 0;  // the reparse tag, when FILE_ATTRIBUTE_REPARSE_POINT is set

    bool folder() const noexcept { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    bool reparsePoint() const noexcept { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
    bool link() const noexcept { return leadsElsewhere(attributes, tag); }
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
// times shows that nothing was put in its place meanwhile.
std::error_code reopenFollowing(const QString& path, HANDLE& handle, DWORD access, DWORD how) noexcept {
    const Handle first(std::exchange(handle, INVALID_HANDLE_VALUE));
    Handle second(CreateFileW(nativePath(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                              how & ~DWORD{FILE_FLAG_OPEN_REPARSE_POINT}, nullptr));
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    if (!second || !GetFileInformationByHandle(first, &a) || !GetFileInformationByHandle(second, &b)) {
        return lastError();
    }
    if (a.dwVolumeSerialNumber != b.dwVolumeSerialNumber || a.nFileIndexHigh != b.nFileIndexHigh ||
        a.nFileIndexLow != b.nFileIndexLow) {
        return errnoCode(ELOOP);
    }
    handle = second.release();
    return {};
}

// Checks that what was opened is what the flags asked for, and replaces a
// reparse point that is no link with the file it holds.
std::error_code settle(const QString& path, HANDLE& handle, unsigned flags, DWORD access, DWORD how) noexcept {
    Attributes opened;
    if (!attributesOf(handle, opened)) {
        return lastError();
    }
    if ((flags & kNoFollow) != 0 && opened.reparsePoint()) {
        if (opened.link()) {
            return errnoCode(ELOOP);
        }
        if (const std::error_code err = reopenFollowing(path, handle, access, how)) {
            return err;
        }
        if (!attributesOf(handle, opened)) {
            return lastError();
        }
    }
    if (opened.folder() != ((flags & kFolder) != 0)) {
        return errnoCode(opened.folder() ? EISDIR : ENOTDIR);
    }
    return {};
}

// A read or write that failed with the system's error code. A descriptor
// not open for the transfer asked for is EBADF, as on POSIX, not "access
// denied".
std::error_code failed(DWORD code, std::size_t& done) noexcept {
    done = 0;
    return code == ERROR_ACCESS_DENIED ? errnoCode(EBADF) : errorFrom(code);
}

// Whether a part of path is longer than a name may be (255 UTF-16 units on
// NTFS and FAT alike): refused as ENAMETOOLONG, as POSIX refuses it, rather
// than with whatever the file system makes of it.
bool hasOverlongPart(const QString& path) noexcept {
    constexpr qsizetype kMaxName = 255;
    qsizetype length = 0;
    for (const QChar c : path) {
        length = c == u'/' || c == u'\\' ? 0 : length + 1;
        if (length > kMaxName) {
            return true;
        }
    }
    return false;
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

std::error_code readFrom(int fd, void* buffer, std::size_t size, OVERLAPPED* position, std::size_t& done) noexcept {
    const HANDLE handle = handleOf(fd);
    DWORD moved = 0;
    if (handle == INVALID_HANDLE_VALUE) {
        return failed(ERROR_INVALID_HANDLE, done);
    }
    if (!ReadFile(handle, buffer, static_cast<DWORD>(std::min(size, kMaxTransfer)), &moved, position)) {
        const DWORD code = GetLastError();
        done = 0;
        return code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE ? std::error_code() : failed(code, done);
    }
    done = moved;
    return {};
}

std::error_code writeTo(int fd, const void* data, std::size_t size, OVERLAPPED* position,
                        std::size_t& done) noexcept {
    const HANDLE handle = handleOf(fd);
    DWORD moved = 0;
    if (handle == INVALID_HANDLE_VALUE) {
        return failed(ERROR_INVALID_HANDLE, done);
    }
    if (!WriteFile(handle, data, static_cast<DWORD>(std::min(size, kMaxTransfer)), &moved, position)) {
        return failed(GetLastError(), done);
    }
    done = moved;
    return {};
}

// Changes what change() changes through handle, or, where that handle may
// not (a descriptor opened for reading), through one opened again for it:
// fchmod() and futimens() work on any of the owner's descriptors.
template <typename Change>
std::error_code changeAttributes(HANDLE handle, Change change) noexcept {
    const std::error_code err = change(handle);
    if (!sys::is(err, std::errc::permission_denied)) {
        return err;
    }
    const Handle reopened(ReOpenFile(handle, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll, 0));
    return reopened ? change(reopened) : err;
}

std::error_code markReadOnly(HANDLE handle, bool readOnly) noexcept {
    return changeAttributes(handle, [readOnly](HANDLE h) { return windows::setReadOnly(h, readOnly); });
}

// A read-only file opened again for writing, its read-only attribute set
// aside for the moment: Windows looks at the attribute only as it opens.
HANDLE reopenSettingReadOnlyAside(HANDLE handle) noexcept {
    Attributes what;
    if (!attributesOf(handle, what) || (what.attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
        markReadOnly(handle, false)) {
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
std::error_code flushForWriting(HANDLE handle) noexcept {
    HANDLE writable = ReOpenFile(handle, GENERIC_WRITE, kShareAll, 0);
    if (writable == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        writable = reopenSettingReadOnlyAside(handle);
    }
    const Handle held(writable);
    if (!held) {
        return lastError();
    }
    return FlushFileBuffers(held) ? std::error_code() : lastError();
}

std::error_code flush(int fd) noexcept {
    const HANDLE handle = handleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) {
        return errnoCode(EBADF);
    }
    if (FlushFileBuffers(handle)) {
        return {};
    }
    const DWORD code = GetLastError();
    Attributes what;
    if (!attributesOf(handle, what) || !what.folder()) {
        return code == ERROR_ACCESS_DENIED ? flushForWriting(handle) : errorFrom(code);
    }
    // Not every file system syncs a folder, and NTFS only through a handle
    // that may write it; it journals the entries in any case.
    const bool unsupported =
        code == ERROR_ACCESS_DENIED || code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED;
    return unsupported ? std::error_code() : errorFrom(code);
}

}  // namespace

std::error_code open(const QString& path, unsigned flags, int& fd, FileMode mode) noexcept {
    fd = -1;
    if ((flags & kFolder) != 0 && (flags & kCreate) != 0) {
        return errnoCode(EINVAL);  // it would make a file, and then refuse it
    }
    if (hasOverlongPart(path)) {
        return errnoCode(ENAMETOOLONG);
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
        return lastError();
    }
    if (const std::error_code err = settle(path, handle, flags, access, how)) {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
        return err;
    }
    const bool readOnly = (flags & (kWrite | kAppend)) == 0;
    fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_NOINHERIT |
                         ((flags & kAppend) != 0 ? _O_APPEND : 0) | (readOnly ? _O_RDONLY : 0));
    if (fd < 0) {
        const int err = errno;
        CloseHandle(handle);
        return errnoCode(err);
    }
    return {};
}

std::error_code close(int fd) noexcept {
    if (_close(fd) == 0 || errno == EINTR) {
        return {};
    }
    return errnoCode(errno);
}

std::error_code read(int fd, void* buffer, std::size_t size, std::size_t& done) noexcept {
    return readFrom(fd, buffer, size, nullptr, done);
}

std::error_code write(int fd, const void* data, std::size_t size, std::size_t& done) noexcept {
    return writeTo(fd, data, size, nullptr, done);
}

std::error_code readAt(int fd, void* buffer, std::size_t size, std::int64_t offset, std::size_t& done) noexcept {
    OVERLAPPED position = at(offset);
    return offset < 0 ? failed(ERROR_NEGATIVE_SEEK, done) : readFrom(fd, buffer, size, &position, done);
}

std::error_code writeAt(int fd, const void* data, std::size_t size, std::int64_t offset,
                        std::size_t& done) noexcept {
    OVERLAPPED position = at(offset);
    return offset < 0 ? failed(ERROR_NEGATIVE_SEEK, done) : writeTo(fd, data, size, &position, done);
}

std::error_code sync(int fd) noexcept {
    return flush(fd);
}

std::error_code syncData(int fd) noexcept {
    return flush(fd);
}

// Windows has no call that starts the writing without waiting for it; its
// lazy writer starts on dirty data within a second or so anyway.
void startWriteback(int, bool) noexcept {}

std::error_code preallocate(int fd, std::uint64_t size) noexcept {
    const HANDLE handle = handleOf(fd);
    LARGE_INTEGER length{};
    if (handle == INVALID_HANDLE_VALUE || !GetFileSizeEx(handle, &length)) {
        return handle == INVALID_HANDLE_VALUE ? errnoCode(EBADF) : lastError();
    }
    // An allocation below the file's length would cut the file.
    if (size <= static_cast<std::uint64_t>(length.QuadPart)) {
        return {};
    }
    if (size > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) {
        return errnoCode(EFBIG);
    }
    FILE_ALLOCATION_INFO info{};
    info.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    if (SetFileInformationByHandle(handle, FileAllocationInfo, &info, sizeof info)) {
        return {};
    }
    const std::error_code err = lastError();
    return sys::is(err, std::errc::invalid_argument) ? errnoCode(EOPNOTSUPP) : err;
}

std::error_code truncate(int fd, std::int64_t size) noexcept {
    const HANDLE handle = handleOf(fd);
    if (handle == INVALID_HANDLE_VALUE || size < 0) {
        return errnoCode(size < 0 ? EINVAL : EBADF);
    }
    FILE_END_OF_FILE_INFO info{};
    info.EndOfFile.QuadPart = size;
    return SetFileInformationByHandle(handle, FileEndOfFileInfo, &info, sizeof info) ? std::error_code() : lastError();
}

std::error_code setTimes(int fd, std::time_t modified) noexcept {
    // FILETIME counts 100-nanosecond steps from 1601, time_t seconds from 1970.
    constexpr std::int64_t kFrom1601 = 11644473600;
    constexpr std::int64_t kPerSecond = 10000000;
    const HANDLE handle = handleOf(fd);
    const std::int64_t seconds = static_cast<std::int64_t>(modified) + kFrom1601;
    if (handle == INVALID_HANDLE_VALUE || seconds < 0 ||
        seconds > std::numeric_limits<std::int64_t>::max() / kPerSecond) {
        return errnoCode(handle == INVALID_HANDLE_VALUE ? EBADF : EINVAL);
    }
    const auto ticks = static_cast<std::uint64_t>(seconds * kPerSecond);
    const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    return changeAttributes(handle, [&time](HANDLE h) {
        return SetFileTime(h, nullptr, &time, &time) ? std::error_code() : lastError();
    });
}

std::error_code setPermissions(int fd, FileMode mode) noexcept {
    const HANDLE handle = handleOf(fd);
    Attributes what;
    if (handle == INVALID_HANDLE_VALUE || !attributesOf(handle, what)) {
        return handle == INVALID_HANDLE_VALUE ? errnoCode(EBADF) : lastError();
    }
    // A folder's read-only attribute means something else to Explorer and
    // keeps nobody from adding to the folder: folders are left alone.
    return what.folder() ? std::error_code() : markReadOnly(handle, (mode & 0200) == 0);
}

std::error_code tryLockExclusive(int fd) noexcept {
    const HANDLE handle = handleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) {
        return errnoCode(EBADF);
    }
    // Held by this handle alone (a second descriptor of this process is
    // refused too), and, unlike flock(), mandatory: while it is held, other
    // descriptors can neither read nor write the file.
    OVERLAPPED whole{};
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
        return {};
    }
    const DWORD code = GetLastError();
    return code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING ? errnoCode(EWOULDBLOCK) : errorFrom(code);
}

std::error_code mapReadOnly(int fd, std::uint64_t size, const void*& address, void*& handle) noexcept {
    address = nullptr;
    handle = nullptr;
    if (size == 0) {
        return {};  // Windows refuses to map an empty file (ERROR_FILE_INVALID)
    }
    if (size > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max())) {
        return errnoCode(EFBIG);
    }
    const HANDLE file = handleOf(fd);
    if (file == INVALID_HANDLE_VALUE) {
        return errnoCode(EBADF);
    }
    // The mapping object's size is the file's (0, 0); the view takes only
    // the bytes asked for, and fails if the file no longer holds them.
    Handle mapping(CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping) {
        return lastError();
    }
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size));
    if (view == nullptr) {
        return lastError();
    }
    address = view;
    handle = mapping.release();
    return {};
}

void unmap(const void* address, std::uint64_t /*size*/, void* handle) noexcept {
    if (address != nullptr) {
        UnmapViewOfFile(address);
    }
    if (handle != nullptr) {
        CloseHandle(handle);
    }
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

std::error_code localTime(std::time_t time, std::tm& local) noexcept {
    const errno_t err = localtime_s(&local, &time);
    return err == 0 ? std::error_code() : errnoCode(err);
}

// OpenSSL has no certificate store of its own on Windows: the system's
// trusted roots are the ones to use (those Schannel and browsers use).
bool usesSystemCertificateStore() noexcept {
    return true;
}

}  // namespace norvex::sys
