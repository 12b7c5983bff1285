#include "app/ShellOpen.h"

#include "platform/system/ProgramStart.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

namespace norvex {

void shellOpen(const QString& path, const QString& workingDirectory) {
    // A file that carries the execute bit but cannot be run here (a program
    // of another system on a shared drive) may still have a handler on the
    // desktop, so a failed start falls through to it.
    if (startProgram(path, workingDirectory)) {
        return;
    }
    // An installation directly under the root gives "//name"; as a URL that
    // would name a host, so the doubled separators go first.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QDir::cleanPath(path)));
}

}  // namespace norvex
