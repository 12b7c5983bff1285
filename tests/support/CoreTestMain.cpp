#include <QCoreApplication>

#include "platform/files/Rights.h"

#include <gtest/gtest.h>

// The application object of the test binaries that must do without Qt Gui
// and Widgets, as the engine and the console do.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The tests run as root on a build machine but play the person, who
    // runs the updater with their own rights; the tests of the rights rule
    // say otherwise where they need to.
    norvex::rights::testing::pretendElevated(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
