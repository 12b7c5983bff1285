#include "update/OpenInstallation.h"

#include "platform/text/Errors.h"
#include "update/ApplyJournal.h"
#include "update/FailureKinds.h"
#include "update/InstallFolder.h"
#include "update/RunTexts.h"
#include "update/UpdateRun.h"
#include "version/VersionFiles.h"

#include <QDir>
#include <QFileInfo>

namespace norvex {
namespace {

OpenResult failed(OpenFailure failure) {
    return {nullptr, std::move(failure)};
}

}  // namespace

Transfers& OpenedInstallation::transfers(UpdateView& view, const std::atomic<bool>& interrupt,
                                         std::chrono::milliseconds timeout) {
    if (!transfers_) {
        transfers_ = makeTransfers(installation_, view, interrupt, timeout);
    }
    return *transfers_;
}

OpenResult openInstallation(const OpenRequest& request) {
    const QString& folder = request.folder;
    if (request.mustBeInstallation && !QFileInfo(folder).isDir()) {
        return failed({OpenStep::FolderMissing, FailureKind::Disk, {}});
    }
    // As root (or through sudo, pkexec): only where no other account can
    // change anything, and before anything is read or written there.
    if (const std::optional<QString> refused = whyRefusedWithMoreRights(folder)) {
        return failed({OpenStep::Refused, FailureKind::Permission, *refused});
    }
    // Nothing is written into a folder that is no installation (the
    // updater's own, say): not even the error log. A commit cut short
    // between moving the version file aside and moving its new copy in
    // leaves an installation without one for a moment, with the journal
    // that puts it back: that folder is ours, and its recovery comes first.
    if (request.mustBeInstallation && !QFileInfo(folder + verfile::kFileName).isFile() &&
        !QFileInfo(folder + files::kWorkFolderName + u'/' + apply::kJournal).isFile()) {
        return failed({OpenStep::NotAnInstallation, FailureKind::Disk, {}});
    }
    if (!request.confirmed && !request.checkOnly) {
        return failed({OpenStep::Unconfirmed, FailureKind::Interrupted, {}});
    }

    auto opened = std::unique_ptr<OpenedInstallation>(new OpenedInstallation);
    const std::optional<NotWritable> notWritable = whyNotWritable(folder);
    if (notWritable && !request.checkOnly) {
        return failed({OpenStep::NotWritable, notWritable->kind, notWritable->text, {},
                       readInstallation(folder)});
    }
    if (!notWritable) {
        // One updater at a time: the lock is held for as long as the
        // installation is open, the recovery and a check included, and a
        // second updater changes nothing.
        try {
            opened->lock_ = files::FolderLock::tryTake(folder);
        } catch (const Error& e) {
            return failed({OpenStep::LockFailed, failureKindOf(std::current_exception()), e.message(),
                           std::current_exception(), readInstallation(folder)});
        }
        if (!opened->lock_) {
            return failed({OpenStep::Busy, FailureKind::Busy, runtext::kInstallationBusy, {},
                           readInstallation(folder)});
        }
        // An update killed half-way is undone before anything is read.
        try {
            recoverInterruptedUpdate(folder);
        } catch (const Error& e) {
            return failed({OpenStep::RecoveryFailed, failureKindOf(std::current_exception()),
                           runtext::kRecoveryFailed + QStringLiteral("\r\r") + e.message(), {},
                           readInstallation(folder)});
        }
    }

    if (request.mustBeInstallation && !QFileInfo(folder + verfile::kFileName).isFile()) {
        return failed({OpenStep::NotAnInstallation, FailureKind::Disk, {}});
    }
    opened->installation_ = readInstallation(folder);
    if (notWritable) {
        // A check by an account that may not write the installation.
        opened->ownWorkFolder_ = std::make_unique<QTemporaryDir>();
        if (!opened->ownWorkFolder_->isValid()) {
            return failed({OpenStep::NotWritable, FailureKind::Disk, notWritable->text, {},
                           opened->installation_});
        }
        opened->installation_.workFolder = QDir(opened->ownWorkFolder_->path()).absolutePath() + u'/';
        opened->installation_.readOnly = true;
    }
    return {std::move(opened), std::nullopt};
}

}  // namespace norvex
