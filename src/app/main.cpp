#include "app/fmUpdateMain.h"

#include "platform/files/SystemCalls.h"
#include "update/AboutBuild.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

// A person starts the updater with no arguments: everything it needs follows
// from where its executable lies. --version is answered on standard output
// with no window, for whoever supports the installation. The window itself
// starts it again through pkexec with "--install-dir <folder> --elevated"
// when the person may not write the installation (see Elevation).
int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-v") == 0)) {
        std::fputs(qUtf8Printable(norvex::aboutThisBuild(QStringLiteral("norvex-updater"))), stdout);
        return 0;
    }
    norvex::sys::useOwnFileModes();
    QApplication app(argc, argv);
    norvex::WindowStart start;
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == norvex::Elevation::kInstallDirOption && i + 1 < arguments.size()) {
            start.installFolder = arguments[++i];
        } else if (arguments[i] == norvex::Elevation::kElevatedOption) {
            start.elevated = true;
        }
    }
    norvex::TfrmUpdateMain frmUpdateMain(QCoreApplication::applicationFilePath(), nullptr, nullptr,
                                         start);
    frmUpdateMain.show();
    QApplication::exec();
    return 0;
}
