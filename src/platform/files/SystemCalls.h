#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>

namespace norvex::sys {

// The few system calls the file work stands on, in one form for POSIX
// (SystemCallsPosix.cpp) and one for Windows (SystemCallsWindows.cpp). Paths
// are QStrings, turned into the system's own form here: bytes in the file
// system's encoding on POSIX, UTF-16 with long-path support on Windows.
//
// Failures are told the POSIX way on both: -1 (or a negative count) with
// errno set, an errno value returned, or (resolvedPath, freeSpace) nothing
// with errno set; the Windows form maps the system's error codes onto the
// nearest errno value, and one with no near value onto EIO, so that one set
// of texts and one classification of failures serves both. A descriptor is a C runtime file
// descriptor on both, closed with close().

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

// A descriptor, or -1 with errno. mode gives a new file's permission bits
// (the umask applies); the Windows form makes a file without the owner's
// write bit read-only, and one that others may not use (mode & 0077 == 0)
// with an access list for its owner alone.
int open(const QString& path, unsigned flags, unsigned mode = 0666) noexcept;
// Closes fd; 0, or the errno of a close that failed (EINTR counts as done:
// the descriptor is gone all the same).
int close(int fd) noexcept;

// One read or write; the count done, or -1 with errno. The positioned forms
// leave the file offset alone.
std::int64_t read(int fd, void* buffer, std::size_t size) noexcept;
std::int64_t write(int fd, const void* data, std::size_t size) noexcept;
std::int64_t readAt(int fd, void* buffer, std::size_t size, std::int64_t offset) noexcept;
std::int64_t writeAt(int fd, const void* data, std::size_t size, std::int64_t offset) noexcept;

// Flushes the file's data and what is needed to read it back (syncData), or
// all of it (sync), to the disk; for a folder opened with kFolder, its
// entries (a file system that cannot sync folders is no failure). 0 or errno.
int sync(int fd) noexcept;
int syncData(int fd) noexcept;
// Starts writing the file's dirty data to the disk without waiting (wait:
// and waits for what is already under way). Best effort: nothing to report.
void startWriteback(int fd, bool wait) noexcept;
// Reserves room for size bytes. 0, or errno; EOPNOTSUPP when the file
// system cannot reserve.
int preallocate(int fd, std::uint64_t size) noexcept;
// Cuts the file at size. 0 or errno.
int truncate(int fd, std::int64_t size) noexcept;
// Sets the access and modification times. 0 or errno.
int setTimes(int fd, std::time_t modified) noexcept;
// Sets the permission bits, whatever the umask said at creation (no-op
// where files have no such bits). 0 or errno.
int setPermissions(int fd, unsigned mode) noexcept;
// An exclusive lock on the whole file, without waiting: 0, EWOULDBLOCK when
// another process holds it, or another errno. It goes with the descriptor,
// and with its process.
int tryLockExclusive(int fd) noexcept;

// What a path (or a descriptor) names.
enum class Kind { File, Folder, Link, Other };
struct Status {
    Kind kind = Kind::Other;
    std::uint64_t device = 0;  // with inode, what tells one file from another
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    unsigned permissions = 0;  // the permission bits (07777)
    bool ownedByThisAccount = true;  // POSIX: the owner is this process's effective user
};
// The status of path itself (a link as a link), of what it leads to, or of
// an open descriptor. 0, or errno (ENOENT when there is nothing).
int linkStatus(const QString& path, Status& status) noexcept;
int status(const QString& path, Status& status) noexcept;
int status(int fd, Status& status) noexcept;
// Whether this process may write path (following links): 0, or errno
// (EACCES, EROFS, ENOENT, ...).
int checkWritable(const QString& path) noexcept;
// The bytes this process may still write on the file system that holds path
// (what is free for a user that is not root); nothing, with errno set, when
// the system cannot tell.
std::optional<std::uint64_t> freeSpace(const QString& path) noexcept;

// Renames from over to in one step, replacing a file at to (and on Windows
// with the rename written through to the disk). 0 or errno.
int rename(const QString& from, const QString& to) noexcept;
// Makes to a second name for from; EEXIST when to is taken. 0 or errno.
int hardLink(const QString& from, const QString& to) noexcept;
// Removes a file or a link (never what it leads to). 0 or errno.
int removeFile(const QString& path) noexcept;
// Creates one folder (with mode, 0755 unless told, less the umask; on
// Windows with the access list it inherits), or removes an empty one.
// 0 or errno.
int makeFolder(const QString& path, unsigned mode = 0755) noexcept;
int removeFolder(const QString& path) noexcept;
// The whole path with every link resolved; nothing with errno set when it
// cannot be resolved.
std::optional<QString> resolvedPath(const QString& path) noexcept;
// Removes a folder and everything in it, depth first, links as links,
// staying on its file system. 0, or errno with failedPath naming what could
// not be removed.
int removeFolderTree(const QString& path, QString& failedPath) noexcept;
// Whether a removal that failed with err may have met a file a running
// program holds, which can still be renamed: on Windows a loaded image (a
// program or a DLL) or a file open without delete sharing (EACCES, EBUSY).
// Never on POSIX, which removes a file in use like any other.
bool mayBeInUse(int err) noexcept;

// This process's id, for names of its own.
std::uint64_t processId() noexcept;

// The updater's own file modes, whatever the umask of whoever started it
// (pkexec and sudo keep the caller's): a umask of 022, so that nothing the
// updater makes is writable by the group or by others. POSIX only.
void useOwnFileModes() noexcept;

// The path in the form the C libraries the updater links take (libzip's
// file sources): the file system's encoding on POSIX, UTF-8 on Windows.
QByteArray libraryPath(const QString& path);

}  // namespace norvex::sys
