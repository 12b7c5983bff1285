/*
 * Checks the cleaned path before handing that same string to a detached launch, so a failed check
 * starts no process.
 */
#include "platform/system/ProgramStart.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace norvex {

bool startProgram(const QString& path, const QString& workingDirectory) {
    const QString file = QDir::cleanPath(path);
    const QFileInfo info(file);
    return info.isFile() && info.isExecutable() &&
           QProcess::startDetached(file, {}, workingDirectory);
}

}  // namespace norvex
