/*
 * Closes the updater's window in two ways and checks what the user is left with. With a main
 * program installed, it must be started exactly once, in the installation folder, and the event
 * loop must end with 0. Without a version file, the folder itself is handed to the desktop. The
 * recorders for boxes and desktop addresses stand in for the real ones, so nothing waits for a
 * person.
 */
#include "app/fmUpdateMain.h"

#include "support/TestInstallation.h"
#include "support/DesktopUrlRecorder.h"
#include "support/EventWait.h"
#include "support/ScriptedUserInterface.h"

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

namespace norvex {
namespace {

using namespace std::chrono_literals;
using test::DesktopUrlRecorder;
using test::ScriptedUserInterface;
using test::TestInstallation;

// The window system's close request (title bar, system menu, Alt+F4).
void closeRequest(TfrmUpdateMain& window) { window.windowHandle()->close(); }
// The window's close operation, which the exit button and a finished run use.
void closeOperation(TfrmUpdateMain& window) { window.close(); }

// One way of closing the window; the name becomes the suffix of the test's name.
struct CloseWay {
    const char* name;
    void (*close)(TfrmUpdateMain&);
};

std::ostream& operator<<(std::ostream& os, const CloseWay& way) { return os << way.name; }

class ClosingTest : public ::testing::TestWithParam<CloseWay> {
protected:
    TestInstallation install;
    ScriptedUserInterface ui;
    DesktopUrlRecorder desktop;
};

TEST_P(ClosingTest, StartsTheMainProgramOnceAndEndsTheLoopWithZero) {
    install.writeVersionFile("MainExe=MainExe\r\n");
    install.writeMainProgram(QStringLiteral("MainExe"));
    TfrmUpdateMain window(install.updaterExe(), &ui);
    window.show();

    // Queued, so that the close happens once exec() is running. An exit requested before the loop
    // starts has no effect, and the test would hang.
    QTimer::singleShot(0, &window, [&] { GetParam().close(window); });
    QTimer stuck;
    stuck.setSingleShot(true);
    // Ends a loop that the close failed to end. The code 99 cannot be mistaken for the expected 0.
    QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    stuck.start(10s);
    const int exitCode = QApplication::exec();

    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(window.isVisible());
    // The program runs as a process of its own and may leave its trace only after the loop has
    // ended, hence the wait.
    ASSERT_TRUE(test::waitUntil([&] { return install.startCount() == 1; }));
    // The started program's working directory is compared with the canonical path, since the
    // installation's path may lead through a symbolic link.
    EXPECT_EQ(QString::fromUtf8(test::readFile(install.file(QStringLiteral("cwd")))).trimmed(),
              QDir(install.sysPath()).canonicalPath());
    EXPECT_TRUE(desktop.urls().isEmpty());

    // Whatever asks to close the window again must not start a second copy.
    closeOperation(window);
    closeRequest(window);
    // Gives a wrongly started second copy time to show up; counting at once could miss it.
    test::handleEventsFor(300ms);
    EXPECT_EQ(install.startCount(), 1);
    EXPECT_TRUE(ui.boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, ClosingTest,
                         ::testing::Values(CloseWay{"CloseRequest", closeRequest},
                                           CloseWay{"CloseOperation", closeOperation}),
                         [](const ::testing::TestParamInfo<CloseWay>& way) {
                             return std::string(way.param.name);
                         });

TEST(ClosingWithoutVersionFileTest, HandsTheInstallationFolderToTheDesktop) {
    const TestInstallation install;
    ScriptedUserInterface ui;
    const DesktopUrlRecorder desktop;
    TfrmUpdateMain window(install.updaterExe(), &ui);
    window.show();

    EXPECT_TRUE(window.close());

    // Fatal, because first() on the next line must not be called on an empty list.
    ASSERT_EQ(desktop.urls().size(), 1);
    EXPECT_EQ(desktop.urls().first(), QUrl::fromLocalFile(QDir::cleanPath(install.sysPath())));
}

}  // namespace
}  // namespace norvex
