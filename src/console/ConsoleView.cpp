/*
 * Turns the calls of an update run into console output and answers the run's questions. Many
 * events are handed to both json() and line(), which filter on the chosen form, so callers need
 * not test it themselves. Errors and prompts bypass that filter and go to the error stream. The
 * order of calls matters: manifestArrived decides whether there is anything to do, commitStarted
 * builds on that, and finished reports from both. An open progress line is shared state too, and
 * has to be ended before other text reaches the terminal.
 */
#include "console/ConsoleView.h"

#include "console/ConsoleTexts.h"
#include "console/Terminal.h"
#include "platform/files/PathRules.h"
#include "update/FailureKinds.h"
#include "update/RunTexts.h"
#include "version/CompareVerStr.h"
#include "version/ManifestFetch.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cerrno>
#include <cmath>

namespace norvex::console {
namespace {

using namespace std::chrono_literals;

// A box's text as lines: the window separates its parts with carriage
// returns, which on a terminal would overwrite what came before.
QString asLines(QString text) {
    // The pair goes first: replacing single carriage returns first would turn "\r\n" into two line
    // ends and leave a blank line.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

// "y" or "yes", in any letter case: the answers that go ahead.
bool saidYes(const std::optional<QByteArray>& answer) {
    // No answer (end of input, interrupt) becomes an empty word and so counts as no. Spaces around
    // the word are ignored: " YES " becomes "yes" and is accepted.
    const QByteArray word = answer ? answer->trimmed().toLower() : QByteArray();
    return word == "y" || word == "yes";
}

}  // namespace

// The streams are borrowed and not closed here; they and the flag behind outputGone must outlive
// the view.
ConsoleView::ConsoleView(Settings settings, FILE* out, FILE* err)
    : settings_(settings), out_(out), err_(err) {}

// Prints ordinary text, for the two text forms only. Returning early without ending a progress
// line is fine, since neither quiet nor JSON output opens one.
void ConsoleView::line(const QString& text) {
    if (settings_.quiet || settings_.form == Form::Json) {
        return;
    }
    endProgressLine();
    std::fprintf(out_, "%s\n", qUtf8Printable(text));
    flushOut();
}

// Does not look at quiet: a JSON reader still gets its events, though transferProgress holds back
// its own.
void ConsoleView::json(QJsonObject object) {
    if (settings_.form != Form::Json) {
        return;
    }
    // Compact form has no line breaks, and those inside strings are escaped, so one event stays on
    // one line.
    std::fprintf(out_, "%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
    flushOut();
}

void ConsoleView::flushOut() {
    // Flushing after each output shows a vanished reader at that event, not when the buffer fills.
    // EPIPE arrives here only if SIGPIPE does not end the process first; catchInterrupts ignores
    // that signal on POSIX.
    if (std::fflush(out_) != 0 && errno == EPIPE && settings_.outputGone != nullptr) {
        settings_.outputGone->store(true);
    }
}

void ConsoleView::endProgressLine() {
    if (progressLineOpen_) {
        std::fputs("\n", out_);
        progressLineOpen_ = false;
    }
}

void ConsoleView::showAction(const QString& text) {
    line(text);
}

void ConsoleView::showNote(const QString& text) {
    line(text);
}

// The step progress is the window's; the console shows bytes and files.
void ConsoleView::setUpProgress(int) {}
void ConsoleView::stepProgress() {}
void ConsoleView::resetProgress() {}
void ConsoleView::setBusyCursor(bool) {}

void ConsoleView::started(const QString& installFolder, const QString& localVersion, bool check) {
    json({{"event", "start"},
          {"installDir", shownPath(installFolder)},
          {"localVersion", localVersion},
          {"mode", check ? "check" : "update"}});
}

// Sets nothingToDo_, which commitStarted and messageBox read later, so it must run before them.
// Both conditions are needed: with equal versions but one file still to fetch, the run counts as a
// real update.
void ConsoleView::manifestArrived(const ManifestResult& manifest, const QString& localVersion,
                                  const QStringList& downloads) {
    // Nothing newer and nothing to fetch: the run only writes down the
    // version it has. Said as such, not as an update.
    nothingToDo_ = downloads.isEmpty() && CompareVerStr(localVersion, manifest.NetVerStr) >= 0;
    json({{"event", "manifest"},
          {"localVersion", localVersion},
          {"publishedVersion", manifest.NetVerStr},
          {"files", QJsonArray::fromStringList(downloads)}});
}

// Sends the same event name as manifestArrived, but with updateAvailable and with the manifest's
// selected files. The closing line depends on newer alone, not on whether the list is empty.
void ConsoleView::checked(const ManifestResult& manifest, const QString& localVersion, bool newer) {
    json({{"event", "manifest"},
          {"localVersion", localVersion},
          {"publishedVersion", manifest.NetVerStr},
          {"updateAvailable", newer},
          {"files", QJsonArray::fromStringList(manifest.selected)}});
    line(runtext::format(kConsoleLocalVersion, {localVersion}));
    line(runtext::format(kConsolePublishedVersion, {manifest.NetVerStr}));
    if (manifest.selected.isEmpty()) {
        line(kConsoleNothingToDownload);
    } else {
        listFiles(manifest.selected);
    }
    line(newer ? kConsoleUpdateAvailable : kConsoleUpToDate);
}

// A non-empty file_ is what lets transferProgress print. Resetting the meter keeps the previous
// file's speed out of this one, and clearing lastShown_ lets the first figures appear without
// waiting out the interval.
void ConsoleView::downloadStarted(const QString& entry, int number, int count) {
    file_ = entry;
    meter_.reset();
    lastShown_ = {};
    json({{"event", "fileStart"}, {"file", entry}, {"number", number}, {"count", count}});
}

void ConsoleView::transferProgress(std::uint64_t received, std::uint64_t total) {
    const auto now = std::chrono::steady_clock::now();
    // Measured before the early returns, so the speed also covers calls that print nothing.
    meter_.add(received, now);
    if (settings_.quiet || file_.isEmpty()) {
        return;
    }
    // A terminal redraws ten times a second; a pipe or a JSON reader gets a
    // line every half second or so.
    const auto every = settings_.form == Form::Terminal ? 100ms : 500ms;
    // A total of 0 means the size is unknown, so such a transfer never counts as complete here.
    const bool complete = total > 0 && received >= total;
    // The last figures get past the interval. On a terminal, 60 ms after the previous redraw, 40
    // of 100 bytes is skipped but 100 of 100 is shown.
    if (received == 0 || (now - lastShown_ < every && !complete)) {
        return;
    }
    lastShown_ = now;
    const QString figures = formatByteLine(received, total, meter_.bytesPerSecond());
    switch (settings_.form) {
    case Form::Terminal:
        // Back to the line's start, the new text, the rest of the old erased.
        std::fprintf(out_, "\r%s  %s\033[K", qUtf8Printable(file_), qUtf8Printable(figures));
        flushOut();
        // The text has no line end yet; this makes the next line(), note() or prompt supply one
        // first.
        progressLineOpen_ = true;
        break;
    case Form::Plain:
        line(file_ + QStringLiteral("  ") + figures);
        break;
    case Form::Json: {
        // Byte counts go out as doubles, exact up to 2^53.
        QJsonObject object{{"event", "progress"},
                           {"file", file_},
                           {"received", static_cast<double>(received)}};
        // An unknown total is sent as null so that the key is there each time; bytesPerSecond is
        // left out while the meter has no speed.
        object.insert("total", total > 0 ? QJsonValue(static_cast<double>(total)) : QJsonValue());
        if (const auto speed = meter_.bytesPerSecond()) {
            object.insert("bytesPerSecond", std::round(*speed));
        }
        json(object);
        break;
    }
    }
}

// Clearing file_ silences progress calls that arrive before the next downloadStarted.
void ConsoleView::downloadFinished(const QString& entry, std::uint64_t bytes) {
    file_.clear();
    json({{"event", "fileDone"}, {"file", entry}, {"bytes", static_cast<double>(bytes)}});
    line(runtext::format(kConsoleDownloaded, {entry, formatBytes(bytes)}));
}

void ConsoleView::deltaStarted(const QString& entry, const QString& delta, std::uint64_t bytes) {
    json({{"event", "delta"}, {"file", entry}, {"delta", delta}, {"bytes", static_cast<double>(bytes)}});
    line(runtext::format(kConsoleByDelta, {entry, delta, formatBytes(bytes)}));
}

void ConsoleView::deltaFallback(const QString& entry, const QString& why) {
    json({{"event", "deltaFallback"}, {"file", entry}, {"reason", why}});
    line(runtext::format(runtext::kDeltaFallback, {entry, why}));
}

void ConsoleView::extractionStarted(const QString& entry) {
    json({{"event", "extraction"}, {"file", entry}});
    line(runtext::format(kConsoleExtracting, {entry}));
}

void ConsoleView::commitStarted() {
    // Leaves committing_ false, so a run that only records its version is not reported as updated.
    if (nothingToDo_) {
        return;
    }
    committing_ = true;
    json({{"event", "commit"}});
    line(kConsoleCommitting);
}

// "updated" needs both success and a commit: exit code 0 after commitStarted gives true, exit code
// 0 with nothing to do gives false, and exit code 1 during the commit gives false.
void ConsoleView::finished(int exitCode, const QString& version) {
    json({{"event", "done"},
          {"exitCode", exitCode},
          {"version", version},
          {"updated", exitCode == 0 && committing_}});
}

void ConsoleView::listFiles(const QStringList& files) {
    line(kConsoleFilesToDownload);
    for (const QString& file : files) {
        line(QStringLiteral("  ") + file);
    }
}

bool ConsoleView::retryAfterClosing(const QStringList& /*programs*/, const QString& /*question*/) {
    return false;
}

bool ConsoleView::errorLogNotWritten(const QString& path, const QString& reason) {
    note(runtext::format(kConsoleLogNotWritten, {shownPath(path), reason}));
    return true;
}

// With JSON output the failure appears twice: as an event on the output stream and as text on the
// error stream.
void ConsoleView::showFailure(const Failure& failure) {
    const QString& text = failure.text;
    QJsonObject event{{"event", "error"},
                      {"kind", failureKindName(failure.kind)},
                      {"message", asLines(text)}};
    // Address, reason and programs are added only when known, so a reader must expect the keys to
    // be absent.
    if (!failure.address.isEmpty()) {
        event.insert("address", failure.address);
    }
    if (!failure.reason.isEmpty()) {
        event.insert("reason", failure.reason);
    }
    if (!failure.programs.isEmpty()) {
        event.insert("programs", QJsonArray::fromStringList(failure.programs));
    }
    json(event);
    // The box's text names neither the address nor, for a download, the
    // reason: a person at a console gets them on the next line.
    QString shown = text;
    // Skipped when the text already names the address, so that it is not printed twice.
    if (!failure.address.isEmpty() && !text.contains(failure.address)) {
        shown += u'\n' + runtext::format(kConsoleFailureDetail,
                                         {failure.address, failure.reason.isEmpty() ? QStringLiteral("-")
                                                                                    : failure.reason});
    }
    note(shown);
}

bool ConsoleView::confirmUpdate(const QStringList& downloads) {
    // Without a terminal this agrees, whereas askYesNo refuses. The front end must therefore have
    // turned away an unattended run without --yes before starting it.
    if (settings_.yes || !settings_.canAsk) {
        return true;  // --yes, or no terminal: the front end decided before the run
    }
    // The list passes through line() and follows its filter; the prompt below is written in every
    // form.
    listFiles(downloads);
    endProgressLine();
    std::fprintf(err_, "%s", qUtf8Printable(kConsoleConfirmUpdate));
    std::fflush(err_);
    const std::optional<QByteArray> answer = terminal::readAnswerLine();
    if (saidYes(answer)) {
        return true;
    }
    if (!answer) {
        std::fputs("\n", err_);  // end of input: the prompt's line ends here
    }
    // Lets the front end tell a refusal from a failure through declined(). End of input or an
    // interrupt at the prompt counts as a refusal too.
    declined_ = true;
    note(kConsoleNotConfirmed);
    return false;
}

// Checks neither quiet nor the form, so errors and the refusal message are printed in every mode.
void ConsoleView::note(const QString& text) {
    if (out_ != err_ && settings_.form == Form::Terminal) {
        // A progress line on the terminal would carry the error's first
        // line; finish it first.
        endProgressLine();
        // The two streams are buffered separately; without this the error could appear ahead of
        // the line end just written.
        std::fflush(out_);
    }
    std::fprintf(err_, "%s\n", qUtf8Printable(asLines(text)));
    std::fflush(err_);
}

int ConsoleView::messageBox(const QString& text, const QString&, int flags) {
    // Flags are compared as whole values, so a combination of them falls through to the plain text
    // at the end.
    if (flags == kBoxQuestion) {
        return askYesNo(text) ? kAnswerYes : kAnswerNo;
    }
    if (flags == kBoxError) {
        showFailure({FailureKind::Internal, text});
        return kAnswerOk;
    }
    // Matched by content, so the run must pass kSuccess unchanged for the box to be dropped.
    if (nothingToDo_ && text == runtext::kSuccess) {
        return kAnswerOk;  // the up-to-date note has said it all
    }
    line(asLines(text));
    return kAnswerOk;
}

bool ConsoleView::askYesNo(const QString& question) {
    // Tested before canAsk so that --yes also answers when no terminal is there.
    if (settings_.yes) {
        return true;
    }
    if (!settings_.canAsk) {
        return false;
    }
    endProgressLine();
    std::fprintf(err_, "%s%s", qUtf8Printable(asLines(question)),
                 qUtf8Printable(kConsoleYesNo));
    std::fflush(err_);
    const std::optional<QByteArray> answer = terminal::readAnswerLine();
    // The answer is UTF-8, so it can be compared with the literal's bytes. Only this prompt takes
    // the Chinese word; confirmUpdate accepts just y or yes.
    return saidYes(answer) || (answer && answer->trimmed() == "是");
}

// The default text is not offered, and end of input returns an empty string just as a cancelled
// box does.
QString ConsoleView::inputBox(const QString& caption, const QString& prompt,
                              const QString& defaultText) {
    Q_UNUSED(defaultText);
    if (!settings_.canAsk) {
        return {};  // as a cancelled box
    }
    endProgressLine();
    std::fprintf(err_, "%s - %s: ", qUtf8Printable(caption), qUtf8Printable(prompt));
    std::fflush(err_);
    // Declared outside the block so that it survives echoOff, whose destructor turns the echo back
    // on as soon as the line is read.
    std::optional<QByteArray> answer;
    {
        // The one question the run asks is the FTP password.
        const terminal::EchoOff echoOff;
        answer = terminal::readAnswerLine();
    }
    // With the echo off, the person's Enter did not move the cursor, so the line is ended here.
    std::fputs("\n", err_);
    return answer ? QString::fromUtf8(*answer) : QString();
}

}  // namespace norvex::console
