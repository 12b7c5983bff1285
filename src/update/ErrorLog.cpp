#include "update/ErrorLog.h"

#include "platform/text/CodePage.h"
#include "platform/text/Errors.h"
#include "platform/files/Files.h"
#include "platform/files/PathRules.h"
#include "platform/files/SystemCalls.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <utility>

namespace norvex {
namespace {

}  // namespace

ErrorLog::ErrorLog(const QString& sysPath, RegionalSettings settings, Clock clock)
    : path_(sysPath + kFileName), settings_(std::move(settings)), clock_(std::move(clock)) {}

void ErrorLog::WriteErrLog(const QString& errStr) const {
    const QByteArray nativePath = QFile::encodeName(path_);
    if (nativePath.size() >= PATH_MAX) {
        throw InOutError(3);
    }
    // Never through a link: the log's lines come partly from the server.
    files::Fd file(files::openNoFollow(path_, sys::kWrite | sys::kAppend | sys::kCreate, 0666));
    if (file.get() < 0) {
        const int err = errno;
        if (err == ELOOP) {
            throw Error(shownPath(path_) + u'：' + files::openFailureText(err));
        }
        throw InOutError::fromErrno(err);
    }
    const QString line = formatLogDateTime(clock_(), settings_) + QStringLiteral(": ") + errStr;
    const QByteArray bytes = codepage::toSystem(line) + "\r\n";
    const int writeError =
        files::writeAll(file.get(), bytes.constData(), static_cast<std::size_t>(bytes.size()));
    const int closeError = file.close();
    if (writeError != 0) {
        throw InOutError::fromErrno(writeError);
    }
    if (closeError != 0) {
        throw InOutError::fromErrno(closeError);
    }
}

}  // namespace norvex
