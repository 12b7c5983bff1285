// The program going away in the middle of a run (the session ends, the
// application quits): it ends promptly, whatever the run was doing, and the
// installation is left as it was. The window here has its real boxes, which
// a person would have to answer.

#include "app/fmUpdateMain.h"

#include "support/ArchiveMaker.h"
#include "support/EventWait.h"
#include "support/NginxServer.h"
#include "support/Release.h"
#include "support/ServedInstallation.h"
#include "support/TestInstallation.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

namespace norvex {
namespace {

using namespace std::chrono_literals;

class ShutdownTest : public test::ServedInstallationTest {
protected:
    void startServer(int bytesPerSecond) {
        ServedInstallationTest::startServer(bytesPerSecond);
        release.publishManifest("Ver=2.2.0", {"Patch2.2.0.zip"});
    }

    // Destroys the window as the application's end would, and says how long
    // that took.
    qint64 destroyWindow() {
        QElapsedTimer clock;
        clock.start();
        window.reset();
        return clock.elapsed();
    }

    std::unique_ptr<TfrmUpdateMain> window;
};

// The interrupted transfer reports itself in a box as it stops; nobody is
// there to answer it any more.
TEST_F(ShutdownTest, EndsPromptlyDuringADownloadWhoseEndWouldAsk) {
    startServer(64 * 1024);
    ASSERT_TRUE(release.publishArchive(QStringLiteral("Patch2.2.0.zip"),
                                       {{"big.bin", test::randomBytes(4 * 1024 * 1024, 3)}},
                                       test::makeZipWithInfoZip));
    window = std::make_unique<TfrmUpdateMain>(install.updaterExe());
    window->show();
    window->btnOk->click();
    ASSERT_TRUE(test::waitUntil([&] {
        return QFileInfo(install.file(QStringLiteral("Patch2.2.0.zip.part"))).size() > 64 * 1024;
    }));

    const qint64 took = destroyWindow();
    std::cout << "[ figure ] the window went away " << took << " ms into its end\n";

    EXPECT_LT(took, 5000);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(QFile::exists(install.file(QStringLiteral("big.bin"))));
    EXPECT_EQ(install.installedVer(), "Ver2.1.3");
}

// The extraction stops between entries, and what was staged goes.
TEST_F(ShutdownTest, EndsPromptlyDuringTheExtractionAndChangesNothing) {
    startServer(0);
    test::ArchiveEntries entries;
    for (int i = 0; i < 20000; ++i) {
        entries.emplace_back(QStringLiteral("Data%1/f%2.txt").arg(i % 50).arg(i), QByteArray(200, 'x'));
    }
    ASSERT_TRUE(release.publishArchive(QStringLiteral("Patch2.2.0.zip"), entries));
    window = std::make_unique<TfrmUpdateMain>(install.updaterExe());
    window->show();
    window->btnOk->click();
    const QString stage = install.file(QStringLiteral(".norvex-update/stage/Data0"));
    ASSERT_TRUE(test::waitUntil([&] { return QDir(stage).entryList(QDir::Files).size() > 10; }, 60s));

    const qint64 took = destroyWindow();
    std::cout << "[ figure ] the window went away " << took << " ms into the extraction\n";

    EXPECT_LT(took, 5000);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(QFile::exists(install.file(QStringLiteral(".norvex-update"))));
    EXPECT_FALSE(QFile::exists(install.file(QStringLiteral("Data0"))));
    EXPECT_EQ(install.installedVer(), "Ver2.1.3");
}

}  // namespace
}  // namespace norvex
