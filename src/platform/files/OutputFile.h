#pragma once

#include "platform/files/Files.h"
#include "platform/files/SystemCalls.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <system_error>

namespace norvex::files {

// Every file the updater writes goes through one of these: what differs is
// only what becomes of the file when the writing is committed, and what is
// left when it is not (cancel(), or the destructor of one never committed).
// A link at the target's last part is never written through: Replace gives
// the name to a new file in its place, CreateNew takes a link for a name
// that is taken, and Append and InPlace refuse it (ELOOP).
//
// Failures are handed back as the system's codes, for each caller to word
// in its own texts; nothing here throws but for memory.
class OutputFile {
public:
    enum class Mode : std::uint8_t {
        // A new file beside the target, renamed over it in one step by
        // commit(). Until then the target is untouched; uncommitted, the new
        // file goes and the target stays as it was.
        Replace,
        // As Replace, but commit() gives the new file the target's name only
        // when nothing has it (a second name, never a rename over), so an
        // existing file is never overwritten: EEXIST then, with the target
        // untouched. Uncommitted, nothing is left under the name.
        CreateNew,
        // At the end of the target, created when missing; every write goes to
        // the end, even beside another process appending. Uncommitted, the
        // file is cut back to the length it had, unless more than this
        // writer's bytes came after (another writer's line goes with none).
        Append,
        // The target itself, opened without truncation (created when
        // missing) and written at positions; commit() cuts it at the
        // position. Uncommitted, what was written stays, as a transfer that
        // resumes needs.
        InPlace,
    };

    // InPlace: ReadWrite also lets the file be read back (readAt).
    enum class Access : std::uint8_t { Write, ReadWrite };

    OutputFile() noexcept = default;
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Opens for writing: for Replace and CreateNew a new file beside target
    // (whose folder must exist), for Append and InPlace target itself. A new
    // file gets the permission bits `permissions`, less the umask. Gives the
    // system's code when it cannot, and leaves nothing open then.
    std::error_code open(const QString& target, Mode mode, sys::FileMode permissions = 0666,
                         Access access = Access::Write);

    const QString& target() const noexcept { return target_; }
    Mode mode() const noexcept { return mode_; }
    bool isOpen() const noexcept { return static_cast<bool>(fd_); }
    // InPlace: whether open() made the file, which was not there; after a
    // failed open, whether making it is what failed.
    bool created() const noexcept { return created_; }

    // Where the next write goes (not Append: its writes go to the end).
    std::int64_t position() const noexcept { return position_; }
    void seek(std::int64_t position) noexcept { position_ = position; }

    // Writes all of data at the position and moves past it; on failure the
    // position stays.
    std::error_code write(const char* data, std::size_t size) noexcept;
    // Cuts the file at the position (not Append).
    std::error_code truncate() noexcept;
    // Reads what the file holds at offset (opened with Access::ReadWrite).
    std::error_code readAt(char* buffer, std::size_t size, std::int64_t offset,
                           std::size_t& done) const noexcept;
    // The file's length now.
    std::error_code length(std::int64_t& bytes) const noexcept;

    // Reserves room for size bytes (EOPNOTSUPP where the file system cannot).
    std::error_code preallocate(std::uint64_t size) noexcept;
    // Flushes what was written to the disk.
    std::error_code sync() noexcept;
    // Starts writing it to the disk without waiting; best effort.
    void startWriteback() noexcept;
    std::error_code setTimes(std::time_t modified) noexcept;
    // The permission bits, whatever the umask made of them at creation.
    std::error_code setPermissions(sys::FileMode permissions) noexcept;

    // Closes the file and gives the answer of the final close, where some
    // file systems first report that the data did not fit. Replace and
    // CreateNew still need commit() to give the file its name; Append and
    // InPlace end with the file as it stands (no cut), and commit() then has
    // nothing more to do. For a caller that words a failed close apart from
    // a failed rename; commit() closes by itself.
    std::error_code close() noexcept;

    // Makes what was written the target: Replace renames the new file over
    // it, CreateNew gives it the name unless something has it (EEXIST),
    // InPlace cuts it at the position, each after closing it. On failure
    // nothing is committed, and cancel() (or the destructor) still cleans up.
    std::error_code commit() noexcept;

    // Gives up the writing: the file left as each mode says above. Safe to
    // call at any time, and more than once.
    void cancel() noexcept;

private:
    // Append: the file cut back to where this writer started, when it is
    // still the file opened and nobody appended after it.
    void cutBack() noexcept;
    // Whether the cut back is settled through fd: made, or not ours to make
    // (another file by now, or more in it than we appended).
    bool cutBackThrough(int fd) noexcept;

    QString target_;
    QString temporary_;  // Replace, CreateNew: the new file, until it has the name
    Mode mode_ = Mode::Replace;
    Fd fd_;
    std::int64_t position_ = 0;
    // Append: the file opened, its length then (-1: not a file we may cut),
    // and how much this writer has appended since.
    sys::Status opened_;
    std::int64_t appendedFrom_ = -1;
    std::int64_t appended_ = 0;
    bool created_ = false;
    bool pending_ = false;  // opened, neither committed nor cancelled
};

// The permission bits a file that replaces path should carry: those of the
// file there, otherwise (nothing, or a link, which lends none) fallback.
sys::FileMode permissionsToKeep(const QString& path, sys::FileMode fallback) noexcept;

}  // namespace norvex::files
