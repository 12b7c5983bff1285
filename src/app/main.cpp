#include "app/fmUpdateMain.h"

#include <QApplication>

// The updater takes no arguments: everything it needs follows from where its
// executable lies.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    norvex::TfrmUpdateMain frmUpdateMain;
    frmUpdateMain.show();
    QApplication::exec();
    return 0;
}
