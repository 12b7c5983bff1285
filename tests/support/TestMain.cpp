#include <QApplication>

#include "platform/files/Rights.h"

#include <gtest/gtest.h>

#include <cstdlib>

// One application object for every test binary. The offscreen platform is
// the default so that the binaries also run where no display exists (CTest
// lists the cases by running the binary before the test environment applies).
int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
    // The tests run as root on a build machine but play the person, who
    // runs the updater with their own rights; the tests of the rights rule
    // say otherwise where they need to.
    norvex::rights::testing::pretendElevated(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
