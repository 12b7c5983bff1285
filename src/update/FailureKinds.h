#pragma once

#include "platform/text/Errors.h"
#include "update/UpdateView.h"

#include <QString>

#include <exception>

namespace norvex {

// A transfer that failed after it had begun (an FTP server that broke off
// after the login): raised with the transfer's own words, and a Network
// failure for the scripts.
class TransferFault : public Error {
public:
    using Error::Error;
};

// The kind of a failure that came as an exception: a system call's refusal
// of access is Permission, any other system error Disk; an error of the
// updater's own words (a damaged archive, a refused name) Release; anything
// else Internal. The silent abort is not judged here: it follows a failure
// that was noted when it was told.
FailureKind failureKindOf(const std::exception_ptr& failure);

// The kind of a system call's failure: a refused access (EACCES, EPERM,
// EROFS) is Permission, anything else Disk.
FailureKind failureKindOfSystemError(const std::error_code& err);

// The kind as scripts read it in the console's events: "network", "trust",
// "release", "disk", "permission", "busy", "interrupted", "internal".
QString failureKindName(FailureKind kind);

}  // namespace norvex
