#include "update/UpdateRun.h"

#include "platform/Errors.h"
#include "platform/ZipReader.h"
#include "transfer/Downloader.h"
#include "transfer/FailurePath.h"
#include "transfer/FileAddressing.h"
#include "update/ErrorLog.h"
#include "update/RunTexts.h"
#include "update/UpdateView.h"
#include "version/CompareVerStr.h"
#include "version/VersionFiles.h"

#include <QFileInfo>

namespace norvex {
namespace {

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

UpdateRun::UpdateRun(const Installation& installation, UpdateView& view, Downloader& downloader,
                     const std::atomic<bool>& interrupt, QStringList earlierDownloads)
    : installation_(installation),
      view_(view),
      downloader_(downloader),
      interrupt_(interrupt),
      downloads_(std::move(earlierDownloads)) {}

void UpdateRun::reportManifestFailure(const QString& reason) {
    view_.messageBox(runtext::kManifestFailedBox + QStringLiteral("\r\r") + reason, kBoxCaption,
                     kBoxError);
    ErrorLog(installation_.folder).WriteErrLog(runtext::kManifestFailedLog + reason);
}

// The same box and log line as an interrupt during a transfer.
void UpdateRun::reportInterrupt() {
    view_.messageBox(kTransferFailurePrefix + QStringLiteral("\r\r") + kUserInterrupted,
                     kBoxCaption, kBoxError);
    ErrorLog(installation_.folder).WriteErrLog(kTransferFailurePrefix + kUserInterrupted);
}

std::optional<ManifestResult> UpdateRun::fetchManifest() {
    const ManifestRequest request{installation_.folder, installation_.versionFile,
                                  installation_.baseUrl, installation_.localVersion};
    QString failure;
    try {
        manifest_ = DownNetUpdateIni(request, [this](const QString& url, const QString& file,
                                                     bool resume) {
            return downloader_.MyDownLoad(url, file, resume);
        });
        if (manifest_) {
            return manifest_;
        }
        // The transfer gave up without a word (both attempts failed): say
        // why, rather than leave "fetching" on the screen with nothing under
        // way.
        failure = downloader_.lastFailure();
    } catch (const Error& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    reportManifestFailure(failure);
    return std::nullopt;
}

UpdateRun::Outcome UpdateRun::execute() {
    const Restoration restoration(view_);
    view_.showAction(runtext::kFetchingManifest);
    if (!fetchManifest()) {
        return Outcome::EndedEarly;
    }
    return downloadAndApply();
}

UpdateRun::Outcome UpdateRun::downloadAndApply() {
    view_.showAction(runtext::kManifestArrived);
    const QString& local = installation_.localVersion;
    const QString& published = manifest_->NetVerStr;
    view_.showNote(CompareVerStr(local, published) < 0
                       ? runtext::format(runtext::kUpgradeNote, {local, published})
                       : runtext::format(runtext::kUpToDateNote, {local}));
    downloads_ += manifest_->selected;
    view_.manifestArrived(*manifest_, local, downloads_);

    const auto count = static_cast<int>(downloads_.size());
    view_.setUpProgress(2 * count + 6);

    int number = 0;
    for (const QString& entry : std::as_const(downloads_)) {
        view_.showAction(runtext::format(runtext::kDownloading, {entry}));
        view_.downloadStarted(entry, ++number, count);
        if (!downloader_.DownAFile(entry)) {
            view_.messageBox(runtext::kDownloadFailedPrefix + entry + runtext::kDownloadFailedSuffix,
                             kBoxCaption, kBoxError);
            return Outcome::EndedEarly;
        }
        view_.downloadFinished(
            entry, static_cast<std::uint64_t>(
                       QFileInfo(localPathOf(installation_.folder, entry)).size()));
        view_.stepProgress();
    }

    // An interrupt asked for after the last download still comes before
    // anything of the installation changes.
    if (interrupt_) {
        reportInterrupt();
        return Outcome::EndedEarly;
    }

    ZipReader reader;
    for (const QString& entry : std::as_const(downloads_)) {
        view_.extractionStarted(entry);
        // Every archive goes into the installation folder itself, whatever
        // folder it was downloaded into.
        reader.open(localPathOf(installation_.folder, entry));
        reader.extractAll(installation_.folder);
        reader.close();
    }

    verfile::writeLocalVersion(installation_.folder + installation_.versionFile, published);
    view_.stepProgress();
    view_.messageBox(runtext::kSuccess, kBoxCaption, kBoxInfo);
    return Outcome::Completed;
}

}  // namespace norvex
