#pragma once

#include "update/ByteProgress.h"
#include "update/UpdateView.h"

#include <QJsonObject>
#include <QString>

#include <atomic>

#include <chrono>
#include <cstdio>
#include <optional>

namespace norvex::console {

// The update run on a text console. Three forms of output on standard
// output: a terminal gets lines and one progress line redrawn in place at
// most ten times a second; a pipe gets one plain line per event; --json gets
// one JSON object per line per event. Errors go to standard error in every
// form, in the words of the window's boxes. Questions are asked on the
// terminal, or answered by --yes.
class ConsoleView : public UpdateView {
public:
    enum class Form { Terminal, Plain, Json };

    struct Settings {
        Form form = Form::Plain;
        bool quiet = false;        // errors only
        bool yes = false;          // every question answered Yes
        bool canAsk = false;       // standard input is a terminal
        // Set when standard output can no longer be written (the reader of
        // a pipe went away, as `| head` does): the run is to stop as if
        // interrupted, since nobody reads what it says.
        std::atomic<bool>* outputGone = nullptr;
    };

    explicit ConsoleView(Settings settings, FILE* out = stdout, FILE* err = stderr);

    void showAction(const QString& text) override;
    void showNote(const QString& text) override;
    void setUpProgress(int maximum) override;
    void stepProgress() override;
    void resetProgress() override;
    void manifestArrived(const ManifestResult& manifest, const QString& localVersion,
                         const QStringList& downloads) override;
    void downloadStarted(const QString& entry, int number, int count) override;
    void transferProgress(std::uint64_t received, std::uint64_t total) override;
    void downloadFinished(const QString& entry, std::uint64_t bytes) override;
    void deltaStarted(const QString& entry, const QString& delta, std::uint64_t bytes) override;
    void deltaFallback(const QString& entry, const QString& why) override;
    void extractionStarted(const QString& entry) override;
    void commitStarted() override;

    bool confirmUpdate(const QStringList& downloads) override;
    // An error, shown as the window's error box would show it, and as an
    // event with its kind, address and reason.
    void showFailure(const Failure& failure) override;
    // Never waits for programs to be closed: the run ends as busy and names
    // them, for whoever runs it to close them and run it again.
    bool retryAfterClosing(const QStringList& programs, const QString& question) override;
    // Said on the error stream; the run goes on.
    bool errorLogNotWritten(const QString& path, const QString& reason) override;

    int messageBox(const QString& text, const QString& caption, int flags) override;
    QString inputBox(const QString& caption, const QString& prompt,
                     const QString& defaultText) override;
    void setBusyCursor(bool busy) override;

    // The events a front end adds around the run.
    void started(const QString& installFolder, const QString& localVersion, bool check);
    void checked(const ManifestResult& manifest, const QString& localVersion, bool newer);
    // The last event: the exit code and the version the installation has.
    void finished(int exitCode, const QString& version);
    // Whether the person answered no to confirmUpdate: nothing was done.
    bool declined() const { return declined_; }
    // A plain message to standard error (not a box).
    void note(const QString& text);

private:
    void line(const QString& text);
    void json(QJsonObject object);
    void endProgressLine();
    bool askYesNo(const QString& question);
    void listFiles(const QStringList& files);

    Settings settings_;
    void flushOut();
    FILE* out_;
    FILE* err_;
    QString file_;  // the download under way
    RateMeter meter_;
    std::chrono::steady_clock::time_point lastShown_{};
    bool progressLineOpen_ = false;
    bool declined_ = false;
    bool nothingToDo_ = false;  // the manifest offers nothing newer
    bool committing_ = false;   // the files are being installed
};

}  // namespace norvex::console
