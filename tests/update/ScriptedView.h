#pragma once

#include "support/ScriptedUserInterface.h"
#include "update/UpdateView.h"

#include <QStringList>

#include <functional>
#include <mutex>
#include <vector>

namespace norvex::test {

// An UpdateView that remembers everything a run showed, in order, as lines
// ("action: ...", "progress 1/10", "download 1/2 a.zip", ...), and answers
// boxes from a ScriptedUserInterface.
class ScriptedView : public UpdateView {
public:
    ScriptedUserInterface ui;
    // Called after a download has arrived (a test's chance to interrupt).
    std::function<void(const QString& entry)> onDownloadFinished;
    // Called with the bytes of the download under way.
    std::function<void(std::uint64_t received, std::uint64_t total)> onTransferProgress;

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
    void extractionStarted(const QString& entry) override;
    void commitStarted() override;

    int messageBox(const QString& text, const QString& caption, int flags) override;
    QString inputBox(const QString& caption, const QString& prompt,
                     const QString& defaultText) override;
    void setBusyCursor(bool busy) override;

    QStringList events() const;
    // The step progress's positions after each change.
    std::vector<int> positions() const;
    int transferProgressCalls() const;

private:
    void record(const QString& line);

    mutable std::mutex mutex_;
    QStringList events_;
    std::vector<int> positions_;
    int maximum_ = 0;
    int position_ = 0;
    int transferCalls_ = 0;
};

}  // namespace norvex::test
