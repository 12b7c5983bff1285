#include "app/WidgetUserInterface.h"
#include "app/fmUpdateMain.h"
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

// The same for a question box as the exit button raises it.
TEST(WindowScreenshotTest, WritesThePictureOfAQuestionBox) {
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
            box->button(QMessageBox::No)->click();
        }
    });
    answer.start(20);
    EXPECT_EQ(ui.messageBox(QStringLiteral("确认要退出程序吗？"), kBoxCaption, kBoxQuestion),
              kAnswerNo);

    const QString path = QFileInfo(QStringLiteral(NORVEX_SCREENSHOT_PATH)).path() +
                         QStringLiteral("/question-box.png");
    ASSERT_FALSE(picture.isNull());
    ASSERT_TRUE(picture.save(path, "PNG"));
}

// The box a second updater shows when 升级程序 is pressed.
TEST(WindowScreenshotTest, WritesThePictureOfTheBusyBox) {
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
            box->accept();
        }
    });
    answer.start(20);
    ui.messageBox(runtext::kInstallationBusy, kBoxCaption, kBoxError);

    const QString path = QFileInfo(QStringLiteral(NORVEX_SCREENSHOT_PATH)).path() +
                         QStringLiteral("/busy-box.png");
    ASSERT_FALSE(picture.isNull());
    ASSERT_TRUE(picture.save(path, "PNG"));
}

}  // namespace
}  // namespace norvex
