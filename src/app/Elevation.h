#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace norvex {

// The window started again with the rights of the account that owns the
// installation, when the person in front of it may not write the
// installation folder: through polkit's pkexec on Linux
// (ElevationPosix.cpp), through the system's consent prompt ("runas") on
// Windows (ElevationWindows.cpp). The elevated window gets the folder
// (--install-dir) and --elevated, so that it leaves starting the product to
// the window that asked, which runs as the person and starts it once the
// elevated one has ended.
class Elevation {
public:
    Elevation();
    ~Elevation();
    Elevation(const Elevation&) = delete;
    Elevation& operator=(const Elevation&) = delete;

    // Whether this system can start a program with other rights: pkexec is
    // on the PATH; always on Windows.
    static bool available();

    // Starts the updater elevated for the folder; ended gets its exit code
    // (126: the person dismissed the password box or the consent prompt,
    // 127: not allowed), or -1 when it could not start. Once at a time.
    void start(const QString& updaterExe, const QString& installFolder,
               std::function<void(int exitCode)> ended);

    bool running() const;

    // What the person is told when the elevated updater ended with exitCode
    // (not 0): in the words of this system's way of elevating.
    static QString failureText(int exitCode);

    // The arguments the elevated window is started with.
    static inline const QString kInstallDirOption = QStringLiteral("--install-dir");
    static inline const QString kElevatedOption = QStringLiteral("--elevated");

private:
    struct Running;
    std::unique_ptr<Running> running_;
};

}  // namespace norvex
