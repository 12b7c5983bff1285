/*
 * Gives each failure a text for the user and, where there is one, a code. The longer Error
 * constructors delegate to the shortest, and InOutError turns its code into the message before the
 * base is built.
 */
#include "platform/text/Errors.h"

#include <cerrno>
#include <utility>

namespace norvex {

// Rethrows to recover the type, so failure must not be null. Error is caught before
// std::exception, its base, to return the UTF-16 text without a round trip through UTF-8.
QString describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Error& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// utf8_ is made from message_, since the parameter has been moved from by then; this relies on
// message_ being declared first. Storing the bytes keeps what()'s pointer valid while the object
// lives.
Error::Error(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}

Error::Error(QString message, std::error_code systemError) : Error(std::move(message)) {
    systemError_ = systemError;
}

Error::Error(QString message, int errnoValue)
    : Error(std::move(message), std::error_code(errnoValue, std::generic_category())) {}

SilentAbort::SilentAbort() : Error(text()) {}

const QString& SilentAbort::text() {
    static const QString kText = QStringLiteral("Operation aborted");
    return kText;
}

InOutError::InOutError(int code) : Error(messageFor(code)), code_(code) {}

QString InOutError::messageFor(int code) {
    switch (code) {
    case 2: return QStringLiteral("File not found");
    case 3: return QStringLiteral("Invalid filename");
    case 4: return QStringLiteral("Too many open files");
    case 5: return QStringLiteral("File access denied");
    default: return QStringLiteral("I/O error %1").arg(code);
    }
}

// ENFILE becomes 4, "Too many open files"; ENOSPC, 28 on Linux, has no case and reads "I/O error
// 28".
InOutError InOutError::fromErrno(int err) {
    switch (err) {
    case ENOENT: return InOutError(2);
    case ENAMETOOLONG: return InOutError(3);
    case EMFILE:
    case ENFILE: return InOutError(4);
    case EACCES:
    case EPERM:
    case EROFS: return InOutError(5);
    default: return InOutError(err);
    }
}

InOutError InOutError::fromSystemError(const std::error_code& err) {
    // Only a generic-category value is read as an errno; a code of another category keeps its
    // number.
    return err.category() == std::generic_category() ? fromErrno(err.value()) : InOutError(err.value());
}

}  // namespace norvex
