#pragma once

#include "update/UpdateView.h"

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

    int messageBox(const QString& text, const QString& caption, int flags) override;
    QString inputBox(const QString& caption, const QString& prompt,
                     const QString& defaultText) override;
    void setBusyCursor(bool busy) override;

private:
    TfrmUpdateMain& window_;
    UserInterface& ui_;
};

}  // namespace norvex
