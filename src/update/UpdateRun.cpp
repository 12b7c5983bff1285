#include "update/UpdateRun.h"

#include "platform/crypto/Crypto.h"
#include "platform/text/Diagnostics.h"
#include "platform/text/Errors.h"
#include "platform/files/FileHolders.h"
#include "platform/files/Files.h"
#include "platform/files/PathRules.h"
#include "platform/files/SystemCalls.h"
#include "transfer/FileAddressing.h"
#include "update/Apply.h"
#include "update/DiskSpace.h"
#include "update/ErrorLog.h"
#include "update/FailureKinds.h"
#include "update/RunTexts.h"
#include "update/StagingQueue.h"
#include "update/Transfers.h"
#include "update/UpdateView.h"
#include "version/CompareVerStr.h"
#include "version/IniFile.h"
#include "version/VersionFiles.h"

#include <QFileInfo>
#include <QHash>

namespace norvex {
namespace {

// What an archive may weigh at most: what its check says, else no more than
// any release of the product ever will.
constexpr std::uint64_t kArchiveLimit = std::uint64_t{16} * 1024 * 1024 * 1024;

// Ends the busy state and returns the progress to 0 on every way out of a
// run, also when a step throws.
class Restoration {
public:
    explicit Restoration(UpdateView& view) : view_(view) { view_.setBusyCursor(true); }
    ~Restoration() {
        view_.resetProgress();
        view_.setBusyCursor(false);
    }
    Restoration(const Restoration&) = delete;
    Restoration& operator=(const Restoration&) = delete;

private:
    UpdateView& view_;
};

}  // namespace

UpdateRun::UpdateRun(const Installation& installation, UpdateView& view, Transfers& transfers,
                     const std::atomic<bool>& interrupt, QList<QByteArray> trustedKeys,
                     QStringList earlierDownloads)
    : installation_(installation),
      view_(view),
      transfers_(transfers),
      interrupt_(interrupt),
      trustedKeys_(std::move(trustedKeys)),
      downloads_(std::move(earlierDownloads)) {}

QString UpdateRun::manifestAddress() const {
    return installation_.baseUrl + installation_.versionFile;
}

// The one way a run fails: the front end shows it (an error box, by
// default), then the log line goes into the error log. An empty log line
// writes none.
void UpdateRun::fail(const Failure& failure, const QString& logLine) {
    view_.showFailure(failure);
    if (!logLine.isEmpty()) {
        writeLog(logLine);
    }
}

// The box and the same text as one log line.
void UpdateRun::fail(FailureKind kind, const QString& text) {
    fail({kind, text}, text);
}

// The log line names the address, so that whoever reads the log sees which
// server failed.
void UpdateRun::reportManifestFailure(const QString& reason, FailureKind kind) {
    fail({kind, runtext::kManifestFailedBox + QStringLiteral("\r\r") + reason, manifestAddress(), reason},
         runtext::kManifestFailedLog + reason +
             runtext::format(runtext::kAddressSuffix, {manifestAddress()}));
}

void UpdateRun::reportManifestUntrusted(const QString& reason) {
    fail({FailureKind::Trust, runtext::kManifestUntrustedBox + QStringLiteral("\r\r") + reason,
          manifestAddress(), reason},
         runtext::kManifestUntrustedLog + reason);
}

// The log line of a failure the person has just been told about. A log that
// cannot be written (a disk full to the last byte) is the front end's to
// mention; the failure it records stays the one the person was told. A
// check that may not write the installation writes no log.
void UpdateRun::writeLog(const QString& text) {
    if (installation_.readOnly) {
        return;  // a check that may not write the installation: the person was told
    }
    const ErrorLog log(installation_.folder);
    try {
        log.WriteErrLog(text);
    } catch (const Error& e) {
        if (!view_.errorLogNotWritten(log.path(), e.message())) {
            throw;
        }
    }
}

// A transfer that could not go on, an interrupt too: the box, then the
// same text as a log line.
void UpdateRun::reportTransferFailure(const QString& text, const QString& address) {
    fail({interrupt_ ? FailureKind::Interrupted : FailureKind::Network,
          runtext::kTransferFailurePrefix + QStringLiteral("\r\r") + text, address, text},
         runtext::kTransferFailurePrefix + text);
}

namespace {

// What the run does with a transfer's end.
enum class Telling : std::uint8_t {
    Arrived,          // go on with the file
    CallersWords,     // not fetched: the caller says so in its own words
    AddressBox,       // a box of its reason, then the caller's words
    ToldAndStopped,   // a box and a log line, then the silent abort
    Raised,           // an error with the reason, which the caller shows
    StoppedSilently,  // the silent abort, without a word
};

// The one table of how each end is told, by its cause and the protocol that
// ran. HTTP's fallback has had its chance at every failure of the body, and
// the caller words those; what came before the fallback could try (the file
// not opened, the length to resume from not learnt) or an interrupt is told
// at once and ends the run. FTP: a failure to connect or log in is the
// caller's to word; anything after the login, and a local file not opened,
// is raised as an error; an interrupt ends the run without a word.
Telling tellingOf(const TransferResult& result) {
    using End = TransferResult::End;
    const bool ftp = result.protocol == TransferResult::Protocol::Ftp;
    switch (result.end) {
    case End::Fetched:
        return Telling::Arrived;
    case End::UnknownAddress:
        return Telling::AddressBox;
    case End::OutsideInstallation:
    case End::NotConnected:
        return Telling::CallersWords;
    case End::Interrupted:
        return ftp ? Telling::StoppedSilently : Telling::ToldAndStopped;
    case End::FileNotOpened:
        return ftp ? Telling::Raised : Telling::ToldAndStopped;
    case End::LengthUnknown:
        return Telling::ToldAndStopped;
    case End::FileNotWritten:
    case End::ServerRefused:
    case End::UnusableReply:
    case End::TransferFailed:
        return ftp ? Telling::Raised : Telling::CallersWords;
    }
    return Telling::CallersWords;
}

}  // namespace

// What a transfer's end calls for (tellingOf). True when the file arrived;
// false when it did not and the caller says so in its own words. Otherwise
// the run ends here: with the silent abort, after the box and log line of a
// transfer that could not go on or without a word, or with an error.
bool UpdateRun::settle(const TransferResult& result, const QString& address) {
    switch (tellingOf(result)) {
    case Telling::Arrived:
        return true;
    case Telling::CallersWords:
        return false;
    case Telling::AddressBox:
        fail({FailureKind::Release, result.reason, address, result.reason}, {});
        return false;
    case Telling::ToldAndStopped:
        reportTransferFailure(runtext::userFailureText(result.reason, interrupt_.load()), address);
        throw SilentAbort();
    case Telling::Raised:
        throw TransferFault(result.reason);
    case Telling::StoppedSilently:
        throw SilentAbort();
    }
    return false;
}

// Why a listed name (an archive's, a delta's) may not be downloaded: it
// lands in the work folder, or passes through a link that leads out of the
// installation. Nothing when it may; a name whose text climbs out is
// refused by the download itself, as a failed download.
std::optional<QString> UpdateRun::whyNotInside(const QString& name) const {
    const std::optional<QStringList> parts = files::partsInside(name);
    if (!parts) {
        return std::nullopt;
    }
    if (files::isReserved(*parts)) {
        return runtext::format(runtext::kArchiveNameReserved, {name});
    }
    try {
        files::checkInside(installation_.folder, localPathOf(installation_.folder, name));
    } catch (const Error& e) {
        return e.message();
    }
    return std::nullopt;
}

// Before anything is downloaded: every listed archive stays inside.
bool UpdateRun::everyArchiveStaysInside() {
    for (const QString& entry : std::as_const(downloads_)) {
        if (const std::optional<QString> why = whyNotInside(entry)) {
            fail(FailureKind::Release, *why);
            return false;
        }
    }
    return true;
}

// Before anything is downloaded: a malformed check is refused always, a
// missing one when the release must be signed.
bool UpdateRun::everyArchiveHasItsCheck() {
    for (const QString& entry : std::as_const(downloads_)) {
        if (checks_.malformed.contains(entry)) {
            fail(FailureKind::Trust, runtext::format(runtext::kArchiveCheckMalformed, {entry}));
            return false;
        }
        if (!trustedKeys_.isEmpty() && !checks_.byPath.contains(entry)) {
            fail(FailureKind::Trust, runtext::format(runtext::kArchiveWithoutCheck, {entry}));
            return false;
        }
    }
    return true;
}

// A little over the checked size, so that a file a few bytes too long is
// reported as failing its check rather than as a failed download.
std::uint64_t UpdateRun::sizeLimitOf(const QString& entry) const {
    const auto check = checks_.byPath.constFind(entry);
    return check != checks_.byPath.cend() ? check->size + 65536 : kArchiveLimit;
}

// An archive that an earlier run downloaded and left under its own name,
// when it matches its check to the byte: not fetched again (a run that
// stopped at a busy file comes back without downloading). Without a check
// nothing tells it is the one listed, and it is fetched as always.
std::optional<QString> UpdateRun::heldAlready(const QString& entry) {
    const auto check = checks_.byPath.constFind(entry);
    if (check == checks_.byPath.cend()) {
        return std::nullopt;
    }
    const QString path = localPathOf(installation_.folder, entry);
    if (!holdsChecked(path, *check)) {
        return std::nullopt;
    }
    qCInfo(lcUpdate).noquote() << QStringLiteral("%1: held already and matches its check; not fetched again")
                                      .arg(entry);
    view_.downloadFinished(entry, check->size);
    view_.stepProgress();
    return path;
}

// After the download and before anything of the archive is extracted. A
// file that fails is discarded, so that nobody installs it by hand by
// mistake. The transfer hashed the bytes as it wrote them; the file is read
// again only when it could not.
bool UpdateRun::archivePassesItsCheck(const QString& entry, FetchedArchive& archive) {
    const auto check = checks_.byPath.constFind(entry);
    if (check == checks_.byPath.cend()) {
        return true;
    }
    const auto sha256 = [&] {
        const std::optional<QByteArray> kept = archive.sha256();
        return kept ? *kept : crypto::sha256OfFile(archive.path()).sha256;
    };
    if (archive.size() != check->size || sha256() != check->sha256) {
        qCInfo(lcUpdate).noquote()
            << QStringLiteral("%1: %2 bytes, not as FilesHash says; discarded")
                   .arg(entry)
                   .arg(archive.size());
        archive.discard();
        fail(FailureKind::Trust, runtext::format(runtext::kArchiveFailedCheck, {entry}));
        return false;
    }
    return true;
}

UpdateRun::Outcome UpdateRun::execute() {
    const Restoration restoration(view_);
    view_.showAction(runtext::kFetchingManifest);
    if (!fetchManifest()) {
        return Outcome::EndedEarly;
    }
    return downloadAndApply();
}

// What the manifest says, for the person, and the checks that come before
// any download. False when one of them ended the run (it said why).
bool UpdateRun::announce() {
    view_.showAction(runtext::kManifestArrived);
    const QString& local = installation_.localVersion;
    const QString& published = manifest_->NetVerStr;
    view_.showNote(CompareVerStr(local, published) < 0
                       ? runtext::format(runtext::kUpgradeNote, {local, published})
                       : runtext::format(runtext::kUpToDateNote, {local}));
    downloads_ += manifest_->selected;
    if (!everyArchiveStaysInside() || !everyArchiveHasItsCheck()) {
        return false;
    }
    view_.manifestArrived(*manifest_, local, downloads_);
    if (!downloads_.isEmpty() && !view_.confirmUpdate(downloads_)) {
        return false;  // nothing done, and nothing to say
    }
    view_.setUpProgress(2 * static_cast<int>(downloads_.size()) + 6);
    return true;
}

UpdateRun::Outcome UpdateRun::downloadAndApply() {
    if (!announce() || !roomForDownloads()) {
        return Outcome::EndedEarly;
    }
    // Each archive is staged (validated and extracted into the staging
    // folder) as soon as it has arrived and passed its check, while the next
    // one downloads. Nothing reaches the installation before the commit, and
    // every way out before it throws the staging away.
    Apply apply(installation_.folder, [this] { return interrupt_.load(); });
    apply.begin();
    Outcome outcome = Outcome::Completed;
    try {
        StagingQueue staging(apply);
        outcome = stageEveryArchive(staging, apply);
        if (outcome == Outcome::Completed) {
            outcome = finishStaging(staging);
        }
    } catch (...) {
        // The silent abort after a transfer's failure among them: the person
        // has been told.
        const bool full = diskspace::isLackOfRoom(std::current_exception());
        const std::uint64_t needed = full ? roomTheRunNeeds() : 0;
        apply.discard();
        if (!full) {
            throw;
        }
        removeWhatTheRunLeft();
        reportLackOfRoom(needed);
        return Outcome::EndedEarly;
    }
    if (outcome != Outcome::Completed) {
        apply.discard();
        return outcome;
    }
    if (!noProgramHoldsTheFiles(apply)) {
        apply.discard();
        return Outcome::EndedEarly;
    }
    view_.commitStarted();
    try {
        apply.commit(installation_.versionFile, manifest_->NetVerStr, acceptedSerial_);
    } catch (...) {
        // Rolled back, or its journal left for the recovery: never emptied
        // here.
        if (!diskspace::isLackOfRoom(std::current_exception())) {
            throw;
        }
        const std::uint64_t needed = roomTheRunNeeds();
        removeWhatTheRunLeft();
        reportLackOfRoom(needed);
        return Outcome::EndedEarly;
    }
    view_.stepProgress();
    view_.messageBox(runtext::kSuccess, kBoxCaption, kBoxInfo);
    return Outcome::Completed;
}

// Before the commit: on Windows a file that a running program holds cannot
// be replaced, and the commit would roll back at it. The person is asked to
// close the programs that hold any, by their names, for as long as they say
// they have; when they give up, the run ends as busy, the installation as it
// was and the checked archives kept for the next run.
bool UpdateRun::noProgramHoldsTheFiles(const Apply& apply) {
    const QStringList targets = apply.filesToReplace(installation_.versionFile);
    for (;;) {
        const QStringList programs = sys::programsHolding(targets);
        if (programs.isEmpty()) {
            return true;
        }
        const QString names = programs.join(QStringLiteral("\r"));
        if (view_.retryAfterClosing(programs, runtext::format(runtext::kProgramsHoldFiles, {names}))) {
            continue;
        }
        const QString text = runtext::format(runtext::kProgramsStillHoldFiles, {names});
        fail({FailureKind::Busy, text, {}, {}, programs}, text);
        return false;
    }
}

// Downloads each archive, checks it, lets it take its name and hands it to
// the staging, which extracts it while the next one downloads. EndedEarly,
// the staging cancelled, when a download or a check failed; Completed
// otherwise, also when the staging itself failed (finishStaging says so).
// The list may name an archive twice (a second run of one window lists the
// earlier runs' archives before its own): it is fetched once and extracted
// at each of its places, so the files end as the list in order leaves them.
UpdateRun::Outcome UpdateRun::stageEveryArchive(StagingQueue& staging, Apply& apply) {
    const auto count = static_cast<int>(downloads_.size());
    int number = 0;
    for (const QString& entry : std::as_const(downloads_)) {
        view_.showAction(runtext::format(runtext::kDownloading, {entry}));
        view_.downloadStarted(entry, ++number, count);
        // Its delta, when it has one that fits; else (or then) the archive.
        switch (stageByDelta(entry, staging, apply)) {
        case DeltaStep::Staged:
            continue;
        case DeltaStep::Failed:
            staging.cancel();
            return Outcome::EndedEarly;
        case DeltaStep::StagingFailed:
            return Outcome::Completed;  // finishStaging hands the failure on
        case DeltaStep::FellBack:
            // The full archive now, after its delta.
            view_.showAction(runtext::format(runtext::kDownloading, {entry}));
            view_.downloadStarted(entry, number, count);
            break;
        case DeltaStep::FullNeeded:
            break;
        }
        QString archive = held_.value(entry);
        if (archive.isEmpty()) {
            const std::optional<QString> arrived = fetchChecked(entry);
            if (!arrived) {
                staging.cancel();
                return Outcome::EndedEarly;
            }
            archive = *arrived;
            held_.insert(entry, archive);
        } else {
            view_.downloadFinished(entry, static_cast<std::uint64_t>(QFileInfo(archive).size()));
            view_.stepProgress();
        }
        if (staging.failed()) {
            break;  // finishStaging hands the failure on
        }
        // Every archive goes into the installation folder itself,
        // whatever folder it was downloaded into.
        view_.extractionStarted(entry);
        staging.push(archive);
    }
    return Outcome::Completed;
}

// One archive downloaded and checked, under its own name; nothing when it
// failed (said so). A failed download gets the box as it always was, and
// a log line with the address and the transfer's reason.
std::optional<QString> UpdateRun::fetchChecked(const QString& entry) {
    if (std::optional<QString> held = heldAlready(entry)) {
        return held;
    }
    const QString address = serverAddressOf(installation_.baseUrl, entry);
    FetchedArchive archive = transfers_.fetchArchive(entry, sizeLimitOf(entry));
    const auto check = checks_.byPath.constFind(entry);
    if (!archive.result().ok() && !interrupt_ &&
        lacksRoomToFinish(check != checks_.byPath.cend() ? &*check : nullptr, archive)) {
        // Told once, as a full disk, by whoever ends the run.
        throw diskspace::NoRoom(0, 0);
    }
    if (!settle(archive.result(), address)) {
        const QString reason = archive.result().reason;
        // A server that says it has no such file: the vendor's release lacks it.
        const bool notOnServer = archive.result().notOnServer();
        QString box = runtext::kDownloadFailedPrefix + entry + runtext::kDownloadFailedSuffix;
        if (notOnServer) {
            box += QStringLiteral("\r\r") + runtext::format(runtext::kArchiveNotOnServer, {reason});
        }
        fail({notOnServer ? FailureKind::Release : FailureKind::Network, box, address, reason},
             runtext::kDownloadFailedPrefix + entry + runtext::kDownloadFailedSuffix + u'：' + reason +
                 runtext::format(runtext::kAddressSuffix, {address}));
        return std::nullopt;
    }
    view_.downloadFinished(entry, archive.size());
    view_.stepProgress();
    if (!archivePassesItsCheck(entry, archive)) {
        return std::nullopt;
    }
    // Complete and checked: now it may take the archive's name.
    archive.accept();
    return archive.path();
}

// Once every archive is handed over: waits for the staging. An interrupt
// asked for after the last download still comes before anything of the
// installation changes.
UpdateRun::Outcome UpdateRun::finishStaging(StagingQueue& staging) {
    if (interrupt_) {
        reportTransferFailure(runtext::kUserInterrupted, {});
        staging.cancel();
        return Outcome::EndedEarly;
    }
    try {
        staging.finish();
    } catch (const SilentAbort&) {
        // The staging stopped at an interrupt that came while it ran.
        if (!interrupt_) {
            throw;
        }
        reportTransferFailure(runtext::kUserInterrupted, {});
        return Outcome::EndedEarly;
    }
    return Outcome::Completed;
}

void recoverInterruptedUpdate(const QString& installFolder) {
    switch (recoverInterruptedApply(installFolder)) {
    case Recovery::RolledBack:
        ErrorLog(installFolder).WriteErrLog(runtext::kInterruptedUpdateUndone);
        break;
    case Recovery::Nothing:
    case Recovery::Completed:
    case Recovery::StagingRemoved:
        break;
    }
}

}  // namespace norvex
