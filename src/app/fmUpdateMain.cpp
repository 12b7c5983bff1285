#include "app/fmUpdateMain.h"

#include "app/BevelPanel.h"
#include "update/DefaultErrorDisplay.h"
#include "update/ErrorLog.h"
#include "update/InstallFolder.h"
#include "update/OpenInstallation.h"
#include "update/RunTexts.h"
#include "app/WidgetUserInterface.h"
#include "app/WindowView.h"
#include "app/ShellOpen.h"
#include "platform/text/Errors.h"
#include "platform/files/PathRules.h"
#include "platform/files/Rights.h"
#include "update/ReleaseKeys.h"
#include "update/Transfers.h"
#include "update/UpdateRun.h"
#include "version/VersionFiles.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QShowEvent>

namespace norvex {

namespace {

const QString kWelcomePrefix = QStringLiteral("欢迎使用");
const QString kWelcomeSuffix = QStringLiteral("智能升级");

}  // namespace

TfrmUpdateMain::TfrmUpdateMain(const QString& updaterExePath, UserInterface* ui, QWidget* parent,
                               WindowStart start)
    : QWidget(parent), updaterExePath_(updaterExePath), start_(std::move(start)) {
    if (ui == nullptr) {
        ownUi_ = std::make_unique<WidgetUserInterface>(this);
        ui = ownUi_.get();
    }
    ui_ = ui;
    view_ = std::make_unique<WindowView>(*this, *ui_);
    createControls();
    runHandler([this] { FormCreate(); });
}

TfrmUpdateMain::~TfrmUpdateMain() {
    if (isRunning()) {
        // Only an application that is being shut down destroys the window
        // during a run. Stop the transfer and let the run end; its calls into
        // the window need the event loop, so keep it turning meanwhile.
        // Nobody answers a box any more, and the extraction stops between
        // entries; the all-or-nothing apply leaves the installation as it was.
        AbortTransfer = true;
        closed_ = true;
        if (ownUi_) {
            ownUi_->closeEverything();
        }
        worker_.waitTurningEvents();
        worker_.takeEnded();
    }
    runHandler([this] { FormDestroy(); });
}

void TfrmUpdateMain::runHandler(const std::function<void()>& handler) {
    runGuarded(*ui_, handler);
}

void TfrmUpdateMain::WriteErrLog(const QString& ErrStr) {
    ErrorLog(strSysPath).WriteErrLog(ErrStr);
}

void TfrmUpdateMain::FormCreate() {
    NetFileList.clear();
    DownFileList.clear();
    NetVerStr = verfile::kInitialNetVer;
    FstrUpdateFullPath = folderOfPath(updaterExePath_);
    installation_.folder = start_.installFolder.isEmpty() ? installFolderOf(FstrUpdateFullPath)
                                                          : start_.installFolder;
    if (!installation_.folder.endsWith(u'/')) {
        installation_.folder += u'/';
    }
    // With more rights than the person's, nothing of a folder that another
    // account could change is read, locked or recovered; the elevated
    // window works on its own installation and no other. Said at the
    // upgrade button.
    if (start_.elevated && !isOwnInstallation()) {
        refusal_ = runtext::format(
            runtext::kElevatedOtherFolder,
            {shownPath(installFolderOf(FstrUpdateFullPath)), shownPath(installation_.folder)});
        return;
    }
    // Another updater at work on this installation: leave its work alone,
    // and show the installation as it stands. The upgrade button opens it
    // again, and says what stands in the way.
    if (const std::optional<OpenFailure> failure = open()) {
        if (failure->step == OpenStep::Refused) {
            refusal_ = failure->text;
            return;
        }
        if (failure->step == OpenStep::RecoveryFailed) {
            ui_->messageBox(failure->text, kBoxCaption, kBoxError);
        }
        installation_ = *failure->installation;
    }

    const int half = pnlDown->width() / 2;
    btnOk->move(half - kButtonOffset - btnOk->width(), btnOk->y());
    btnCancel->move(half + kButtonOffset, btnCancel->y());
}

// Opens the installation and holds it: nothing when it is held and put
// right, else why not, for the caller to tell.
std::optional<OpenFailure> TfrmUpdateMain::open() {
    OpenResult open = openInstallation({.folder = strSysPath});
    if (!open.opened) {
        return std::move(open.failure);
    }
    opened_ = std::move(open.opened);
    installation_ = opened_->installation();
    return std::nullopt;
}

// Why the upgrade button could not open the installation, told as the
// person needs it: the elevation offered where that helps.
void TfrmUpdateMain::tellOpenFailure(const OpenFailure& failure) {
    switch (failure.step) {
    case OpenStep::NotWritable:
        offerElevation(failure.text);
        break;
    case OpenStep::LockFailed:
        std::rethrow_exception(failure.error);
    default:
        ui_->messageBox(failure.text, kBoxCaption, kBoxError);
        break;
    }
}

void TfrmUpdateMain::showAction(const QString& text) {
    lblAction->setText(text);
    lblAction->repaint();
}

void TfrmUpdateMain::showNote(const QString& text) {
    pnlNote->setText(text);
    pnlNote->repaint();
}

void TfrmUpdateMain::setUpProgress(int maximum) {
    PB_Whole->setMaximum(maximum);
    PB_Whole->setMinimum(0);
    PB_Whole->setValue(1);  // the first step
    repaint();
}

void TfrmUpdateMain::stepProgress() {
    PB_Whole->setValue(PB_Whole->value() + 1);
}

void TfrmUpdateMain::resetProgress() {
    PB_Whole->setValue(0);
}

void TfrmUpdateMain::showBytes(const QString& text) {
    lblBytes->setText(text);
}

void TfrmUpdateMain::FormShow() {
    pnlNote->setText(kWelcomePrefix + strProductName + kWelcomeSuffix);
}

void TfrmUpdateMain::FormClose(CloseAction& Action) {
    Action = CloseAction::Free;
    if (!start_.elevated && !rights::runsElevated() && refusal_.isEmpty()) {
        // Never as the administrator: the window that asked for one starts it.
        shellOpen(strSysPath + strMainExeFile, strSysPath);
    }
}

void TfrmUpdateMain::FormDestroy() {
    NetFileList.clear();
    DownFileList.clear();
}

void TfrmUpdateMain::btnOkClick() {
    if (isRunning() || elevation_.running()) {
        return;
    }
    if (!refusal_.isEmpty()) {
        ui_->messageBox(refusal_, kBoxCaption, kBoxError);
        return;
    }
    // Before anything is fetched: a folder the updater may not write is said
    // once, with what to do, instead of three boxes about files; nothing is
    // applied over an installation left half updated.
    if (!opened_) {
        if (const std::optional<OpenFailure> failure = open()) {
            tellOpenFailure(*failure);
            return;
        }
    } else if (const std::optional<NotWritable> notWritable = whyNotWritable(strSysPath)) {
        offerElevation(notWritable->text);
        return;
    }
    Transfers& transfers = opened_->transfers(*view_, AbortTransfer);
    btnOk->setEnabled(false);
    btnCancel->setText(runtext::kAbortCaption);
    // An interrupt belongs to the run it was asked for.
    AbortTransfer = false;
    worker_.start(std::make_unique<UpdateRun>(installation_, *view_, transfers, AbortTransfer,
                                              builtInReleaseKeys(), DownFileList));
}

// The fields that outlive a run: the published version, the listed files,
// and the archives to download, which grow with every run of the window.
void TfrmUpdateMain::takeManifest(const UpdateRun& run) {
    if (!run.manifest()) {
        return;
    }
    NetVerStr = run.manifest()->NetVerStr;
    NetFileList = run.manifest()->NetFileList;
    DownFileList = run.downloads();
    nDownFileCount = static_cast<qint32>(DownFileList.size());
}

void TfrmUpdateMain::finishRun() {
    std::optional<RunWorker::Ended> ended = worker_.takeEnded();
    if (!ended) {
        return;  // already taken by the destructor
    }
    takeManifest(*ended->run);
    btnOk->setEnabled(true);
    if (closed_) {
        return;
    }
    if (ended->error) {
        runHandler([&] { std::rethrow_exception(ended->error); });
    }
    if (ended->completed) {
        close();
    }
}

void TfrmUpdateMain::btnCancelClick() {
    if (!btnOk->isEnabled()) {
        askToInterrupt();
        return;
    }
    if (ui_->messageBox(runtext::kExitQuestion, kBoxCaption, kBoxQuestion) == kAnswerYes) {
        close();
    }
}

// Where the system can (polkit's pkexec, Windows' consent prompt), the
// window offers to start again with the owner's rights, and waits for that
// window to end before it starts the product, as the person.
bool TfrmUpdateMain::isOwnInstallation() const {
    return isSameFolder(installation_.folder, installFolderOf(FstrUpdateFullPath));
}

// Elevation is offered for the window's own installation only: a folder
// someone else names (--install-dir) is theirs to update with their rights.
void TfrmUpdateMain::offerElevation(const QString& why) {
    if (!Elevation::available() || start_.elevated || !isOwnInstallation()) {
        ui_->messageBox(why, kBoxCaption, kBoxError);
        return;
    }
    if (ui_->messageBox(why + QStringLiteral("\r\r") + runtext::kOfferElevation, kBoxCaption,
                        kBoxQuestion) != kAnswerYes) {
        return;
    }
    opened_.reset();  // the elevated window takes the lock
    btnOk->setEnabled(false);
    btnCancel->setEnabled(false);
    lblAction->setText(runtext::kElevatedRunning);
    elevation_.start(updaterExePath_, strSysPath,
                     [this](int exitCode) { runHandler([&] { elevationEnded(exitCode); }); });
}

void TfrmUpdateMain::elevationEnded(int exitCode) {
    lblAction->clear();
    btnOk->setEnabled(true);
    btnCancel->setEnabled(true);
    if (exitCode == 0) {
        close();  // its work is done: the product starts as the person
        return;
    }
    ui_->messageBox(Elevation::failureText(exitCode), kBoxCaption, kBoxError);
}

void TfrmUpdateMain::askToInterrupt() {
    if (ui_->messageBox(runtext::kInterruptQuestion, kBoxCaption, kBoxQuestion) != kAnswerNo) {
        AbortTransfer = true;
    }
}

void TfrmUpdateMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window restored by the window system is shown again spontaneously;
    // FormShow is for the window becoming visible, not for that.
    if (!event->spontaneous()) {
        runHandler([this] { FormShow(); });
    }
}

void TfrmUpdateMain::closeEvent(QCloseEvent* event) {
    // The window is never shown again once closed, so whatever asks to close
    // it after that (a second request, the application shutting down) must
    // not start the product a second time.
    if (closed_) {
        event->accept();
        return;
    }
    // The elevated window is at work: this one closes (and starts the
    // product) when that one has ended.
    if (elevation_.running()) {
        event->ignore();
        return;
    }
    // Closing in the middle of a run would leave the installation half
    // updated: ask whether to interrupt instead, and stay open either way.
    if (isRunning()) {
        event->ignore();
        runHandler([this] { askToInterrupt(); });
        return;
    }
    CloseAction action = CloseAction::Hide;
    runHandler([&] { FormClose(action); });
    switch (action) {
    case CloseAction::None:
        event->ignore();
        break;
    case CloseAction::Minimize:
        event->ignore();
        showMinimized();
        break;
    case CloseAction::Hide:
    case CloseAction::Free:
        // The window is the application's last one: hiding it ends the
        // event loop, and main destroys it on the way out, so Free needs no
        // more than Hide here.
        closed_ = true;
        event->accept();
        break;
    }
}

void TfrmUpdateMain::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    alignBottomPanel();
}

}  // namespace norvex
