/*
 * Turns the calls of an update run into text lines that a test can compare afterwards, and passes
 * questions on to the scripted user interface. One mutex guards the lines, the progress positions
 * and the call counter, so they may be read while a run on another thread still adds to them. The
 * test's callbacks and the scripted answers run outside that lock.
 */
#include "ScriptedView.h"

#include "version/ManifestFetch.h"

namespace norvex::test {

void ScriptedView::record(const QString& line) {
    const std::lock_guard lock(mutex_);
    events_.append(line);
}

void ScriptedView::showAction(const QString& text) {
    record(QStringLiteral("action: ") + text);
}

void ScriptedView::showNote(const QString& text) {
    record(QStringLiteral("note: ") + text);
}

// Appends its line itself, because record would lock the same non-recursive mutex again. Setting
// up 10, stepping twice and resetting leaves the positions 1, 2, 3, 0.
void ScriptedView::setUpProgress(int maximum) {
    const std::lock_guard lock(mutex_);
    maximum_ = maximum;
    position_ = 1;
    positions_.push_back(position_);
    events_.append(QStringLiteral("progress 1/%1").arg(maximum));
}

void ScriptedView::stepProgress() {
    const std::lock_guard lock(mutex_);
    positions_.push_back(++position_);
    events_.append(QStringLiteral("progress %1/%2").arg(position_).arg(maximum_));
}

// The maximum stays as it was; only the position returns to 0.
void ScriptedView::resetProgress() {
    const std::lock_guard lock(mutex_);
    position_ = 0;
    positions_.push_back(0);
    events_.append(QStringLiteral("progress 0"));
}

void ScriptedView::manifestArrived(const ManifestResult& manifest, const QString& localVersion,
                                   const QStringList& downloads) {
    record(QStringLiteral("manifest %1 -> %2: %3")
               .arg(localVersion, manifest.NetVerStr, downloads.join(u',')));
}

void ScriptedView::downloadStarted(const QString& entry, int number, int count) {
    record(QStringLiteral("download %1/%2 %3").arg(number).arg(count).arg(entry));
}

// Transfer calls are counted but leave no line, so events() does not depend on how often a
// download reports.
void ScriptedView::transferProgress(std::uint64_t received, std::uint64_t total) {
    {
        const std::lock_guard lock(mutex_);
        ++transferCalls_;
    }
    // The lock is released by now, so the callback may call events() or positions() without a
    // deadlock.
    if (onTransferProgress) {
        onTransferProgress(received, total);
    }
}

// The line is recorded first, so a callback that reads events() already finds this download there.
void ScriptedView::downloadFinished(const QString& entry, std::uint64_t bytes) {
    record(QStringLiteral("downloaded %1 %2 bytes").arg(entry).arg(bytes));
    if (onDownloadFinished) {
        onDownloadFinished(entry);
    }
}

void ScriptedView::extractionStarted(const QString& entry) {
    record(QStringLiteral("extract %1").arg(entry));
}

void ScriptedView::commitStarted() {
    record(QStringLiteral("commit"));
}

// The box is recorded before it is answered; the caption is passed on but not kept in the line.
int ScriptedView::messageBox(const QString& text, const QString& caption, int flags) {
    record(QStringLiteral("box %1: %2").arg(flags).arg(text));
    return ui.messageBox(text, caption, flags);
}

QString ScriptedView::inputBox(const QString& caption, const QString& prompt,
                               const QString& defaultText) {
    record(QStringLiteral("input: ") + prompt);
    return ui.inputBox(caption, prompt, defaultText);
}

void ScriptedView::setBusyCursor(bool busy) {
    record(busy ? QStringLiteral("busy") : QStringLiteral("idle"));
    ui.setBusyCursor(busy);
}

QStringList ScriptedView::events() const {
    const std::lock_guard lock(mutex_);
    return events_;
}

std::vector<int> ScriptedView::positions() const {
    const std::lock_guard lock(mutex_);
    return positions_;
}

int ScriptedView::transferProgressCalls() const {
    const std::lock_guard lock(mutex_);
    return transferCalls_;
}

}  // namespace norvex::test
