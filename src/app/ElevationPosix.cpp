// Elevation through polkit's pkexec.
#include "app/Elevation.h"

#include "update/RunTexts.h"

#include <QObject>
#include <QProcess>
#include <QStandardPaths>

namespace norvex {
namespace {

QString pkexecPath() {
    return QStandardPaths::findExecutable(QStringLiteral("pkexec"));
}

}  // namespace

// The header only declares this type, which keeps QProcess out of it; the destructor has to stand
// below, where the type is complete.
struct Elevation::Running {
    QProcess process;
};

Elevation::Elevation() = default;
Elevation::~Elevation() = default;

QString Elevation::failureText(int exitCode) {
    return runtext::format(runtext::kElevationFailed, {QString::number(exitCode)});
}

bool Elevation::available() {
    return !pkexecPath().isEmpty();
}

void Elevation::start(const QString& updaterExe, const QString& installFolder,
                      std::function<void(int exitCode)> ended) {
    // Replaces the previous process object, and destroying a QProcess kills what it still runs;
    // hence one start at a time.
    running_ = std::make_unique<Running>();
    QProcess& process = running_->process;
    // What pkexec and the updater print goes to this program's own output.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    QObject::connect(&process, &QProcess::finished,
                     [ended](int exitCode, QProcess::ExitStatus status) {
                         ended(status == QProcess::NormalExit ? exitCode : -1);
                     });
    QObject::connect(&process, &QProcess::errorOccurred, [ended](QProcess::ProcessError error) {
        // Only a failed start lacks a finished signal. A crash raises both signals, so passing it
        // on here would call ended twice.
        if (error == QProcess::FailedToStart) {
            ended(-1);
        }
    });
    process.start(pkexecPath(), {updaterExe, kInstallDirOption, installFolder, kElevatedOption});
}

bool Elevation::running() const {
    // False before the first start; afterwards the object stays, so its state decides.
    return running_ && running_->process.state() != QProcess::NotRunning;
}

}  // namespace norvex
