#pragma once

#include "update/RegionalSettings.h"

#include <QDateTime>
#include <QString>

#include <functional>

namespace norvex {

// The installation's error log: one line appended for each failure the user
// was told about in a box. Nothing in the updater reads it back.
class ErrorLog {
public:
    using Clock = std::function<QDateTime()>;

    static inline const QString kFileName = QStringLiteral("Error.Log");

    // sysPath is the installation folder, ending in the separator.
    explicit ErrorLog(const QString& sysPath, RegionalSettings settings = RegionalSettings::system(),
                      Clock clock = &QDateTime::currentDateTime);

    const QString& path() const { return path_; }

    // Appends "<date-time>: <errStr>" and CRLF, in the system code page; the
    // text is not edited, so line breaks in it make the entry span lines. The
    // file is created when missing and closed on every path.
    // Throws InOutError (2 file not found, 3 invalid filename, 4 too many open
    // files, 5 access denied, otherwise the system's error number).
    void WriteErrLog(const QString& errStr) const;

private:
    QString path_;
    RegionalSettings settings_;
    Clock clock_;
};

}  // namespace norvex
