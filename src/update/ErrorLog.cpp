/*
 * Appends time-stamped entries to the log file in the installation folder. Each call opens the
 * file anew, builds the whole entry in memory, writes and closes it, and throws if any of these
 * file steps fails.
 */
#include "update/ErrorLog.h"

#include "platform/text/CodePage.h"
#include "platform/text/Errors.h"
#include "platform/files/Files.h"
#include "platform/files/PathRules.h"
#include "platform/files/SystemCalls.h"

#include <system_error>
#include <utility>

namespace norvex {
namespace {

}  // namespace

ErrorLog::ErrorLog(const QString& sysPath, RegionalSettings settings, Clock clock)
    : path_(sysPath + kFileName), settings_(std::move(settings)), clock_(std::move(clock)) {}

void ErrorLog::WriteErrLog(const QString& errStr) const {
    // Never through a link: the log's lines come partly from the server. A
    // path too long for the system fails here as ENAMETOOLONG (code 3).
    std::error_code err;
    files::Fd file(files::openNoFollow(path_, sys::kWrite | sys::kAppend | sys::kCreate, err, 0666));
    if (file.get() < 0) {
        // A link at the log's path gets a message naming the file instead of a numbered error.
        if (sys::is(err, std::errc::too_many_symbolic_link_levels)) {
            throw Error(shownPath(path_) + u'：' + files::openFailureText(err));
        }
        throw InOutError::fromSystemError(err);
    }
    const QString line = formatLogDateTime(clock_(), settings_) + QStringLiteral(": ") + errStr;
    const QByteArray bytes = codepage::toSystem(line) + "\r\n";
    const std::error_code writeError =
        files::writeAll(file.get(), bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // Closing comes before either error is thrown, and its own result counts because a file system
    // may report a delayed write failure only here. A write error takes precedence.
    const std::error_code closeError = file.close();
    if (writeError) {
        throw InOutError::fromSystemError(writeError);
    }
    if (closeError) {
        throw InOutError::fromSystemError(closeError);
    }
}

}  // namespace norvex
