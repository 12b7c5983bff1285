#pragma once

#include "update/Installation.h"
#include "update/UpdateView.h"
#include "version/ManifestFetch.h"
#include "version/ReleaseChecks.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <optional>

namespace norvex {

class Apply;
class FetchedArchive;
class IniSnapshot;
class StagingQueue;
class Transfers;
struct TransferResult;

// The steps of one update run: fetch the manifest, show the versions,
// download the selected archives, extract them, record the new version and
// congratulate. It knows the person only through an UpdateView, so the same
// run serves the window and the console; it reads and writes nothing of the
// front end that started it.
class UpdateRun {
public:
    enum class Outcome {
        Completed,   // every step ran
        EndedEarly,  // a step ended the run after telling the user why
    };

    // interrupt: set by the front end when the person asks to stop; the
    // transfer under way stops, and so does the run before it extracts
    // anything. trustedKeys: the release keys (see builtInReleaseKeys());
    // with any, only a manifest one of them signed is used, and every
    // archive must have a check in it. earlierDownloads: the archives that
    // earlier runs of the same front end selected; they are downloaded and
    // extracted again, before this run's own selection. transfers: what
    // makeTransfers gave the front end. Every reference must outlive the run.
    UpdateRun(const Installation& installation, UpdateView& view, Transfers& transfers,
              const std::atomic<bool>& interrupt, QList<QByteArray> trustedKeys = {},
              QStringList earlierDownloads = {});

    // The whole run. Throws whatever a step throws that the run does not
    // handle itself (a failed extraction, an unwritable version file, the
    // silent abort once a transfer that could not go on has been reported,
    // ...). On every way out the step progress goes back to 0 and the busy
    // state ends.
    Outcome execute();

    // Only the first step: fetches the manifest and, with trusted keys, its
    // signature, which is checked over the bytes as fetched before anything
    // of them is read. Then the bytes are parsed once, and their freshness
    // section judged (see checkFreshness). A failure or a refusal is
    // reported (box and error-log line) and gives nothing.
    std::optional<ManifestResult> fetchManifest();

    // The manifest the run read, once it has; kept after execute() ended,
    // however it ended.
    const std::optional<ManifestResult>& manifest() const { return manifest_; }

    // The archives the run downloads: the earlier ones, then its own.
    const QStringList& downloads() const { return downloads_; }

private:
    QString manifestAddress() const;
    void reportManifestFailure(const QString& reason, FailureKind kind);
    void reportManifestUntrusted(const QString& reason);
    void fail(const Failure& failure, const QString& logLine);
    void fail(FailureKind kind, const QString& text);
    void reportTransferFailure(const QString& text, const QString& address);
    bool settle(const TransferResult& result, const QString& address);
    std::optional<ManifestResult> judgeManifest(const QByteArray& bytes);
    bool trustManifest(const QByteArray& bytes);
    bool manifestIsFresh(const IniSnapshot& manifest);
    bool announce();
    std::optional<QString> whyNotInside(const QString& name) const;
    bool everyArchiveStaysInside();
    bool everyArchiveHasItsCheck();
    std::uint64_t sizeLimitOf(const QString& entry) const;
    bool archivePassesItsCheck(const QString& entry, FetchedArchive& archive);
    std::optional<QString> fetchChecked(const QString& entry);
    std::optional<QString> heldAlready(const QString& entry);
    bool noProgramHoldsTheFiles(const Apply& apply);
    Outcome downloadAndApply();
    Outcome stageEveryArchive(StagingQueue& staging, Apply& apply);
    // How fetching an archive as its delta went (UpdateRunDeltas.cpp).
    enum class DeltaStep {
        Staged,         // fetched, checked and staged
        FullNeeded,     // no delta to use: the full archive, as always
        FellBack,       // the delta did not fit (said so): the full archive after all
        Failed,         // the delta failed its check: the run ends (it said why)
        StagingFailed,  // an earlier archive's staging failed: finishStaging tells it
    };
    DeltaStep stageByDelta(const QString& entry, StagingQueue& staging, Apply& apply);
    const DeltaArchive* usableDelta(const QString& entry) const;
    void fallBack(const QString& entry, const QString& why);
    static bool holdsChecked(const QString& path, const ArchiveCheck& check);
    Outcome finishStaging(StagingQueue& staging);
    void writeLog(const QString& text);
    bool roomForDownloads();
    // check: the download's size and SHA-256, when the manifest gives them.
    bool lacksRoomToFinish(const ArchiveCheck* check, const FetchedArchive& archive) const;
    std::uint64_t roomTheRunNeeds() const;
    void removeWhatTheRunLeft();
    void reportLackOfRoom(std::uint64_t needed);

    const Installation installation_;  // a copy: the front end may change its own
    UpdateView& view_;
    Transfers& transfers_;
    const std::atomic<bool>& interrupt_;
    const QList<QByteArray> trustedKeys_;
    QStringList downloads_;
    std::optional<ManifestResult> manifest_;
    ReleaseChecks checks_;
    // The archives this run downloaded, checked and gave their names, by
    // their listed name: a run that finds no room removes them.
    QHash<QString, QString> held_;
    // The same for the deltas it downloaded, by the listed name of their
    // archive.
    QHash<QString, QString> heldDeltas_;
    // The accepted manifest's serial, recorded with its version.
    std::optional<std::uint64_t> acceptedSerial_;
};

// What both front ends do first, before they read the installation: put
// right what an update killed half-way left behind (see
// recoverInterruptedApply), with a line in the error log when an update was
// undone. Throws norvex::Error when that cannot be done; the front end says so
// and updates nothing.
void recoverInterruptedUpdate(const QString& installFolder);

}  // namespace norvex
