/*
 * Checks that a delta archive, applied to the files a customer already has, yields the same files
 * as the full archive it stands for. OpenArchive lists an archive's entries and makes them
 * findable by exact name or by the file they unpack to. BaseFiles supplies the old content a patch
 * starts from, first from earlier archives and then from a folder tree. checkDelta brings the two
 * together: it compares entries, tries out the patches when it has bases, and reports to the
 * findings it is given.
 */
#include "DeltaArchives.h"

#include "ReleaseCommon.h"
#include "ReleaseTexts.h"
#include "platform/crypto/Crypto.h"
#include "platform/delta/Patch.h"
#include "platform/files/Files.h"
#include "platform/files/PathRules.h"
#include "platform/text/Errors.h"
#include "platform/zip/ZipFailures.h"
#include "platform/zip/ZipOpening.h"
#include "platform/zip/ZipReader.h"

#include <QFileInfo>

#include <limits>
#include <utility>

namespace norvex::release {
namespace {

// The key under which the updater's folders hold a file: its parts, and
// letter case aside, as Windows compares names.
QString fileKey(const QStringList& parts) {
    // Bin and Tool.DLL give "bin/tool.dll", so entries that differ in letter case meet under one
    // key.
    return parts.join(u'/').toCaseFolded();
}

// A result's size and SHA-256, taken as its bytes come.
class DigestSink final : public delta::ResultSink {
public:
    void write(const char* data, std::size_t size) override {
        sha256_.add(QByteArrayView(data, static_cast<qsizetype>(size)));
        // Counted here and not taken from a header, so the size in the digest is that of the bytes
        // that really arrived.
        size_ += size;
    }
    delta::FileDigest digest() const { return {size_, sha256_.digest()}; }

private:
    crypto::Sha256 sha256_;
    std::uint64_t size_ = 0;
};

// For content already in memory; gives the same value as a DigestSink fed with these bytes in
// pieces, so the two can be compared.
delta::FileDigest digestOf(QByteArrayView bytes) {
    return {static_cast<std::uint64_t>(bytes.size()), crypto::sha256(bytes)};
}

// Reads an entry from its start, piece by piece, into take; libzip checks
// the CRC once the data has been read to its end.
template <typename Take>
void readEntryInPieces(const QString& file, zip_t* archive, const ArchiveEntry& entry, qint64 limit, const Take& take) {
    ZipFileHandle data(zip_fopen_index(archive, entry.entry.index, 0));
    if (!data) {
        throw entryFailure(file, entry.entry.name, describeZipError(zip_get_error(archive)));
    }
    constexpr std::size_t kPiece = 1024 * 1024;
    QByteArray buffer(kPiece, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(data.get(), buffer.data(), kPiece);
        if (got < 0) {
            throw entryFailure(file, entry.entry.name, describeZipError(zip_file_get_error(data.get())));
        }
        if (got == 0) {
            break;
        }
        // A negative limit means no limit. With a limit of 1.5 MiB and full pieces, the first is
        // passed on whole, the second is cut to 0.5 MiB, and the total then ends the loop.
        const qint64 wanted = limit < 0 ? got : std::min<qint64>(got, limit - total);
        // The view points into the buffer that the next read overwrites, so take must use or copy
        // the bytes before it returns.
        take(QByteArrayView(buffer.constData(), wanted));
        total += wanted;
        if (limit >= 0 && total >= limit) {
            return;  // as much as was asked for: the rest, and its CRC, do not matter
        }
    }
    if (const int code = data.close(); code != 0) {
        throw entryFailure(file, entry.entry.name, describeZipError(code));
    }
}

}  // namespace

QString deltaNameFor(const QString& archiveName) {
    QString stem = archiveName;
    // "Patch2.zip" and "Patch2.ZIP" both become "Patch2.delta.zip". A name without that ending
    // keeps all of its characters and just gets the new one.
    if (stem.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive)) {
        stem.chop(4);
    }
    return stem + QStringLiteral(".delta.zip");
}

