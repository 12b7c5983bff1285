#pragma once

#include <QObject>
#include <QProcess>
#include <QString>

#include <functional>
#include <memory>

namespace norvex {

// The window started again with the rights of the account that owns the
// installation, through polkit's pkexec, when the person in front of it may
// not write the installation folder. The elevated window gets the folder
// (--install-dir) and --elevated, so that it leaves starting the product to
// the window that asked, which runs as the person and starts it once the
// elevated one has ended.
class Elevation {
public:
    // Where pkexec is; empty when this system has none.
    static QString pkexecPath();

    // Runs pkexec with the updater and the folder; ended gets pkexec's exit
    // code (126: the person dismissed the password box, 127: not allowed),
    // or -1 when it could not start. Once at a time.
    void start(const QString& pkexec, const QString& updaterExe, const QString& installFolder,
               std::function<void(int exitCode)> ended);

    bool running() const { return process_ && process_->state() != QProcess::NotRunning; }

    // The arguments the elevated window is started with.
    static inline const QString kInstallDirOption = QStringLiteral("--install-dir");
    static inline const QString kElevatedOption = QStringLiteral("--elevated");

private:
    std::unique_ptr<QProcess> process_;
};

}  // namespace norvex
