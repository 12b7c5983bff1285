#include "app/fmUpdateMain.h"

#include "TestInstallation.h"
#include "support/ScriptedUserInterface.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPixmap>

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

}  // namespace
}  // namespace norvex