OpenArchive::OpenArchive(const QString& file) : file_(file), archive_(reopenZip(file)) {
    const zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
    // libzip answers -1 for a missing archive; the lower bound of 0 keeps that from turning into a
    // huge unsigned size.
    entries_.reserve(static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)));
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        ArchiveEntry entry;
        try {
            entry.entry = readZipEntry(archive_.get(), index);
        } catch (const Error& e) {
            // The entry's name could not be read, so the message has to name its place in the
            // archive instead.
            throw entryFailure(file, entryPlace(index), e.message());
        }
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive_.get(), index, 0, &stat) != 0) {
            throw entryFailure(file, entry.entry.name, describeZipError(zip_get_error(archive_.get())));
        }
        entry.size = stat.size;
        entry.crc = stat.crc;
        entry.compressedSize = stat.comp_size;
        // libzip marks which fields it filled in; a time it did not set is stored as 0 and not as
        // whatever the field holds.
        entry.mtime = (stat.valid & ZIP_STAT_MTIME) != 0 ? stat.mtime : 0;
        // The maps store positions, not pointers, because entries_ may move its elements while it
        // grows. The size is this entry's position only as long as it has not been added yet, so
        // both inserts must stay ahead of push_back.
        byName_.insert(entry.entry.name, entries_.size());
        // Entries that climb out of the target folder or have no path parts cannot stand for a
        // file; they remain findable by exact name alone.
        if (!entry.entry.climbs && !entry.entry.parts.isEmpty()) {
            byFile_.insert(fileKey(entry.entry.parts), entries_.size());
        }
        entries_.push_back(std::move(entry));
    }
}

// The pointer leads into entries_ and is good as long as this object lives. Since a name maps to
// one element, checkDelta can compare such pointers to tell entries apart.
const ArchiveEntry* OpenArchive::find(const QString& name) const {
    const auto found = byName_.constFind(name);
    return found == byName_.cend() ? nullptr : &entries_[*found];
}

const ArchiveEntry* OpenArchive::findFile(const QStringList& parts) const {
    const auto found = byFile_.constFind(fileKey(parts));
    return found == byFile_.cend() ? nullptr : &entries_[*found];
}

// With a limit that is reached, the result is just the start of the entry and its CRC has not been
// checked; a negative limit reads and checks the whole.
QByteArray OpenArchive::read(const ArchiveEntry& entry, qint64 limit) const {
    QByteArray bytes;
    if (limit < 0 && entry.size <= static_cast<std::uint64_t>(std::numeric_limits<qsizetype>::max())) {
        bytes.reserve(static_cast<qsizetype>(entry.size));  // as declared: the CRC tells whether it is so
    }
    readEntryInPieces(file_, archive_.get(), entry, limit, [&](QByteArrayView piece) { bytes.append(piece); });
    return bytes;
}

delta::FileDigest OpenArchive::digest(const ArchiveEntry& entry) const {
    DigestSink sink;
    // Hashes the entry as it is unpacked, so a large file never has to be in memory as a whole.
    readEntryInPieces(file_, archive_.get(), entry, -1, [&](QByteArrayView piece) {
        sink.write(piece.data(), static_cast<std::size_t>(piece.size()));
    });
    return sink.digest();
}

// opened_ gets one empty slot for each earlier archive, sized from the member because the
// parameter has been moved from. The slots are filled by find when an archive is first needed.
BaseFiles::BaseFiles(QString tree, QList<EarlierArchive> earlier)
    : tree_(std::move(tree)), earlier_(std::move(earlier)), opened_(static_cast<std::size_t>(earlier_.size())) {
    if (!tree_.endsWith(u'/')) {
        tree_ += u'/';
    }
}

BaseFiles::~BaseFiles() = default;

// Names the place where a file was expected, for messages: if the entry's name gives no path
// inside the tree, the two are simply joined so that there is still something to show.
QString BaseFiles::treeFileOf(const ZipEntry& entry) const {
    return files::pathInside(tree_, entry.name).value_or(tree_ + entry.name);
}

