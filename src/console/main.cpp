// norvex-update: the updater without a window, for administrators and
// deployment tools. The same run as the window's upgrade button, on Qt Core
// alone, so it needs no display.

#include "console/ConsoleOptions.h"
#include "console/ConsoleTexts.h"
#include "console/ConsoleView.h"
#include "console/Terminal.h"
#include "platform/text/Diagnostics.h"
#include "platform/text/Errors.h"
#include "platform/files/PathRules.h"
#include "platform/system/ProgramStart.h"
#include "platform/files/Rights.h"
#include "platform/files/SystemCalls.h"
#include "update/DefaultErrorDisplay.h"
#include "update/FailureKinds.h"
#include "update/InstallFolder.h"
#include "update/Installation.h"
#include "update/OpenInstallation.h"
#include "update/ReleaseKeys.h"
#include "update/RunTexts.h"
#include "update/Transfers.h"
#include "update/UpdateRun.h"
#include "version/CompareVerStr.h"
#include "version/IniFile.h"
#include "version/VersionFiles.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>

namespace norvex::console {
namespace {

// An error of the console's own, with its kind for the scripts.
void fail(ConsoleView& view, FailureKind kind, const QString& text) {
    view.showFailure({kind, text});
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

// Why the installation could not be opened, in the console's words; the
// exit code.
int refuseOpening(ConsoleView& view, const OpenFailure& failure, const QString& folder) {
    switch (failure.step) {
    case OpenStep::FolderMissing:
        return refuse(view, failure.kind, runtext::format(kConsoleNoInstallFolder, {shownPath(folder)}));
    case OpenStep::NotAnInstallation:
        return refuse(view, failure.kind, runtext::format(kConsoleNotAnInstallation, {shownPath(folder)}));
    case OpenStep::Unconfirmed:
        view.note(kConsoleNeedsYes);
        view.finished(kExitNotConfirmed, {});
        return kExitNotConfirmed;
    case OpenStep::Busy:
        return refuse(view, failure.kind, failure.text, kExitBusy);
    case OpenStep::Refused:
    case OpenStep::NotWritable:
    case OpenStep::LockFailed:
    case OpenStep::RecoveryFailed:
        break;
    }
    return refuse(view, failure.kind, failure.text);
}

int run(const Options& options) {
    const QString folder = installFolderFrom(options);
    ConsoleView view({.form = formFor(options),
                      .quiet = options.quiet,
                      .yes = options.yes,
                      .canAsk = terminal::isTerminal(terminal::Stream::Input),
                      .outputGone = &interrupted});
    OpenResult open = openInstallation({
        .folder = folder,
        .mustBeInstallation = true,
        .confirmed = options.yes || terminal::isTerminal(terminal::Stream::Input),
        .checkOnly = options.check,
    });
    if (!open.opened) {
        return refuseOpening(view, *open.failure, folder);
    }
    const Installation& installation = open.opened->installation();
    view.started(installation.folder, installation.localVersion, options.check);
    Transfers& transfers = open.opened->transfers(view, interrupted, options.timeout);
    UpdateRun updateRun(installation, view, transfers, interrupted, builtInReleaseKeys());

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
