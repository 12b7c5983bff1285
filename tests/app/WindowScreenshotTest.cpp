#include "app/WidgetUserInterface.h"
#include "app/fmUpdateMain.h"
#include "platform/files/SystemErrorText.h"
#include "update/RunTexts.h"

#include "support/TestInstallation.h"
#include "support/ScriptedUserInterface.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>

namespace norvex {
namespace {

// A picture of the window as the user first sees it, for a person to look at:
// the Chinese texts must read as such, not as boxes.
TEST(WindowScreenshotTest, WritesThePictureOfTheWindowIntoTheBuildFolder) {
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty())
        << "no font with Chinese glyphs: every text would be boxes";
    const test::TestInstallation install;
    install.writeVersionFile("Ver=Ver2.0\r\nMainExe=Cost\r\nSoftWareTag=CostPro\r\n");
    test::ScriptedUserInterface ui;
    TfrmUpdateMain window(install.updaterExe(), &ui);
    window.show();

    const QPixmap picture = window.grab();

    const QString path = QStringLiteral(NORVEX_SCREENSHOT_PATH);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    ASSERT_TRUE(picture.save(path, "PNG"));
    EXPECT_EQ(picture.size(), QSize(439, 278) * picture.devicePixelRatio());
}

// Raises a box over the window as the updater does, grabs its picture once
// it shows, answers it with `button`, and saves the picture under `name` in
// the screenshot folder. Returns the answer the box gave.
int saveBoxPicture(const QString& text, int flags, QMessageBox::StandardButton button,
                   const QString& name) {
    const test::TestInstallation install;
    test::ScriptedUserInterface scripted;
    TfrmUpdateMain window(install.updaterExe(), &scripted);
    window.show();
    WidgetUserInterface ui(&window);

    QPixmap picture;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            answer.stop();
            picture = box->grab();
            box->button(button)->click();
        }
    });
    answer.start(20);
    const int given = ui.messageBox(text, kBoxCaption, flags);

    const QString path = QFileInfo(QStringLiteral(NORVEX_SCREENSHOT_PATH)).path() + u'/' + name;
    EXPECT_FALSE(picture.isNull());
    // The folder may not be there yet: in a new build the tests that make
    // it can come after this one.
    EXPECT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    EXPECT_TRUE(picture.save(path, "PNG"));
    return given;
}

// The same for a question box as the exit button raises it.
TEST(WindowScreenshotTest, WritesThePictureOfAQuestionBox) {
    EXPECT_EQ(saveBoxPicture(QStringLiteral("确认要退出程序吗？"), kBoxQuestion, QMessageBox::No,
                             QStringLiteral("question-box.png")),
              kAnswerNo);
}

// The box a second updater shows when 升级程序 is pressed.
TEST(WindowScreenshotTest, WritesThePictureOfTheBusyBox) {
    saveBoxPicture(runtext::kInstallationBusy, kBoxError, QMessageBox::Ok, QStringLiteral("busy-box.png"));
}

// The boxes of a folder the person may not write: alone, and with the offer
// to start again as an administrator; and a refused stale release.
TEST(WindowScreenshotTest, WritesThePicturesOfTheNewRefusals) {
    const QString notWritable = runtext::format(
        runtext::kFolderNotWritable, {QStringLiteral("/opt/norvex/"), systemErrorText(EACCES)});
    saveBoxPicture(notWritable, kBoxError, QMessageBox::Ok, QStringLiteral("not-writable-box.png"));
    EXPECT_EQ(saveBoxPicture(notWritable + QStringLiteral("\r\r") + runtext::kOfferElevation, kBoxQuestion,
                             QMessageBox::No, QStringLiteral("elevation-offer-box.png")),
              kAnswerNo);
    saveBoxPicture(runtext::format(runtext::kReleaseExpired, {QStringLiteral("2026-11-30 08:00")}), kBoxError,
                   QMessageBox::Ok, QStringLiteral("expired-release-box.png"));
}

// The boxes of a window with more rights than the person's: a folder another
// account can change, an elevated window told to work on another folder;
// and an older version offered to an installation with no serial.
TEST(WindowScreenshotTest, WritesThePicturesOfTheRefusalsWithMoreRights) {
    saveBoxPicture(runtext::format(runtext::kElevatedFolderOpen,
                                   {QStringLiteral("/home/zhang/norvex"),
                                    runtext::format(runtext::kOpenToOwner, {QStringLiteral("zhang")})}),
                   kBoxError, QMessageBox::Ok, QStringLiteral("elevated-folder-open-box.png"));
    saveBoxPicture(runtext::format(runtext::kElevatedOtherFolder,
                                   {QStringLiteral("/opt/norvex/"), QStringLiteral("/home/zhang/norvex/")}),
                   kBoxError, QMessageBox::Ok, QStringLiteral("elevated-other-folder-box.png"));
    saveBoxPicture(runtext::format(runtext::kReleaseOlderThanInstalled,
                                   {QStringLiteral("1.4.0"), QStringLiteral("2.0.0")}),
                   kBoxError, QMessageBox::Ok, QStringLiteral("older-release-box.png"));
    const QString programs = QStringLiteral("Velmora Cost 造价软件\r记事本");
    saveBoxPicture(runtext::format(runtext::kProgramsHoldFiles, {programs}), kBoxQuestion,
                   QMessageBox::No, QStringLiteral("programs-hold-files-box.png"));
    saveBoxPicture(runtext::format(runtext::kProgramsStillHoldFiles, {programs}), kBoxError,
                   QMessageBox::Ok, QStringLiteral("programs-still-hold-files-box.png"));
    saveBoxPicture(runtext::format(runtext::kDiskSpaceShort,
                                   {QStringLiteral("/opt/norvex/"), QStringLiteral("215.3 MB"),
                                    QStringLiteral("120.0 MB")}),
                   kBoxError, QMessageBox::Ok, QStringLiteral("disk-space-short-box.png"));
    // A listed archive the server does not have (404): the release's fault.
    saveBoxPicture(runtext::kDownloadFailedPrefix + QStringLiteral("Patch2.1.5.zip") + runtext::kDownloadFailedSuffix +
                       QStringLiteral("\r\r") +
                       runtext::format(runtext::kArchiveNotOnServer, {QStringLiteral("HTTP/1.1 404 Not Found")}),
                   kBoxError, QMessageBox::Ok, QStringLiteral("archive-not-on-server-box.png"));
}

}  // namespace
}  // namespace norvex
