// An archive fetched as its delta: the delta downloaded, checked against
// its FilesDelta entry and staged from the files it patches; when it does
// not fit this installation, the full archive after all.

#include "update/UpdateRun.h"

#include "platform/crypto/Crypto.h"
#include "platform/text/Diagnostics.h"
#include "platform/text/Errors.h"
#include "transfer/FileAddressing.h"
#include "update/Apply.h"
#include "update/DiskSpace.h"
#include "update/RunTexts.h"
#include "update/StagingQueue.h"
#include "update/Transfers.h"
#include "update/UpdateView.h"

#include <QFileInfo>

namespace norvex {

// A file an earlier run left under its own name that matches its check to
// the byte: not fetched again.
bool UpdateRun::holdsChecked(const QString& path, const ArchiveCheck& check) {
    const QFileInfo held(path);
    return held.isFile() && static_cast<std::uint64_t>(held.size()) == check.size &&
           crypto::sha256OfFile(path).sha256 == check.sha256;
}

// The delta of entry, when the manifest lists one this run may use: one
// whose name stays inside the installation, for an archive not already
// here whole.
const DeltaArchive* UpdateRun::usableDelta(const QString& entry) const {
    const auto delta = checks_.deltas.constFind(entry);
    if (delta == checks_.deltas.cend() || held_.contains(entry) || whyNotInside(delta->path)) {
        return nullptr;
    }
    if (const auto check = checks_.byPath.constFind(entry);
        check != checks_.byPath.cend() && holdsChecked(localPathOf(installation_.folder, entry), *check)) {
        return nullptr;  // the whole archive is here already
    }
    return &*delta;
}

UpdateRun::DeltaStep UpdateRun::stageByDelta(const QString& entry, StagingQueue& staging, Apply& apply) {
    const DeltaArchive* delta = usableDelta(entry);
    if (delta == nullptr) {
        return DeltaStep::FullNeeded;
    }
    view_.showAction(runtext::format(runtext::kDownloadingDelta, {entry}));
    view_.deltaStarted(entry, delta->path, delta->check.size);

    const QString local = localPathOf(installation_.folder, delta->path);
    QString path = local;
    if (!holdsChecked(local, delta->check)) {
        const QString address = serverAddressOf(installation_.baseUrl, delta->path);
        FetchedArchive archive = transfers_.fetchArchive(delta->path, delta->check.size + 65536);
        if (!archive.result().ok() && !interrupt_ && lacksRoomToFinish(&delta->check, archive)) {
            throw diskspace::NoRoom(0, 0);  // told once, as a full disk, by whoever ends the run
        }
        if (!settle(archive.result(), address)) {
            // The full archive may still come: the delta is an extra.
            fallBack(entry, runtext::format(runtext::kDeltaNotFetched, {delta->path, archive.result().reason}));
            return DeltaStep::FellBack;
        }
        const auto sha256 = [&] {
            const std::optional<QByteArray> kept = archive.sha256();
            return kept ? *kept : crypto::sha256OfFile(archive.path()).sha256;
        };
        if (archive.size() != delta->check.size || sha256() != delta->check.sha256) {
            qCInfo(lcUpdate).noquote() << QStringLiteral("%1: %2 bytes, not as FilesDelta says; discarded")
                                              .arg(delta->path)
                                              .arg(archive.size());
            archive.discard();
            fail(FailureKind::Trust, runtext::format(runtext::kDeltaFailedCheck, {entry, delta->path}));
            return DeltaStep::Failed;
        }
        archive.accept();
        path = archive.path();
    }
    heldDeltas_.insert(entry, path);
    view_.downloadFinished(entry, delta->check.size);

    // The delta's bases may be what the archives before it staged: they
    // are staged first, and the staging is idle while this one is.
    if (!staging.waitUntilIdle()) {
        return DeltaStep::StagingFailed;
    }
    view_.extractionStarted(entry);
    if (const std::optional<QString> why = apply.stageDelta(path)) {
        fallBack(entry, *why);
        return DeltaStep::FellBack;
    }
    view_.stepProgress();
    return DeltaStep::Staged;
}

// Said in the log and to the front end; the run goes on with the full
// archive, for which there must be room.
void UpdateRun::fallBack(const QString& entry, const QString& why) {
    const QString line = runtext::format(runtext::kDeltaFallback, {entry, why});
    qCInfo(lcUpdate).noquote() << line;
    view_.deltaFallback(entry, why);
    writeLog(line);
    if (const auto check = checks_.byPath.constFind(entry); check != checks_.byPath.cend()) {
        diskspace::ensureRoom(installation_.folder, diskspace::onDisk(check->size));
    }
}

}  // namespace norvex
