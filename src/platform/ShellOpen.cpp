#include "platform/ShellOpen.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace norvex {

void shellOpen(const QString& path, const QString& workingDirectory) {
    // An installation directly under the root gives "//name"; as a URL that
    // would name a host, so the doubled separators go first.
    const QString file = QDir::cleanPath(path);
    const QFileInfo info(file);
    if (info.isFile() && info.isExecutable()) {
        // A file that carries the execute bit but cannot be run here (a
        // program of another system on a shared drive) may still have a
        // handler on the desktop, so a failed start falls through to it.
        if (QProcess::startDetached(file, {}, workingDirectory)) {
            return;
        }
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

}  // namespace norvex
