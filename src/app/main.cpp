#include "app/fmUpdateMain.h"

#include "update/AboutBuild.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

// The updater takes no arguments: everything it needs follows from where its
// executable lies. Only --version is answered, on standard output and with
// no window, for whoever supports the installation.
int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-v") == 0)) {
        std::fputs(qUtf8Printable(norvex::aboutThisBuild(QStringLiteral("norvex-updater"))), stdout);
        return 0;
    }
    QApplication app(argc, argv);
    norvex::TfrmUpdateMain frmUpdateMain;
    frmUpdateMain.show();
    QApplication::exec();
    return 0;
}
