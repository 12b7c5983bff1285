/*
 * Carries out one update from fetching the manifest to recording the new version, reading its
 * inputs from the window's fields and writing the manifest's results back into them. Downloads all
 * finish before the first archive is extracted, and the version file comes last. A failed manifest
 * or download is told in a box and ends the run early; an exception from a later step passes to
 * the caller of execute.
 */
#include "app/UpdateRun.h"

#include "app/BevelPanel.h"
#include "app/RunTexts.h"
#include "app/WindowThread.h"
#include "app/fmUpdateMain.h"
#include "platform/Errors.h"
#include "platform/ZipReader.h"
#include "transfer/Downloader.h"
#include "transfer/FileAddressing.h"
#include "version/CompareVerStr.h"
#include "version/ManifestFetch.h"
#include "version/VersionFiles.h"

namespace norvex {

UpdateRun::UpdateRun(TfrmUpdateMain& window, Downloader& downloader)
    : window_(window), downloader_(downloader) {}

void UpdateRun::showAction(const QString& text) {
    // Capturing by reference is sound here because runOnThreadOf returns only after the call has
    // run. The repaint draws the text at once instead of at the next paint event.
    runOnThreadOf(&window_, [&] {
        window_.lblAction->setText(text);
        window_.lblAction->repaint();
    });
}

void UpdateRun::showNote(const QString& text) {
    runOnThreadOf(&window_, [&] {
        window_.pnlNote->setText(text);
        window_.pnlNote->repaint();
    });
}

void UpdateRun::setUpProgress(int maximum) {
    runOnThreadOf(&window_, [&] {
        window_.PB_Whole->setMaximum(maximum);
        window_.PB_Whole->setMinimum(0);
        window_.PB_Whole->setValue(1);  // the first step
        window_.repaint();
    });
}

void UpdateRun::stepProgress() {
    // Reading and writing the value in one call on the window's thread keeps the two together.
    runOnThreadOf(&window_, [&] { window_.PB_Whole->setValue(window_.PB_Whole->value() + 1); });
}

void UpdateRun::reportManifestFailure(const QString& reason) {
    window_.userInterface().messageBox(runtext::kManifestFailedBox + QStringLiteral("\r\r") + reason,
                                       kBoxCaption, kBoxError);
    // Logged only once the box call has returned.
    window_.WriteErrLog(runtext::kManifestFailedLog + reason);
}

bool UpdateRun::fetchManifest() {
    ManifestState state;
    state.strSysPath = window_.strSysPath;
    state.strVerfile = window_.strVerfile;
    state.MyURL = window_.MyURL;
    state.LocalVerStr = window_.LocalVerStr;
    // The pointers let the fetch fill the window's own fields, which execute reads afterwards; the
    // plain members above are inputs.
    state.NetVerStr = &window_.NetVerStr;
    state.NetFileList = &window_.NetFileList;
    state.DownFileList = &window_.DownFileList;
    state.nDownFileCount = &window_.nDownFileCount;

    QString failure;
    // A false return and an exception end in the same report, so a failure is told once. Anything
    // thrown that is neither Error nor std::exception leaves this method.
    try {
        if (DownNetUpdateIni(state, [this](const QString& url, const QString& file, bool resume) {
                return downloader_.MyDownLoad(url, file, resume);
            })) {
            return true;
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
    return false;
}

UpdateRun::Outcome UpdateRun::execute() {
    showAction(runtext::kFetchingManifest);
    if (!fetchManifest()) {
        return Outcome::EndedEarly;
    }
    showAction(runtext::kManifestArrived);

    const QString& local = window_.LocalVerStr;
    const QString& published = window_.NetVerStr;
    // Below zero means the local version is the older one; equal or newer gets the up-to-date
    // note. The comparison chooses only this text: what is downloaded depends on DownFileList
    // alone, and with an empty list both loops are skipped and the version is still written.
    showNote(CompareVerStr(local, published) < 0
                 ? runtext::format(runtext::kUpgradeNote, {local, published})
                 : runtext::format(runtext::kUpToDateNote, {local}));

    setUpProgress(2 * window_.nDownFileCount + 6);

    const QStringList entries = window_.DownFileList;
    for (const QString& entry : entries) {
        showAction(runtext::format(runtext::kDownloading, {entry}));
        if (!downloader_.DownAFile(entry)) {
            window_.userInterface().messageBox(
                runtext::kDownloadFailedPrefix + entry + runtext::kDownloadFailedSuffix,
                kBoxCaption, kBoxError);
            return Outcome::EndedEarly;
        }
        stepProgress();
    }

    ZipReader reader;
    for (const QString& entry : entries) {
        // Every archive goes into the installation folder itself, whatever
        // folder it was downloaded into.
        reader.open(localPathOf(window_.strSysPath, entry));
        reader.extractAll(window_.strSysPath);
        reader.close();
    }

    // Written after the last extraction, so an archive that throws leaves the old version on
    // record.
    verfile::writeLocalVersion(window_.strSysPath + window_.strVerfile, published);
    stepProgress();
    window_.userInterface().messageBox(runtext::kSuccess, kBoxCaption, kBoxInfo);
    return Outcome::Completed;
}

}  // namespace norvex
