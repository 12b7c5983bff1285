#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <system_error>

namespace norvex::sys {

// The few system calls the file work stands on, in one form for POSIX
// (SystemCallsPosix.cpp) and one for Windows (SystemCallsWindows.cpp). Paths
// are QStrings, turned into the system's own form here: bytes in the file
// system's encoding on POSIX, UTF-16 with long-path support on Windows.
//
// Failures are told one way by every call: it returns a std::error_code,
// empty when the call worked, and puts what it produces (a descriptor, a
// count, a status, a path) into its reference argument. On POSIX the code is
// the errno value in std::generic_category(). On Windows a system error code
// with a near errno value becomes that value, in std::generic_category() as
// well, so that one set of texts and one classification of failures serves
// both; a code with no near errno value is kept as it is, with its number,
// in std::system_category(), for support to look up (systemErrorText shows
// it). Callers test a code with is() below, not with ==: the C++ library
// counts some Windows codes the door leaves unmapped as equal to an errno
// value (ERROR_CRC to std::errc::io_error), and == would take them for it.
// A descriptor is a C runtime file descriptor on both, closed with close().

// The permission bits of a file (07777), as the calls below take them.
using FileMode = unsigned;

// Whether err is the errno value e, and nothing else.
inline bool is(const std::error_code& err, std::errc e) noexcept {
    return err.category() == std::generic_category() && err.value() == static_cast<int>(e);
}

// How open() opens. Every descriptor is closed in a started program
// (close-on-exec, or not inherited).
enum OpenFlag : unsigned {
    kRead = 1u << 0,
    kWrite = 1u << 1,       // for writing only
    kCreate = 1u << 2,      // create it when missing, with mode
    kExclusive = 1u << 3,   // with kCreate: fail with EEXIST when it is there
    kAppend = 1u << 4,      // every write at the end
    kNoFollow = 1u << 5,    // a link (or reparse point) at the last part fails with ELOOP
    kFolder = 1u << 6,      // open a folder, for sync() (must be one: ENOTDIR otherwise)
};

// Opens path into fd (-1 when it fails). mode gives a new file's permission
// bits (the umask applies); the Windows form makes a file without the
// owner's write bit read-only, and one that others may not use
// (mode & 0077 == 0) with an access list for its owner alone.
std::error_code open(const QString& path, unsigned flags, int& fd, FileMode mode = 0666) noexcept;
// Closes fd; a close that failed still leaves it closed (EINTR counts as
// done: the descriptor is gone all the same).
std::error_code close(int fd) noexcept;

// One read or write; done is the count moved (0 when it fails, and at the
// end of the file for a read). The positioned forms leave the file offset
// alone.
std::error_code read(int fd, void* buffer, std::size_t size, std::size_t& done) noexcept;
std::error_code write(int fd, const void* data, std::size_t size, std::size_t& done) noexcept;
std::error_code readAt(int fd, void* buffer, std::size_t size, std::int64_t offset, std::size_t& done) noexcept;
std::error_code writeAt(int fd, const void* data, std::size_t size, std::int64_t offset,
                        std::size_t& done) noexcept;

// Flushes the file's data and what is needed to read it back (syncData), or
// all of it (sync), to the disk; for a folder opened with kFolder, its
// entries (a file system that cannot sync folders is no failure).
std::error_code sync(int fd) noexcept;
std::error_code syncData(int fd) noexcept;
// Starts writing the file's dirty data to the disk without waiting (wait:
// and waits for what is already under way). Best effort: nothing to report.
void startWriteback(int fd, bool wait) noexcept;
// Reserves room for size bytes; EOPNOTSUPP when the file system cannot
// reserve.
std::error_code preallocate(int fd, std::uint64_t size) noexcept;
// Cuts the file at size.
std::error_code truncate(int fd, std::int64_t size) noexcept;
// Sets the access and modification times.
std::error_code setTimes(int fd, std::time_t modified) noexcept;
// Sets the permission bits, whatever the umask said at creation (no-op
// where files have no such bits).
std::error_code setPermissions(int fd, FileMode mode) noexcept;
// An exclusive lock on the whole file, without waiting: EWOULDBLOCK when
// another process holds it. It goes with the descriptor, and with its
// process.
std::error_code tryLockExclusive(int fd) noexcept;

// Maps the first size bytes of the file open at fd for reading, read only:
// address is where they begin and handle what unmap() needs besides (the
// mapping object on Windows, nothing on POSIX). A size of 0 maps nothing,
// and succeeds with both null. The mapping outlives fd, which may be closed
// at once. A file cut shorter while mapped is the caller's to prevent: POSIX
// ends the process (SIGBUS) at a read past its new end.
std::error_code mapReadOnly(int fd, std::uint64_t size, const void*& address, void*& handle) noexcept;
// Lets a mapping go; nothing to report (the pages were only read).
void unmap(const void* address, std::uint64_t size, void* handle) noexcept;

// What a path (or a descriptor) names.
enum class Kind { File, Folder, Link, Other };
struct Status {
    Kind kind = Kind::Other;
    std::uint64_t device = 0;  // with inode, what tells one file from another
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    FileMode permissions = 0;  // the permission bits (07777)
    bool ownedByThisAccount = true;  // POSIX: the owner is this process's effective user
};
// The status of path itself (a link as a link), of what it leads to, or of
// an open descriptor (ENOENT when there is nothing).
std::error_code linkStatus(const QString& path, Status& status) noexcept;
std::error_code status(const QString& path, Status& status) noexcept;
std::error_code status(int fd, Status& status) noexcept;
// Whether this process may write path (following links): EACCES, EROFS,
// ENOENT, ... when it may not.
std::error_code checkWritable(const QString& path) noexcept;
// The bytes this process may still write on the file system that holds path
// (what is free for a user that is not root), when the system can tell.
std::error_code freeSpace(const QString& path, std::uint64_t& bytes) noexcept;

// Renames from over to in one step, replacing a file at to (and on Windows
// with the rename written through to the disk).
std::error_code rename(const QString& from, const QString& to) noexcept;
// Makes to a second name for from; EEXIST when to is taken.
std::error_code hardLink(const QString& from, const QString& to) noexcept;
// Removes a file or a link (never what it leads to).
std::error_code removeFile(const QString& path) noexcept;
// Creates one folder (with mode, 0755 unless told, less the umask; on
// Windows with the access list it inherits), or removes an empty one.
std::error_code makeFolder(const QString& path, FileMode mode = 0755) noexcept;
std::error_code removeFolder(const QString& path) noexcept;
// The whole path with every link resolved, when it can be resolved.
std::error_code resolvedPath(const QString& path, QString& resolved) noexcept;
// Removes a folder and everything in it, depth first, links as links,
// staying on its file system; on failure failedPath names what could not be
// removed.
std::error_code removeFolderTree(const QString& path, QString& failedPath) noexcept;
// Whether a removal that failed with err may have met a file a running
// program holds, which can still be renamed: on Windows a loaded image (a
// program or a DLL) or a file open without delete sharing (EACCES, EBUSY).
// Never on POSIX, which removes a file in use like any other.
bool mayBeInUse(const std::error_code& err) noexcept;

// This process's id, for names of its own.
std::uint64_t processId() noexcept;

// The updater's own file modes, whatever the umask of whoever started it
// (pkexec and sudo keep the caller's): a umask of 022, so that nothing the
// updater makes is writable by the group or by others. POSIX only.
void useOwnFileModes() noexcept;

// The path in the form the C libraries the updater links take (libzip's
// file sources): the file system's encoding on POSIX, UTF-8 on Windows.
QByteArray libraryPath(const QString& path);

// The system's own words for err: the C library's for an errno value, the
// system's message for a Windows code. Without the number.
QString errorText(const std::error_code& err);

// The local calendar time of time (EOVERFLOW when it has none).
std::error_code localTime(std::time_t time, std::tm& local) noexcept;

// Whether TLS peers are checked against the system's own certificate store
// (Windows) as well as libcurl's bundle, rather than the bundle alone.
bool usesSystemCertificateStore() noexcept;

}  // namespace norvex::sys
