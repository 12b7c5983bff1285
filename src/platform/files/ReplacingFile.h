#pragma once

#include "platform/files/OutputFile.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace norvex {

// A new file that takes the place of a target only once it is complete: an
// OutputFile in its Replace mode, with the failures worded for the person.
// The data goes into a temporary file beside the target, and commit() renames
// it over the target in one step. Until then the target is untouched, and
// when commit() is never reached (a failed write, an exception) the temporary
// file is removed, so an interrupted write leaves neither a truncated target
// nor a stray file behind.
class ReplacingFile {
public:
    // Creates the temporary file in the target's folder, which must exist,
    // with the permission bits `mode` (the umask applies, as to any new file).
    // Throws norvex::Error naming the folder when it cannot.
    ReplacingFile(const QString& target, unsigned mode);

    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Appends data. Throws norvex::Error naming the target when it cannot.
    void write(const char* data, std::size_t size);

    // The access and modification times the file will carry. Throws
    // norvex::Error when they cannot be set.
    void setTimes(std::time_t modified);

    // Reserves room for a file of size bytes, so that a full disk shows at
    // once and a large file lies in one piece. Throws norvex::Error when the
    // room is not there; a file system that cannot reserve is no error.
    void preallocate(std::uint64_t size);

    // Flushes what was written to the disk, for a file that must survive a
    // power loss. Throws norvex::Error naming the target.
    void sync();

    // Starts writing what was written to the disk, without waiting for it:
    // a later sync of the file (files::syncFilesData) then finds the work
    // done or under way. Never fails; a system that cannot is no error.
    void startWriteback() noexcept;

    // Closes the file and renames it over the target. Throws norvex::Error
    // when either fails; the temporary file is removed then.
    void commit();

    const QString& target() const noexcept { return out_.target(); }

private:
    files::OutputFile out_;
};

}  // namespace norvex
