#pragma once

#include "platform/zip/EntryStreamer.h"
#include "platform/zip/ZipEntryRules.h"
#include "platform/zip/ZipHandles.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace norvex {

// Reads update archives and extracts them into a folder (in an update, the
// staging folder).
// A reader holds one archive at a time: open() lets go of the one before, so
// one reader may check or extract several archives in turn; the update opens
// one for each archive it stages.
// Every failure is a norvex::Error whose text names the archive and, once an
// entry is at fault, the entry, since it ends up in the user's error box.
class ZipReader {
public:
    ZipReader();
    ~ZipReader();

    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // Opens an archive for reading and reads its central directory, after
    // closing the one open before. Throws when the file is missing or
    // unreadable, empty, a folder, not a ZIP archive, or damaged: each local
    // header must be where the central directory says, with the same name,
    // method and encryption; entries must lie inside the file and share no
    // byte; and two names for the same file ("a/b" and "a\b", or "A/b" and
    // "a/B") count as damage. After a failure no archive is open.
    // Data descriptors and local extra fields unlike the central ones, as
    // streaming writers make them, are fine.
    void open(const QString& archivePath);

    // Extracts every entry into `folder` (which must exist), replacing files
    // of the same name. First, in central-directory order, every entry is
    // checked as validateEntries does, then every folder is created and every
    // file's target checked; then the files are written by a pool of threads
    // (setWorkers; one when the files hold less than kParallelFrom bytes in
    // all), each reading through an archive handle of its own. Each file is
    // written beside its target and renamed over it only when its data has
    // been read to the end with a good CRC and exactly its declared size; no
    // more than that size is ever written.
    // Throws at the first entry that cannot be extracted (of several, the
    // first in directory order); files written before stay as written.
    // Beyond the entry rules, refused: a file, or a link (even to a folder),
    // where a folder must go; a folder where a file must go; a read-only
    // file to be replaced. A symbolic-link entry is written as a regular file
    // holding the link's text: no link is ever created. Throws when no
    // archive is open.
    void extractAll(const QString& folder);

    // How deflated entries are inflated (ISA-L unless told otherwise).
    void setInflate(Inflate inflate) { inflate_ = inflate; }
    // Threads that write files; 0 (the default): one per core.
    void setWorkers(int workers) { workers_ = workers; }
    // Asked before each file's data; true stops the extraction with
    // SilentAbort.
    void setInterruption(std::function<bool()> interrupted) { interrupted_ = std::move(interrupted); }

    // Checks every entry as extractAll does before it writes anything of the
    // archive: a name that is not empty, not absolute, with no ".." that
    // leaves the folder, outside the updater's work folder and without
    // control characters; for a file, also a method we inflate (stored or
    // deflate) and no encryption. Throws at the first entry that would be
    // refused, with the same text; writes nothing. Throws when no archive is
    // open.
    void validateEntries();

    // Checks every entry as extractAll(folder) would before it writes: the
    // entry itself (as validateEntries does), then its target in folder: a
    // folder on the way that is a link leading out of folder (links that
    // stay inside are followed), a file where a folder must go, a folder
    // where a file must go, a read-only file to be replaced. Throws at the
    // first entry that would be refused, with the same text; writes nothing.
    // Throws when no archive is open.
    void validateTargets(const QString& folder);

    // The room the open archive's files take once extracted: each file's
    // declared size rounded up to whole blocks of blockSize bytes, as file
    // systems give room to files. Folders take none here. 0 when no archive
    // is open.
    std::uint64_t unpackedRoom(std::uint64_t blockSize = 4096) const noexcept;

    // Entries that extractAll checks and makes the way for (their folders,
    // and that their targets may be replaced) as for any other, but whose
    // data it does not write: a delta archive's index and its patched
    // entries, which the caller reads (readEntry, openStored) and writes
    // itself.
    void setLeftOut(QSet<QString> names) { leftOut_ = std::move(names); }

    // The entry called name (as the archive's names are read), checked as
    // validateEntries checks every entry; nothing when the archive has none.
    // Throws as validateEntries does when an entry is refused, and when no
    // archive is open.
    std::optional<ZipEntry> entryNamed(const QString& name);

    // The whole data of the file entry called name, inflated and with its
    // CRC checked; nothing when there is no such entry. Throws norvex::Error
    // naming the archive and the entry when it cannot be read or holds more
    // than maxBytes.
    std::optional<QByteArray> readEntry(const QString& name, qint64 maxBytes);

    // A stored entry's data, read at any offset (several readers side by
    // side). Its CRC is not checked, since nothing reads it in order: only
    // for an archive whose bytes are known good already (by their SHA-256).
    class StoredEntry {
    public:
        virtual ~StoredEntry() = default;
        virtual std::uint64_t size() const = 0;
        // Up to size bytes from offset; how many (0 only at the end).
        // Throws norvex::Error naming the archive and the entry.
        virtual std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) = 0;
    };
    // The stored file entry called name; nothing when there is none. Throws
    // norvex::Error when it is compressed or encrypted, or cannot be opened.
    // Valid while the archive stays open.
    std::unique_ptr<StoredEntry> openStored(const QString& name);

    // Releases the archive. Does nothing when none is open.
    void close() noexcept;

    bool isOpen() const noexcept { return static_cast<bool>(archive_); }
    const QString& archivePath() const noexcept { return archivePath_; }

    // Below this many bytes in all, one thread writes the files.
    static constexpr std::uint64_t kParallelFrom = 4 * 1024 * 1024;

private:
    // Reads and checks every entry in directory order, then hands it to
    // check; throws at the first that fails, naming it.
    template <typename Check>
    void forEachEntry(const Check& check);

    ZipArchiveHandle archive_;
    QString archivePath_;
    std::vector<EntryFacts> facts_;  // each entry's declared size, CRC, method
    Inflate inflate_ = Inflate::Isal;
    int workers_ = 0;
    std::function<bool()> interrupted_;
    QSet<QString> leftOut_;
};

}  // namespace norvex
