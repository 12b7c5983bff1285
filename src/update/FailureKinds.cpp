/*
 * Sorts failures into the kinds that scripts read, by rethrowing a captured exception and matching
 * its type, then its error code. No exception is mapped to Trust, Busy or Interrupted here; those
 * kinds only have names.
 */
#include "update/FailureKinds.h"

#include "platform/files/SystemCalls.h"
#include "platform/text/Errors.h"

#include <system_error>

namespace norvex {

FailureKind failureKindOfSystemError(const std::error_code& err) {
    const bool refused = sys::is(err, std::errc::permission_denied) || sys::is(err, std::errc::operation_not_permitted) ||
                         sys::is(err, std::errc::read_only_file_system);
    return refused ? FailureKind::Permission : FailureKind::Disk;
}

FailureKind failureKindOf(const std::exception_ptr& failure) {
    try {
        // The pointer must not be null. TransferFault derives from Error, so its handler has to
        // stay ahead of Error's, or a transfer failure without a system code would count as
        // Release.
        std::rethrow_exception(failure);
    } catch (const TransferFault&) {
        return FailureKind::Network;
    } catch (const InOutError& e) {
        return e.code() == 5 ? FailureKind::Permission : FailureKind::Disk;
    } catch (const Error& e) {
        // An error code of zero tests false, which marks an error raised without a system call's
        // failure.
        return e.systemError() ? failureKindOfSystemError(e.systemError()) : FailureKind::Release;
    } catch (...) {
        return FailureKind::Internal;
    }
}

QString failureKindName(FailureKind kind) {
    switch (kind) {
    case FailureKind::Network: return QStringLiteral("network");
    case FailureKind::Trust: return QStringLiteral("trust");
    case FailureKind::Release: return QStringLiteral("release");
    case FailureKind::Disk: return QStringLiteral("disk");
    case FailureKind::Permission: return QStringLiteral("permission");
    case FailureKind::Busy: return QStringLiteral("busy");
    case FailureKind::Interrupted: return QStringLiteral("interrupted");
    case FailureKind::Internal: break;
    }
    return QStringLiteral("internal");
}

}  // namespace norvex
