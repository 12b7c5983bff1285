#pragma once

#include "platform/files/Files.h"
#include "app/Elevation.h"
#include "app/RunWorker.h"
#include "platform/text/UserInterface.h"
#include "update/Installation.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace norvex {

class BevelPanel;
class OpenedInstallation;
struct OpenFailure;
class UpdateRun;
class WidgetUserInterface;
class WindowView;

// How the window was started: by the person, or again through pkexec for
// an installation folder it could not write (see Elevation).
struct WindowStart {
    QString installFolder;  // empty: the folder above the updater's own
    bool elevated = false;  // started through pkexec: the one who asked starts the product
};

// The updater's one window. It owns the state of the installation being
// updated and runs the window's events (creation, showing, closing,
// destruction). The update run behind the two buttons is added on top of it.
class TfrmUpdateMain : public QWidget {
public:
    // What happens to the window once FormClose has run.
    enum class CloseAction { None, Hide, Free, Minimize };

    static inline const QString kCaption = QStringLiteral("Norvex造价软件平台智能升级");
    // The buttons stand this far left and right of the bottom panel's middle.
    static constexpr int kButtonOffset = 25;

    // updaterExePath: the updater's own executable, from which the
    // installation folder is derived. ui: what boxes go through; the window's
    // own Qt boxes when null (tests pass a scripted one). Runs FormCreate.
    explicit TfrmUpdateMain(const QString& updaterExePath = QCoreApplication::applicationFilePath(),
                            UserInterface* ui = nullptr, QWidget* parent = nullptr,
                            WindowStart start = {});
    ~TfrmUpdateMain() override;

    TfrmUpdateMain(const TfrmUpdateMain&) = delete;
    TfrmUpdateMain& operator=(const TfrmUpdateMain&) = delete;

    // Every box the window and the operations it runs raise goes through this.
    UserInterface& userInterface() { return *ui_; }

    // Runs an event handler of this window inside the default error display:
    // nothing it throws reaches Qt's event loop, and the window stays open.
    // Connect every handler through this.
    void runHandler(const std::function<void()>& handler);

    // Appends a line to the installation's error log (see ErrorLog).
    void WriteErrLog(const QString& ErrStr);

    // The window's events. They are bound to the window and run by it; they
    // are public so that the later operations and tests see one window.
    void FormCreate();
    void FormShow();
    void FormClose(CloseAction& Action);
    void FormDestroy();

    // The two buttons. btnOkClick starts an update run on a worker thread and
    // returns; the window stays responsive until the run has ended, restored
    // the window and, after a complete run, closed it. btnCancelClick asks
    // whether to exit, or during a run whether to interrupt it.
    void btnOkClick();
    void btnCancelClick();

    // Whether an update run is under way (btnOk is disabled for its length).
    bool isRunning() const { return worker_.isRunning(); }

    // What an update run shows, on the window's thread (WindowView carries
    // the run's calls here): the action, the version note, the step
    // progress (a range of 0 to maximum standing at its first step, one
    // step more, back to 0) and the byte line.
    void showAction(const QString& text);
    void showNote(const QString& text);
    void setUpProgress(int maximum);
    void stepProgress();
    void resetProgress();
    void showBytes(const QString& text);

    // Components, in the order they are declared in the layout.
    BevelPanel* pnlNote = nullptr;
    QLabel* lblTotal = nullptr;
    QProgressBar* PB_Whole = nullptr;
    BevelPanel* pnlDown = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
    QLabel* lblAction = nullptr;
    // Our own addition, in the free space under the progress bar: the bytes,
    // speed and time left of the download under way; blank otherwise.
    QLabel* lblBytes = nullptr;

private:
    // The installation as FormCreate read it; each run gets a copy. The
    // fields below are views of it.
    Installation installation_;

public:
    // The window's state, shared by every operation of the updater.
    const QString& strSysPath = installation_.folder;  // ends in "/"
    const QString& strVerfile = installation_.versionFile;  // also the manifest's name
    const QString& strProductName = installation_.productName;
    const QString& strSoftWareTag = installation_.softwareTag;  // its folder on the server
    const QString& strMainExeFile = installation_.mainExe;      // relative to strSysPath
    const QString& LocalVerStr = installation_.localVersion;
    const QString& MyURL = installation_.baseUrl;  // update base address, ends in "/"
    QString FstrUpdateFullPath;  // the updater's own folder, ends in "/"
    // Set when the user confirmed an interrupt; read by the transfer, which
    // may run on another thread than the button that sets it.
    std::atomic<bool> AbortTransfer{false};
    QString NetVerStr;
    qint32 nDownFileCount = 0;   // always DownFileList.size()
    QStringList NetFileList;
    QStringList DownFileList;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void createControls();
    void createActionLabels();
    void alignBottomPanel();
    void askToInterrupt();
    void offerElevation(const QString& why);
    void elevationEnded(int exitCode);
    void finishRun();
    std::optional<OpenFailure> open();
    void tellOpenFailure(const OpenFailure& failure);
    void takeManifest(const UpdateRun& run);

    QString updaterExePath_;
    WindowStart start_;
    Elevation elevation_;
    std::unique_ptr<WidgetUserInterface> ownUi_;
    UserInterface* ui_;
    bool closed_ = false;
    // Why this window must not touch its installation (with more rights than
    // the person's, see whyRefusedWithMoreRights); said at the upgrade button.
    QString refusal_;
    bool isOwnInstallation() const;

    std::unique_ptr<WindowView> view_;
    // The installation held by its lock and put right after a killed
    // update, from the window's start (or the first upgrade button that
    // could) to its end; nothing is applied without it. Its transfers (the
    // HTTP connection and its cookies) last from the first run on.
    std::unique_ptr<OpenedInstallation> opened_;
    // The run under way; the window reads what it found once it has ended.
    RunWorker worker_{*this, [this] { finishRun(); }};
};

}  // namespace norvex
