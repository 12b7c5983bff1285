#include "app/WindowView.h"

#include "app/BevelPanel.h"
#include "app/WindowThread.h"
#include "app/fmUpdateMain.h"

namespace norvex {

WindowView::WindowView(TfrmUpdateMain& window, UserInterface& ui) : window_(window), ui_(ui) {}

void WindowView::showAction(const QString& text) {
    runOnThreadOf(&window_, [&] {
        window_.lblAction->setText(text);
        window_.lblAction->repaint();
    });
}

void WindowView::showNote(const QString& text) {
    runOnThreadOf(&window_, [&] {
        window_.pnlNote->setText(text);
        window_.pnlNote->repaint();
    });
}

void WindowView::setUpProgress(int maximum) {
    runOnThreadOf(&window_, [&] {
        window_.PB_Whole->setMaximum(maximum);
        window_.PB_Whole->setMinimum(0);
        window_.PB_Whole->setValue(1);  // the first step
        window_.repaint();
    });
}

void WindowView::stepProgress() {
    runOnThreadOf(&window_, [&] { window_.PB_Whole->setValue(window_.PB_Whole->value() + 1); });
}

void WindowView::resetProgress() {
    runOnThreadOf(&window_, [&] { window_.PB_Whole->setValue(0); });
}

int WindowView::messageBox(const QString& text, const QString& caption, int flags) {
    return ui_.messageBox(text, caption, flags);
}

QString WindowView::inputBox(const QString& caption, const QString& prompt,
                             const QString& defaultText) {
    return ui_.inputBox(caption, prompt, defaultText);
}

void WindowView::setBusyCursor(bool busy) {
    ui_.setBusyCursor(busy);
}

}  // namespace norvex