std::optional<BaseFile> BaseFiles::find(const ZipEntry& entry) {
    if (entry.climbs || entry.parts.isEmpty() || entry.isFolder) {
        return std::nullopt;
    }
    // Goes from the last archive to the first, so the latest one that carries the file decides. If
    // the first and third both have it, the copy in the third is the base.
    for (qsizetype i = earlier_.size() - 1; i >= 0; --i) {
        // A reference into the vector, so an archive opened here stays open for later calls.
        std::unique_ptr<OpenArchive>& archive = opened_[static_cast<std::size_t>(i)];
        if (!archive) {
            try {
                archive = std::make_unique<OpenArchive>(earlier_[i].file);
            } catch (const Error&) {
                continue;  // the archive's own rules say why; a run would stop there
            }
        }
        if (const ArchiveEntry* copy = archive->findFile(entry.parts); copy != nullptr) {
            // A folder of that name in the later archive ends the search; an older file under it,
            // or one in the tree, must not be used as base.
            if (copy->entry.isFolder) {
                return std::nullopt;
            }
            return BaseFile{std::nullopt, archive->read(*copy),
                            format(kReleaseDeltaBaseInArchive, {earlier_[i].listed, copy->entry.name})};
        }
    }
    const std::optional<QString> path = files::pathInside(tree_, entry.name);
    if (!path) {
        return std::nullopt;
    }
    try {
        files::checkInside(tree_, *path);
    } catch (const Error&) {
        return std::nullopt;  // reached through a link that leads out: the updater never reads through it
    }
    const QFileInfo info(*path);
    // isFile follows links and would accept a link to a file, so links are ruled out separately.
    if (info.isSymLink() || !info.isFile()) {
        return std::nullopt;
    }
    return BaseFile{files::MappedFile(*path), {}, shownPath(*path)};
}

