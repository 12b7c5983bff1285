#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <system_error>
#include <utility>

namespace norvex::files {

// The one home of the updater's file system work: every write loop, every
// replace-by-rename, every sync, every removal and every folder created, and
// the rules that keep writes inside the installation (no link followed out
// of it, the work folder reserved).

// The updater's own work folder inside an installation: its lock, its
// staging, its journal. Nothing the vendor publishes may name it.
inline const QString kWorkFolderName = QStringLiteral(".norvex-update");

// Owns a file descriptor and closes it when it goes. close() gives the
// answer of the final close, where some file systems first report that the
// data did not fit; a descriptor closed by the destructor has nobody to tell.
class Fd {
public:
    Fd() noexcept = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Closes what it holds (its answer lost) and takes fd.
    void reset(int fd = -1) noexcept;
    // Closes it; returns what a close that failed said (EINTR is no
    // failure: the descriptor is gone all the same).
    std::error_code close() noexcept;

private:
    int fd_ = -1;
};

// Writes all of data, going on after partial writes and interruptions.
// Returns what the write that failed said.
std::error_code writeAll(int fd, const char* data, std::size_t size) noexcept;
// The same at a position, leaving the file offset alone.
std::error_code writeAllAt(int fd, const char* data, std::size_t size, std::int64_t offset) noexcept;

// Renames from over to in one step (both in one file system). Throws
// norvex::Error "无法替换文件 <to>：<reason>".
// shownAs: the file the message names instead of to (moving a file aside, the
// file that could not be moved is the one to name).
void replace(const QString& from, const QString& to, const QString& shownAs = {});

// Writes bytes to path through a temporary file beside it and a rename, with
// the permission bits of the file it replaces (mode for a new one), so that
// the file is either the old one or the new one, whatever happens. With
// durable, the data and the folder entry are synced before it returns.
// Throws norvex::Error naming path.
void writeReplacing(const QString& path, const QByteArray& bytes, unsigned mode = 0666,
                    bool durable = false);

// Flushes a file's data, or a folder's entries, to the disk. Throw
// norvex::Error naming the path.
void syncFile(const QString& path);
void syncFolder(const QString& path);

// Makes the data of many files durable at the lowest cost: first waits for
// the writeback of each (started when it was written, or now), then syncs
// each with fdatasync(), which by then rarely has more to do than one
// journal commit for all of them. Throws norvex::Error naming the first
// file that cannot be synced.
void syncFilesData(const QStringList& paths);

// What tells one file from another on a disk: a rename keeps it, a new file
// with the same name does not.
struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
};

// The identity of what path names (a link itself, not what it points to);
// nothing when there is nothing.
std::optional<Identity> identityOf(const QString& path);

// Removes a file (or a link), if it is there. Throws norvex::Error
// "无法删除 <path>：<reason>" when it is there and cannot be removed.
void removeFile(const QString& path);

// Whether a link at a path's last part is followed to what it leads to.
enum class Links : std::uint8_t { NoFollow, Follow };

// The whole of a small file, read without following a link unless told to
// (a file the installation keeps as a link, where QFile went through it).
// Throws norvex::Error when it cannot be read or holds more than maxBytes.
QByteArray readSmallFile(const QString& path, qint64 maxBytes, Links links = Links::NoFollow);

// Removes a file that is only in the way (a side file, a leftover): nothing
// when it is not there, and without a word when it cannot be removed.
void discardFile(const QString& path) noexcept;

// Removes a folder when it is empty; leaves it, without a word, when it is
// not or cannot be removed.
void removeFolderIfEmpty(const QString& path) noexcept;

// Creates folder and every missing folder above it. Returns the folders it
// created, the outermost first. Throws norvex::Error when a part exists and
// is not a folder, or cannot be created.
QStringList makeFolders(const QString& folder);

// Creates one folder whose parent exists. An existing folder is fine; a link
// is not, even to a folder (makeFolders follows links; this is for folders
// whose content must lie where it seems to). Throws norvex::Error.
void makeFolder(const QString& folder);

// Removes path and, for a folder, everything in it, links as links (never
// what they point to). Nothing when it does not exist. Throws norvex::Error
// at the first thing that cannot be removed, and names it in failedPath.
void removeTree(const QString& path, QString* failedPath = nullptr);

// The one rule for a name that is appended to a folder (a file the manifest
// lists, an archive's entry): its parts, "/" and "\" both separating, empty
// and "." parts dropped and each ".." taking back the part before it.
// Nothing when the name would leave the folder: a drive ("C:"), a share or
// root ("//srv", "\\srv"), or a ".." with no part before it to take back.
std::optional<QStringList> partsInside(const QString& name);

// Whether a name's parts (as partsInside gives them) lie in the work folder,
// whatever the letter case (as on the systems the product runs on), also
// under a short name Windows may give it ("NORVEX~1").
bool isReserved(const QStringList& parts);

// Where a name lives inside root (which ends in "/"): root followed by its
// parts joined with "/". The text is resolved here, not by the system, so a
// "Lnk\..\x" never passes through Lnk. Nothing when partsInside refuses it.
std::optional<QString> pathInside(const QString& root, const QString& name);

// Checks that the folders on the way from root down to path (which lies
// under root as text) stay inside root on disk: each is a real folder, or a
// link that resolves to somewhere inside root. The last part of path is not
// looked at: files are written so that a link there is never followed.
// Missing folders are fine (they will be created as real ones). Throws
// norvex::Error naming the first link that leads elsewhere.
void checkInside(const QString& root, const QString& path);

// Opens path with flags (sys::OpenFlag; sys::kNoFollow added), so that a
// link at the final part is never followed. Returns the descriptor, or -1
// with err set (ELOOP for a link).
int openNoFollow(const QString& path, unsigned flags, std::error_code& err, unsigned mode = 0666) noexcept;

// The reason to show for a failed open: the system's text, except for a link
// at the final part, which gets a sentence of its own.
QString openFailureText(const std::error_code& err);

// Whether the updater may work in folder (which ends in "/"): creates,
// renames and removes a file of its own in the work folder, as an update
// does, rather than judge by the mode bits (a read-only mount, an ACL or a
// full disk say no only when asked). Nothing when all three worked, else
// what the first that did not said. Leaves nothing behind (the work folder
// goes again when the probe made it).
std::error_code probeWritable(const QString& folder) noexcept;

// The lock that lets one updater at a time work on an installation: an
// exclusive lock (flock(), LockFileEx()) on <folder>/<kWorkFolderName>/lock. It dies with its
// process, so a killed updater never leaves the installation locked.
class FolderLock {
public:
    // Takes the lock for folder (which ends in "/") without waiting: nothing
    // when another process holds it. Creates the work folder and the lock
    // file when they are missing. Throws norvex::Error when neither can be
    // made, or when the work folder is a link.
    static std::optional<FolderLock> tryTake(const QString& folder);

    FolderLock(FolderLock&& other) noexcept = default;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    // Removes the lock file, and the work folder when nothing else is in it,
    // then lets go.
    ~FolderLock();

    static inline const QString kFileName = QStringLiteral("lock");

private:
    FolderLock(QString lockPath, Fd fd) : lockPath_(std::move(lockPath)), fd_(std::move(fd)) {}
    void release() noexcept;

    QString lockPath_;
    Fd fd_;
};

}  // namespace norvex::files
