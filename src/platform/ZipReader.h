#pragma once

#include "platform/EntryStreamer.h"
#include "platform/ZipHandles.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace norvex {

// Reads update archives and extracts them over the installation folder. One
// reader serves a whole update run: it opens, extracts and closes each archive
// in turn. Every failure is a norvex::Error whose text names the archive and,
// during extraction, the entry, since it ends up in the user's error box.
class ZipReader {
public:
    ZipReader();
    ~ZipReader();

    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // Opens an archive for reading and reads its central directory, after
    // closing the one open before. Throws when the file is missing or
    // unreadable, empty, not a ZIP archive, or damaged: each local header must
    // be where the central directory says, with the same name, method and
    // encryption; entries must lie inside the file and share no byte; and
    // two names for the same file ("a/b" and "a\b", or "A/b" and "a/B") count
    // as damage.
    // Data descriptors and local extra fields unlike the central ones, as
    // streaming writers make them, are fine.
    void open(const QString& archivePath);

    // Extracts every entry into `folder` (which must exist), replacing files
    // of the same name. First, in central-directory order, every entry is
    // checked, its target too, and every folder created; then the files are
    // written by a pool of threads (one per core, each reading through a
    // handle of its own). Each file is written beside its target and renamed
    // over it only when its data has been read to the end with a good CRC
    // and exactly its declared size; no more than that size is ever written.
    // Throws at the first entry that cannot be extracted (of several, the
    // first in directory order); files written before stay as written.
    // Refused entries: absolute names, names whose ".." parts leave the
    // folder, compression methods other than 0 (stored) and 8 (deflate),
    // encrypted entries, a target that is a folder or may not be written. A
    // symbolic-link entry is written as a regular file holding the link's
    // text: no link is ever created. Throws when no archive is open.
    void extractAll(const QString& folder);

    // How deflated entries are inflated (ISA-L unless told otherwise).
    void setInflate(Inflate inflate) { inflate_ = inflate; }
    // Threads that write files; 0 (the default): one per core.
    void setWorkers(int workers) { workers_ = workers; }
    // Asked before each entry's data; true stops the extraction with
    // SilentAbort.
    void setInterruption(std::function<bool()> interrupted) { interrupted_ = std::move(interrupted); }

    // Checks every entry as extractAll would before writing anything of it:
    // a name (not empty, not absolute, no ".." part), a method (stored or
    // deflate) and no encryption. Throws at the first entry that would be
    // refused, with the same text; writes nothing. Throws when no archive is
    // open.
    void validateEntries();

    // Checks every entry as extractAll(folder) would before it writes: the
    // entry itself (as validateEntries does), then its target in folder: a
    // file or a link where a folder must go, a folder where a file must go,
    // a read-only file to be replaced. Throws at the first entry that would
    // be refused, with the same text; writes nothing. Throws when no archive
    // is open.
    void validateTargets(const QString& folder);

    // Releases the archive. Does nothing when none is open.
    void close() noexcept;

    bool isOpen() const noexcept { return static_cast<bool>(archive_); }
    const QString& archivePath() const noexcept { return archivePath_; }

    // Below this many bytes in all, one thread writes the files.
    static constexpr std::uint64_t kParallelFrom = 4 * 1024 * 1024;

private:
    struct Entry;

    void checkLayout(zip_t* archive, const QByteArray& nativePath);
    template <typename Check>
    void forEachEntry(const Check& check);
    struct Target;
    Entry readEntry(zip_uint64_t index);
    QString prepareEntry(const Entry& entry, const QString& root);
    void streamFiles(std::vector<Target>& files, std::uint64_t bytes);
    void streamEntry(zip_t* handle, EntryStreamer& streamer, const Target& file);
    static void checkEntry(const Entry& entry);

    ZipArchiveHandle archive_;
    QString archivePath_;
    std::vector<EntryFacts> facts_;  // each entry's declared size, CRC, method
    Inflate inflate_ = Inflate::Isal;
    int workers_ = 0;
    std::function<bool()> interrupted_;
};

}  // namespace norvex