// Trouble opening the archives or reading the index ends the check at once, since nothing further
// could be compared. After that, errors belong to single entries and the loops go on, so one run
// can report several. Without bases the patches are not applied, and applied stays 0 while patches
// still gives their number.
DeltaVerdict checkDelta(const DeltaPair& pair, BaseFiles* bases, Findings& findings) {
    DeltaVerdict verdict;
    const auto error = [&](const QString& pattern, QStringList args) {
        findings.error(format(pattern, args));
    };
    std::optional<OpenArchive> full;
    std::optional<OpenArchive> delta;
    try {
        // What the customer's updater would refuse, whatever its index says.
        ZipReader reader;
        reader.open(pair.deltaFile);
        reader.validateEntries();
        reader.close();
        full.emplace(pair.fullFile);
        delta.emplace(pair.deltaFile);
    } catch (const Error& e) {
        findings.error(e.message());
        return verdict;
    }

    const ArchiveEntry* indexEntry = delta->find(delta::kIndexEntry);
    if (indexEntry == nullptr || indexEntry->entry.isFolder) {
        error(kReleaseDeltaNoIndex, {pair.deltaShown, delta::kIndexEntry});
        return verdict;
    }
    std::optional<delta::DeltaIndex> index;
    try {
        QString why;
        // Asks for one byte more than an index may have, so the parser can tell an index that is
        // too long from one exactly at the limit without unpacking the rest.
        index = delta::parseIndex(delta->read(*indexEntry, delta::kMaxIndexBytes + 1), &why);
        if (!index) {
            error(kReleaseDeltaBadIndex, {pair.deltaShown, delta::kIndexEntry, why});
            return verdict;
        }
    } catch (const Error& e) {
        findings.error(e.message());
        return verdict;
    }
    verdict.patches = static_cast<int>(index->patches.size());
    if (full->find(delta::kIndexEntry) != nullptr) {
        error(kReleaseDeltaIndexNameTaken, {pair.listed, delta::kIndexEntry});
    }

    // The reader refuses two entries for one file, so that a name found
    // here is the archive's only entry of that name.
    for (const ArchiveEntry& entry : delta->entries()) {
        // Both pointers lead into the entry list of the same delta archive, so comparing addresses
        // is enough to recognise the index.
        if (&entry == indexEntry) {
            continue;
        }
        const QString& name = entry.entry.name;
        const ArchiveEntry* whole = full->find(name);
        if (whole == nullptr) {
            error(kReleaseDeltaExtraEntry, {pair.deltaShown, name, pair.listed});
            continue;
        }
        const delta::PatchedEntry* patch = index->find(name);
        // Without a patch in the index the entry has to be a plain copy, which is judged by CRC,
        // size and kind from the two archives' records, without unpacking.
        if (patch == nullptr) {
            if (entry.crc != whole->crc || entry.size != whole->size || entry.entry.isFolder != whole->entry.isFolder) {
                error(kReleaseDeltaCopyDiffers, {pair.deltaShown, name, pair.listed});
            }
            continue;
        }
        if (entry.entry.isFolder || whole->entry.isFolder) {
            error(kReleaseDeltaPatchOfFolder, {pair.deltaShown, name});
            continue;
        }
        // Collects the faults of one entry, so that a wrong storage method and an unknown patch
        // method are both reported before the entry is given up.
        bool sound = true;
        if (entry.entry.method != ZIP_CM_STORE) {
            error(kReleaseDeltaNotStored, {pair.deltaShown, name, QString::number(entry.entry.method)});
            sound = false;
        }
        const std::optional<delta::Method> method = delta::methodNamed(patch->method);
        if (!method) {
            error(kReleaseDeltaUnknownMethod, {pair.deltaShown, name, patch->method});
            sound = false;
        }
        try {
            // The sizes are compared first because they cost nothing; the full entry is unpacked
            // and hashed only if they agree.
            if (patch->result.size != whole->size || patch->result != full->digest(*whole)) {
                error(kReleaseDeltaResultDiffers, {pair.deltaShown, name, pair.listed});
                sound = false;
            }
            if (!sound || bases == nullptr) {
                continue;
            }
            const std::optional<BaseFile> base = bases->find(whole->entry);
            if (!base) {
                error(kReleaseDeltaBaseMissing, {pair.deltaShown, name, shownPath(bases->treeFileOf(whole->entry))});
                continue;
            }
            // Must come before the patch is applied: on a different base the patch would fail or
            // give wrong bytes, and the message would then blame the patch and not the base.
            if (digestOf(base->bytes()) != patch->base) {
                error(kReleaseDeltaBaseDiffers, {pair.deltaShown, name, base->shown});
                continue;
            }
            delta::PatchBytes data(delta->read(entry));
            DigestSink result;
            try {
                // A patch that is refused is caught right here and reported together with its
                // base; other errors, such as an unreadable entry, go to the outer handler, and
                // the loop moves on to the next entry.
                delta::applyPatch(*method, base->bytes(), data, patch->result.size, result);
            } catch (const delta::PatchRefused& e) {
                error(kReleaseDeltaPatchFails, {pair.deltaShown, name, base->shown, e.message()});
                continue;
            }
            // A patch can run to its end and still give other bytes, so what was written is
            // compared in size and digest with what the index promises.
            if (result.digest() != patch->result) {
                error(kReleaseDeltaWrongResult, {pair.deltaShown, name, base->shown});
                continue;
            }
            ++verdict.applied;
        } catch (const Error& e) {
            findings.error(e.message());
        }
    }
    // The opposite direction of the loop above, which sees only entries that exist. A patch that
    // names the index itself counts as missing too, because that loop skips the index.
    for (const delta::PatchedEntry& patch : index->patches) {
        const ArchiveEntry* entry = delta->find(patch.name);
        if (entry == nullptr || entry == indexEntry) {
            error(kReleaseDeltaPatchMissing, {pair.deltaShown, delta::kIndexEntry, patch.name});
        }
    }
    // With the check for extra entries, this makes the names in both archives agree, the index
    // aside: a file that did not change still needs its copy in the delta.
    for (const ArchiveEntry& whole : full->entries()) {
        if (delta->find(whole.entry.name) == nullptr) {
            error(kReleaseDeltaLacksEntry, {pair.listed, whole.entry.name, pair.deltaShown});
        }
    }
    return verdict;
}

}  // namespace norvex::release
