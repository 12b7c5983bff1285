/*
 * Looks up pkexec and runs the updater through it as a child process, whose end reaches the caller
 * as one number through a callback.
 */
#include "app/Elevation.h"

#include <QStandardPaths>

namespace norvex {

QString Elevation::pkexecPath() {
    return QStandardPaths::findExecutable(QStringLiteral("pkexec"));
}

void Elevation::start(const QString& pkexec, const QString& updaterExe, const QString& installFolder,
                      std::function<void(int exitCode)> ended) {
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::ForwardedChannels);
    QObject::connect(process_.get(), &QProcess::finished,
                     [ended](int exitCode, QProcess::ExitStatus status) {
                         // A crashed process has no exit code worth passing on, so it counts as
                         // -1.
                         ended(status == QProcess::NormalExit ? exitCode : -1);
                     });
    QObject::connect(process_.get(), &QProcess::errorOccurred, [ended](QProcess::ProcessError error) {
        // Other errors are left alone, as a process that did start still reports through finished.
        if (error == QProcess::FailedToStart) {
            ended(-1);
        }
    });
    process_->start(pkexec, {updaterExe, kInstallDirOption, installFolder, kElevatedOption});
}

}  // namespace norvex
