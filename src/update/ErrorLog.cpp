#include "update/ErrorLog.h"

#include "platform/text/CodePage.h"
#include "platform/text/Errors.h"
#include "platform/files/Files.h"
#include "platform/files/OutputFile.h"
#include "platform/files/PathRules.h"
#include "platform/files/SystemCalls.h"

#include <system_error>
#include <utility>

namespace norvex {

ErrorLog::ErrorLog(const QString& sysPath, RegionalSettings settings, Clock clock)
    : path_(sysPath + kFileName), settings_(std::move(settings)), clock_(std::move(clock)) {}

void ErrorLog::WriteErrLog(const QString& errStr) const {
    // Never through a link: the log's lines come partly from the server. A
    // path too long for the system fails here as ENAMETOOLONG (code 3).
    files::OutputFile file;
    if (const std::error_code err = file.open(path_, files::OutputFile::Mode::Append, 0666)) {
        if (sys::is(err, std::errc::too_many_symbolic_link_levels)) {
            throw Error(shownPath(path_) + u'：' + files::openFailureText(err));
        }
        throw InOutError::fromSystemError(err);
    }
    const QString line = formatLogDateTime(clock_(), settings_) + QStringLiteral(": ") + errStr;
    const QByteArray bytes = codepage::toSystem(line) + "\r\n";
    // A line that could not be written whole is taken back as the file goes,
    // so the next entry starts on a line of its own.
    if (const std::error_code err = file.write(bytes.constData(), static_cast<std::size_t>(bytes.size()))) {
        throw InOutError::fromSystemError(err);
    }
    if (const std::error_code err = file.commit()) {
        throw InOutError::fromSystemError(err);
    }
}

}  // namespace norvex
