// norvex-update: the updater without a window, for administrators and
// deployment tools. The same run as the window's upgrade button, on Qt Core
// alone, so it needs no display.

#include "console/ConsoleOptions.h"
#include "console/ConsoleTexts.h"
#include "console/ConsoleView.h"
#include "console/Terminal.h"
#include "platform/Diagnostics.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/PathRules.h"
#include "platform/ProgramStart.h"
#include "platform/Rights.h"
#include "platform/SystemCalls.h"
#include "update/DefaultErrorDisplay.h"
#include "update/FailureKinds.h"
#include "update/InstallFolder.h"
#include "update/Installation.h"
#include "update/ReleaseKeys.h"
#include "update/RunTexts.h"
#include "update/Transfers.h"
#include "update/UpdateRun.h"
#include "version/CompareVerStr.h"
#include "version/IniFile.h"
#include "version/VersionFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>

namespace norvex::console {
namespace {

// An error of the console's own, with its kind for the scripts.
void fail(ConsoleView& view, FailureKind kind, const QString& text) {
    view.error({kind, text});
}

// The same before the run began: the error, then the end, with code.
int refuse(ConsoleView& view, FailureKind kind, const QString& text, int code = kExitFailure) {
    fail(view, kind, text);
    view.finished(code, {});
    return code;
}

// Set by an interrupt (see terminal::catchInterrupts), read by the transfers
// every 50 ms.
std::atomic<bool> interrupted{false};

QString installFolderFrom(const Options& options) {
    if (options.installDir.isEmpty()) {
        return installFolderOf(folderOfPath(QCoreApplication::applicationFilePath()));
    }
    QString folder = QFileInfo(options.installDir).absoluteFilePath();
    if (!folder.endsWith(u'/')) {
        folder += u'/';
    }
    return folder;
}

ConsoleView::Form formFor(const Options& options) {
    if (options.json) {
        return ConsoleView::Form::Json;
    }
    return terminal::isTerminal(terminal::Stream::Output) ? ConsoleView::Form::Terminal
                                                          : ConsoleView::Form::Plain;
}

QString recordedVersion(const Installation& installation) {
    return IniFile(installation.folder + installation.versionFile)
        .readString(verfile::kVerInfoSection, verfile::kVerKey, installation.localVersion);
}

int check(UpdateRun& run, ConsoleView& view, const Installation& installation) {
    const std::optional<ManifestResult> manifest = run.fetchManifest();
    if (!manifest) {
        return kExitFailure;
    }
    const bool newer = CompareVerStr(installation.localVersion, manifest->NetVerStr) < 0;
    view.checked(*manifest, installation.localVersion, newer);
    return newer ? kExitUpdateAvailable : kExitSuccess;
}

int update(UpdateRun& run, ConsoleView& view) {
    try {
        if (run.execute() == UpdateRun::Outcome::Completed) {
            return kExitSuccess;
        }
        if (view.declined()) {
            return kExitNotConfirmed;
        }
    } catch (const SilentAbort&) {
        // The run ends this way after it has told the person why (a transfer
        // that could not go on, an interrupt during the transfer), or, after
        // an FTP interrupt, with nothing to add: the exit code says it.
    } catch (const std::exception&) {
        fail(view, failureKindOf(std::current_exception()),
             errorDisplayText(describe(std::current_exception())));
    }
    return interrupted ? kExitInterrupted : kExitFailure;
}

// Takes the installation's lock and undoes what a killed update left.
// Nothing when that succeeded; otherwise the exit code, already told.
std::optional<int> holdAndRecover(const QString& folder, ConsoleView& view,
                                  std::optional<files::FolderLock>& lock) {
    // One updater at a time: the lock is held from here to the end, the
    // recovery and a --check included, and a second updater changes nothing.
    try {
        lock = files::FolderLock::tryTake(folder);
    } catch (const Error& e) {
        return refuse(view, failureKindOf(std::current_exception()), e.message());
    }
    if (!lock) {
        return refuse(view, FailureKind::Busy, runtext::kInstallationBusy, kExitBusy);
    }

    // An update killed half-way is undone before anything is read.
    try {
        recoverInterruptedUpdate(folder);
    } catch (const Error& e) {
        return refuse(view, failureKindOf(std::current_exception()),
                      runtext::kRecoveryFailed + QStringLiteral("\r\r") + e.message());
    }
    return std::nullopt;
}

int run(const Options& options) {
    const QString folder = installFolderFrom(options);
    ConsoleView view({.form = formFor(options),
                      .quiet = options.quiet,
                      .yes = options.yes,
                      .canAsk = terminal::isTerminal(terminal::Stream::Input),
                      .outputGone = &interrupted});
    if (!QFileInfo(folder).isDir()) {
        return refuse(view, FailureKind::Disk, runtext::format(kConsoleNoInstallFolder, {shownPath(folder)}));
    }
    // As root (or through sudo, pkexec): only where no other account can
    // change anything, and before anything is read or written there.
    if (const std::optional<QString> refused = whyRefusedWithMoreRights(folder)) {
        return refuse(view, FailureKind::Permission, *refused);
    }
    // Nothing is written into a folder that is no installation (the updater's
    // own, say): not even the error log.
    if (!QFileInfo(folder + verfile::kFileName).isFile()) {
        return refuse(view, FailureKind::Disk,
                      runtext::format(kConsoleNotAnInstallation, {shownPath(folder)}));
    }
    if (!options.check && !options.yes && !terminal::isTerminal(terminal::Stream::Input)) {
        view.note(kConsoleNeedsYes);
        view.finished(kExitNotConfirmed, {});
        return kExitNotConfirmed;
    }
    // A check by an account that may not write the installation (monitoring
    // an installation root owns, say) writes nothing there: no lock, no
    // recovery, the manifest fetched into a folder of its own, no error log.
    // An update may not go on.
    const std::optional<NotWritable> notWritable = whyNotWritable(folder);
    if (notWritable && !options.check) {
        return refuse(view, notWritable->kind, notWritable->text);
    }
    std::optional<files::FolderLock> lock;
    if (!notWritable) {
        if (const std::optional<int> refused = holdAndRecover(folder, view, lock)) {
            return *refused;
        }
    }

    Installation installation = readInstallation(folder);
    QTemporaryDir ownWorkFolder;
    if (notWritable) {
        if (!ownWorkFolder.isValid()) {
            return refuse(view, FailureKind::Disk, notWritable->text);
        }
        installation.workFolder = QDir(ownWorkFolder.path()).absolutePath() + u'/';
        installation.readOnly = true;
    }
    view.started(installation.folder, installation.localVersion, options.check);
    std::atomic<std::uint32_t> ftpSize{0};
    const std::unique_ptr<Transfers> transfers =
        makeTransfers(installation, view, interrupted, ftpSize, options.timeout);
    UpdateRun updateRun(installation, view, *transfers, interrupted, builtInReleaseKeys());

    int code = kExitFailure;
    try {
        code = options.check ? check(updateRun, view, installation) : update(updateRun, view);
    } catch (const Error& e) {
        // The error log itself could not be written, say.
        fail(view, failureKindOf(std::current_exception()), errorDisplayText(e.message()));
        code = interrupted ? kExitInterrupted : kExitFailure;
    }
    view.finished(code, recordedVersion(installation));

    if (options.launch && !options.check && (code == kExitSuccess || code == kExitFailure)) {
        // Never with more rights than the person's: the product is theirs to start.
        if (rights::runsElevated()) {
            view.note(kConsoleNoLaunchElevated);
        } else if (!startProgram(installation.mainExePath(), installation.folder)) {
            view.note(runtext::format(kConsoleLaunchFailed, {shownPath(installation.mainExePath())}));
        }
    }
    return code;
}

}  // namespace
}  // namespace norvex::console

int main(int argc, char** argv) {
    norvex::sys::useOwnFileModes();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("norvex-update"));
    // Before anything is printed: the help and the errors are Chinese too.
    const norvex::console::terminal::OutputSetup output;
    const norvex::console::Parsed parsed =
        norvex::console::parseCommandLine(QCoreApplication::arguments());
    if (!parsed.options) {
        return parsed.exitCode;
    }
    if (parsed.options->verbose) {
        norvex::showDiagnosticsOnStandardError();
    }
    norvex::console::terminal::catchInterrupts(norvex::console::interrupted);
    return norvex::console::run(*parsed.options);
}
