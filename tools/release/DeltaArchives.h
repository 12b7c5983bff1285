#pragma once

#include "ReleaseRules.h"
#include "platform/delta/DeltaIndex.h"
#include "platform/files/MappedFile.h"
#include "platform/zip/ZipEntryRules.h"
#include "platform/zip/ZipHandles.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

namespace norvex::release {

// What the delta subcommand and the rules of check share: an archive read
// entry by entry, where a patch's base comes from, and the comparison of a
// delta archive with the full archive it stands for (delta::DeltaIndex
// describes the form).

// The name a delta archive gets beside its full archive: "Patch2.2.0.zip"
// gives "Patch2.2.0.delta.zip", "Bin\Patch2.2.0.zip" "Bin\Patch2.2.0.delta.zip".
QString deltaNameFor(const QString& archiveName);

// An entry as the central directory describes it.
struct ArchiveEntry {
    ZipEntry entry;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::time_t mtime = 0;  // as libzip reads the stored time, whatever its range
};

// An archive that openZip has checked, its entries read once. Throws
// norvex::Error naming the archive when it cannot be opened or read.
class OpenArchive {
public:
    explicit OpenArchive(const QString& file);

    const QString& file() const { return file_; }
    zip_t* handle() const { return archive_.get(); }
    const std::vector<ArchiveEntry>& entries() const { return entries_; }
    // The entry of that name as the reader decodes it; nothing when none.
    const ArchiveEntry* find(const QString& name) const;
    // The entry that is the same file as parts, as the updater's folders
    // compare names (letter case aside).
    const ArchiveEntry* findFile(const QStringList& parts) const;

    // An entry's data whole, its CRC checked; at most limit bytes when
    // limit >= 0. Throws naming the archive and the entry.
    QByteArray read(const ArchiveEntry& entry, qint64 limit = -1) const;
    // Its size and SHA-256, as its data reads; the same throws.
    delta::FileDigest digest(const ArchiveEntry& entry) const;

private:
    QString file_;
    ZipArchiveHandle archive_;
    std::vector<ArchiveEntry> entries_;
    QHash<QString, std::size_t> byName_;
    QHash<QString, std::size_t> byFile_;
};

// The file a patch turns into its result: the installation's mapped, as the
// updater reads it, or an earlier archive's copy read whole.
struct BaseFile {
    std::optional<files::MappedFile> mapped;
    QByteArray copy;
    QString shown;  // for a message: the tree's file, or an archive's entry

    QByteArrayView bytes() const { return mapped ? mapped->bytes() : QByteArrayView(copy); }
};

// Where the bases of an archive's patches come from, as the updater takes
// them in one run: the copy an earlier archive of the run left (the
// latest that holds the file), else the installation's file. A file the
// installation reaches only through a link, or that is no regular file,
// is no base.
struct EarlierArchive {
    QString file;
    QString listed;  // as FilesList names it
};

class BaseFiles {
public:
    // tree: the installation folder; earlier: the full archives the run
    // takes before, in order (each one opened when first needed).
    explicit BaseFiles(QString tree, QList<EarlierArchive> earlier = {});
    ~BaseFiles();
    BaseFiles(const BaseFiles&) = delete;
    BaseFiles& operator=(const BaseFiles&) = delete;

    // The base of the entry named so; nothing when there is none. Throws
    // norvex::Error naming the file or the entry that could not be read.
    std::optional<BaseFile> find(const ZipEntry& entry);
    // Where find looks in the tree: for a message about a base missing.
    QString treeFileOf(const ZipEntry& entry) const;

private:
    QString tree_;
    QList<EarlierArchive> earlier_;
    std::vector<std::unique_ptr<OpenArchive>> opened_;  // by earlier's order, null until needed
};

// A delta archive and the full archive it stands for, as the messages name
// them, and where they lie.
struct DeltaPair {
    QString listed;      // the full archive, as FilesList names it
    QString fullFile;
    QString deltaShown;  // the delta, as FilesDelta names it
    QString deltaFile;
};

struct DeltaVerdict {
    int patches = 0;  // patched entries in its index
    int applied = 0;  // patches applied to their bases and found to give their results
};

// Every rule a delta archive passes: it opens with the updater's reader and
// passes its entry rules; its index is there and well-formed; each patched
// entry is stored, of a method this build knows, and records the full
// archive's entry as its result; each other entry has the full archive's
// entry's CRC-32 and size; the two hold the same names, each once. With
// bases, each patch is applied to its base too, which must be the one it
// records, and must give its result. Each fault is an error in findings.
DeltaVerdict checkDelta(const DeltaPair& pair, BaseFiles* bases, Findings& findings);

}  // namespace norvex::release
