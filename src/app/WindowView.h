#pragma once

#include "update/ByteProgress.h"
#include "update/UpdateView.h"

#include <chrono>

namespace norvex {

class TfrmUpdateMain;

// The updater window as an update run sees it: the action label, the note
// panel and the progress bar, changed on the window's thread while the run
// waits, and the window's boxes and cursor.
class WindowView : public UpdateView {
public:
    // ui: what the window's boxes go through. Both must outlive the view.
    WindowView(TfrmUpdateMain& window, UserInterface& ui);

    void showAction(const QString& text) override;
    void showNote(const QString& text) override;
    void setUpProgress(int maximum) override;
    void stepProgress() override;
    void resetProgress() override;
    void downloadStarted(const QString& entry, int number, int count) override;
    // The byte line: at most five times a second, without making the
    // transfer wait for the window.
    void transferProgress(std::uint64_t received, std::uint64_t total) override;
    void downloadFinished(const QString& entry, std::uint64_t bytes) override;

    int messageBox(const QString& text, const QString& caption, int flags) override;
    QString inputBox(const QString& caption, const QString& prompt,
                     const QString& defaultText) override;
    void setBusyCursor(bool busy) override;

private:
    void showBytes(const QString& text);

    TfrmUpdateMain& window_;
    UserInterface& ui_;
    // Fed and read on the transfer's thread only.
    RateMeter meter_;
    std::chrono::steady_clock::time_point lastShown_{};
};

}  // namespace norvex
