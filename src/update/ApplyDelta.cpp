// Staging a delta archive: its whole entries extracted as a full archive's
// are, its patched entries made from the files they patch. Everything that
// tells the delta does not fit this installation is found before anything
// of it is written, and the caller then stages the full archive instead.

#include "update/Apply.h"

#include "update/ApplyJournal.h"
#include "update/DiskSpace.h"
#include "update/RunTexts.h"

#include "platform/crypto/Crypto.h"
#include "platform/delta/DeltaIndex.h"
#include "platform/delta/Patch.h"
#include "platform/files/Files.h"
#include "platform/files/MappedFile.h"
#include "platform/files/PathRules.h"
#include "platform/files/ReplacingFile.h"
#include "platform/files/SystemCalls.h"
#include "platform/text/Errors.h"
#include "platform/zip/ZipReader.h"

#include <QByteArrayView>

#include <optional>
#include <vector>

namespace norvex {

using namespace apply;

namespace {

// A patched entry's stored bytes, as the patch methods read them.
class EntryPatchData final : public delta::PatchData {
public:
    explicit EntryPatchData(ZipReader::StoredEntry& entry) : entry_(entry) {}
    std::uint64_t size() const override { return entry_.size(); }
    std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) override {
        return entry_.readAt(offset, buffer, size);
    }

private:
    ZipReader::StoredEntry& entry_;
};

// The result goes into its staged file and its SHA-256 as it comes.
class StagedResult final : public delta::ResultSink {
public:
    explicit StagedResult(ReplacingFile& out) : out_(out) {}
    void write(const char* data, std::size_t size) override {
        out_.write(data, size);
        hash_.add(QByteArrayView(data, static_cast<qsizetype>(size)));
    }
    QByteArray sha256() const { return hash_.digest(); }

private:
    ReplacingFile& out_;
    crypto::Sha256 hash_;
};

// A patched entry, where it goes and what it patches.
struct Patching {
    const delta::PatchedEntry* patch;
    delta::Method method;
    ZipEntry entry;
    QString base;    // the staged copy an earlier archive left, else the installed file
    QString target;  // in the staging folder
};

// The status of path when it is a file (not a link, not a folder).
std::optional<sys::Status> fileHere(const QString& path) {
    sys::Status status;
    if (sys::linkStatus(path, status) || status.kind != sys::Kind::File) {
        return std::nullopt;
    }
    return status;
}

// Whether path is a file that holds what expected says.
bool holds(const QString& path, const delta::FileDigest& expected) {
    const std::optional<sys::Status> status = fileHere(path);
    if (!status || static_cast<std::uint64_t>(status->size) != expected.size) {
        return false;  // known without reading it
    }
    try {
        return crypto::sha256(files::MappedFile(path).bytes()) == expected.sha256;
    } catch (const Error&) {
        return false;
    }
}

}  // namespace

std::optional<QString> Apply::stageDelta(const QString& deltaArchive) {
    ZipReader reader;
    const std::function<bool()> stop = startStaging(reader);

    // What the delta is: any doubt about it means the full archive, which
    // is the release's own word on every file.
    delta::DeltaIndex index;
    try {
        reader.open(deltaArchive);
        reader.validateEntries();
        const std::optional<QByteArray> indexBytes = reader.readEntry(delta::kIndexEntry, delta::kMaxIndexBytes);
        if (!indexBytes) {
            return runtext::kDeltaWithoutIndex;
        }
        QString why;
        std::optional<delta::DeltaIndex> parsed = delta::parseIndex(*indexBytes, &why);
        if (!parsed) {
            return why;
        }
        index = std::move(*parsed);
    } catch (const SilentAbort&) {
        throw;
    } catch (const Error& e) {
        return e.message();
    }
    // Where its files go is the installation's matter, as for a full
    // archive: checked before any base is read, and its refusals are the
    // run's.
    reader.validateTargets(installFolder_);

    // Whether it fits: each base must be the file the patch was made from.
    std::vector<Patching> patchings;
    for (const delta::PatchedEntry& patch : index.patches) {
        const std::optional<delta::Method> method = delta::methodNamed(patch.method);
        if (!method) {
            return runtext::format(runtext::kDeltaMethodUnknown, {patch.name, patch.method});
        }
        const std::optional<ZipEntry> entry = reader.entryNamed(patch.name);
        const std::optional<QString> staged = files::pathInside(stageFolder(), patch.name);
        const std::optional<QString> installed = files::pathInside(installFolder_, patch.name);
        if (!entry || entry->isFolder || entry->method != ZIP_CM_STORE || !staged || !installed) {
            return runtext::format(runtext::kDeltaEntryMissing, {patch.name});
        }
        const QString base = fileHere(*staged) ? *staged : *installed;
        if (!holds(base, patch.base)) {
            return runtext::format(runtext::kDeltaBaseDiffers, {patch.name});
        }
        patchings.push_back({&patch, *method, *entry, base, *staged});
    }

    // From here on it is staged as a full archive would be, and its
    // failures are the run's.
    QSet<QString> leftOut{delta::kIndexEntry};
    std::uint64_t resultsRoom = 0;
    for (const Patching& p : patchings) {
        leftOut.insert(p.patch->name);
        resultsRoom += diskspace::onDisk(p.patch->result.size);
    }
    reader.setLeftOut(leftOut);
    diskspace::ensureRoom(installFolder_, reader.unpackedRoom() + resultsRoom);
    reader.extractAll(stageFolder());

    for (const Patching& p : patchings) {
        if (stop()) {
            throw SilentAbort();
        }
        const std::unique_ptr<ZipReader::StoredEntry> stored = reader.openStored(p.patch->name);
        EntryPatchData data(*stored);
        ReplacingFile out(p.target, p.entry.mode);
        if (p.patch->result.size >= EntryStreamer::kPreallocateFrom) {
            out.preallocate(p.patch->result.size);  // as an extracted file of that size is
        }
        StagedResult result(out);
        try {
            // The map goes before the rename: Windows renames nothing over
            // a mapped file, and the base may be the staged copy itself.
            const files::MappedFile base(p.base);
            delta::applyPatch(p.method, base.bytes(), data, p.patch->result.size, result);
        } catch (const delta::PatchRefused& e) {
            return runtext::format(runtext::kDeltaPatchRefused, {p.patch->name, e.message()});
        }
        if (result.sha256() != p.patch->result.sha256) {
            return runtext::format(runtext::kDeltaResultDiffers, {p.patch->name});
        }
        if (p.entry.hasTime) {
            out.setTimes(p.entry.modified);
        }
        out.startWriteback();
        out.commit();
    }
    return std::nullopt;
}

}  // namespace norvex
