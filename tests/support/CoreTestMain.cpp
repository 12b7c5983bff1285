#include <QCoreApplication>

#include <gtest/gtest.h>

// The application object of the test binaries that must do without Qt Gui
// and Widgets, as the engine and the console do.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
