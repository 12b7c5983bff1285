#pragma once

#include "platform/ZipHandles.h"

#include <QString>

#include <cstddef>
#include <cstdint>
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
    // two names for the same file ("a/b" and "a\b" too) count as damage.
    // Data descriptors and local extra fields unlike the central ones, as
    // streaming writers make them, are fine.
    void open(const QString& archivePath);

    // Extracts every entry, in central-directory order, into `folder` (which
    // must exist), replacing files of the same name. Each file is written
    // beside its target and renamed over it only when its data has been read
    // to the end with a good CRC and exactly its declared size; no more than
    // that size is ever written. Throws at the first entry that cannot be
    // extracted; the entries extracted before it stay as written. Refused
    // entries: absolute names, names with ".." parts, compression methods
    // other than 0 (stored) and 8 (deflate), encrypted entries, a target that
    // is a folder or may not be written. A symbolic-link entry is written as
    // a regular file holding the link's text: no link is ever created.
    // Throws when no archive is open.
    void extractAll(const QString& folder);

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

    // The size of the buffer that entries are streamed through: the most
    // memory one entry's data occupies at a time.
    static constexpr std::size_t kChunkSize = 256 * 1024;

private:
    struct Entry;

    void checkLayout(zip_t* archive, const QByteArray& nativePath);
    template <typename Check>
    void forEachEntry(const Check& check);
    Entry readEntry(zip_uint64_t index);
    static void checkEntry(const Entry& entry);
    void extractEntry(const Entry& entry, const QString& root);
    void extractFile(const Entry& entry, const QString& target);

    ZipArchiveHandle archive_;
    QString archivePath_;
    std::vector<std::uint64_t> sizes_;  // each entry's declared size
    std::unique_ptr<char[]> buffer_;
};

}  // namespace norvex
