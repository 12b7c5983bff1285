#pragma once

#include "platform/files/Files.h"
#include "update/Installation.h"
#include "update/Transfers.h"
#include "update/UpdateView.h"

#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace norvex {

// What a front end asks of the installation it is to work on.
struct OpenRequest {
    QString folder;  // ends in "/"
    // A folder that does not exist or holds no version file is refused
    // before anything is written there (the console's; the window works
    // with the folder it was given and says what the run finds).
    bool mustBeInstallation = false;
    // False for an update nobody has confirmed (the console with no
    // terminal and no --yes): refused before anything is written.
    bool confirmed = true;
    // Only the manifest is to be fetched: an account that may not write the
    // installation checks it without writing there (no lock, no recovery,
    // the manifest fetched into a folder of its own, no error log).
    bool checkOnly = false;
};

// The step at which opening stopped, in the order they are taken.
enum class OpenStep {
    FolderMissing,      // the folder does not exist (mustBeInstallation)
    Refused,            // with more rights than the person's, a folder another account can change
    NotAnInstallation,  // no version file in it (mustBeInstallation), nor a cut commit to roll back
    Unconfirmed,        // an update nobody confirmed
    NotWritable,        // the account may not write the folder
    LockFailed,         // the lock could not be made (error holds why)
    Busy,               // another updater holds the lock
    RecoveryFailed,     // what a killed update left could not be undone
};

// Why an installation could not be opened. text is the box's (empty for
// the steps a front end words itself: FolderMissing, NotAnInstallation and
// Unconfirmed).
struct OpenFailure {
    OpenStep step;
    FailureKind kind;
    QString text;
    // LockFailed: the error as the lock raised it.
    std::exception_ptr error = {};
    // From NotWritable on: the installation as read without the lock, for a
    // front end that shows it meanwhile.
    std::optional<Installation> installation = std::nullopt;
};

struct OpenResult;

// An installation opened for a front end: held by its lock (not for a
// check that may not write it), recovered from a killed update, read, and
// with the transfers of it once asked for.
class OpenedInstallation {
public:
    const Installation& installation() const { return installation_; }

    // The transfers of this installation, made on the first call and kept
    // (with the HTTP connection and its cookies) for every later run. The
    // view and interrupt must outlive this object. Throws CurlError when
    // libcurl cannot make its handles.
    Transfers& transfers(UpdateView& view, const std::atomic<bool>& interrupt,
                         std::chrono::milliseconds timeout = kDefaultTransferTimeout);

private:
    friend OpenResult openInstallation(const OpenRequest& request);
    OpenedInstallation() = default;

    Installation installation_;
    std::optional<files::FolderLock> lock_;
    std::unique_ptr<QTemporaryDir> ownWorkFolder_;
    std::unique_ptr<Transfers> transfers_;
};

struct OpenResult {
    std::unique_ptr<OpenedInstallation> opened;  // null when it failed
    std::optional<OpenFailure> failure;
};

// Opens the installation for a front end, in this order: the folder is
// there; with more rights, no other account can change it; it holds a
// version file; the update is confirmed; the account may write it; the
// lock; the recovery of a killed update; the installation read. Both front
// ends open this way; each says the failure in its own form.
OpenResult openInstallation(const OpenRequest& request);

}  // namespace norvex
