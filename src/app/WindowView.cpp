/*
 * Passes an update run's reports on to the window. Label, note and bar changes make the run wait
 * until the window has them, while the byte line is posted and drawn later. Boxes and the cursor
 * go straight to ui_.
 */
#include "app/WindowView.h"

#include "app/WindowThread.h"
#include "app/fmUpdateMain.h"

#include <QMetaObject>

namespace norvex {

WindowView::WindowView(TfrmUpdateMain& window, UserInterface& ui) : window_(window), ui_(ui) {}

void WindowView::showAction(const QString& text) {
    runOnThreadOf(&window_, [&] { window_.showAction(text); });
}

void WindowView::showNote(const QString& text) {
    runOnThreadOf(&window_, [&] { window_.showNote(text); });
}

void WindowView::setUpProgress(int maximum) {
    runOnThreadOf(&window_, [&] { window_.setUpProgress(maximum); });
}

void WindowView::stepProgress() {
    runOnThreadOf(&window_, [&] { window_.stepProgress(); });
}

void WindowView::resetProgress() {
    runOnThreadOf(&window_, [&] { window_.resetProgress(); });
    showBytes({});
}

// Posted without waiting: the transfer goes on while the window draws.
void WindowView::showBytes(const QString& text) {
    // The text is captured by value because the lambda runs after this method has returned.
    QMetaObject::invokeMethod(
        &window_, [window = &window_, text] { window->showBytes(text); }, Qt::QueuedConnection);
}

void WindowView::downloadStarted(const QString&, int, int) {
    meter_.reset();
    // Back to the clock's epoch, so that a new download's first report need not wait out the
    // interval.
    lastShown_ = {};
    showBytes({});
}

void WindowView::transferProgress(std::uint64_t received, std::uint64_t total) {
    using namespace std::chrono_literals;
    const auto now = std::chrono::steady_clock::now();
    // Fed with every report, shown or not, so the rate also counts those skipped below.
    meter_.add(received, now);
    // Reports at 0, 150 and 210 ms show the first and the third: lastShown_ moves only when a line
    // is shown.
    if (now - lastShown_ < 200ms) {
        return;
    }
    lastShown_ = now;
    showBytes(formatByteLine(received, total, meter_.bytesPerSecond()));
}

void WindowView::downloadFinished(const QString&, std::uint64_t) {
    // Posted behind any byte line still queued, so the empty text is the one that stays.
    showBytes({});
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
