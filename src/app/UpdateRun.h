#pragma once

#include <QString>

namespace norvex {

class Downloader;
class TfrmUpdateMain;

// The steps of one update run between the button's click and the window's
// restoration: fetch the manifest, show the versions, download the selected
// archives, extract them, record the new version and congratulate. It runs on
// a worker thread; every change of the window and every box is carried out
// on the window's thread while the run waits, so the window keeps painting
// and the exit button can interrupt the transfer under way.
class UpdateRun {
public:
    enum class Outcome {
        Completed,   // every step ran: the window closes
        EndedEarly,  // a step ended the run after telling the user why
    };

    UpdateRun(TfrmUpdateMain& window, Downloader& downloader);

    // Throws whatever a step throws that the run does not handle itself (a
    // failed extraction, an unwritable version file, the silent abort of a
    // transfer that has reported its own failure, ...).
    Outcome execute();

private:
    bool fetchManifest();
    void showAction(const QString& text);
    void showNote(const QString& text);
    void setUpProgress(int maximum);
    void stepProgress();
    void reportManifestFailure(const QString& reason);

    TfrmUpdateMain& window_;
    Downloader& downloader_;
};

}  // namespace norvex
