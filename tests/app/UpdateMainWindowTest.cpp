/*
 * Checks the updater's window as it stands before any update run: where its controls are, their
 * texts, fonts, colours and tab order, and what it has read from the installation once it opens.
 * Nothing here presses a button or needs a server. Each test builds a window from the path of the
 * updater program and a scripted user interface, then reads the window's public members and its
 * child widgets. Tables of rows drive the checks that repeat: control geometry, version files and
 * folder paths. The installation and the user interface are declared before the window, so they
 * outlive it.
 */
#include "app/fmUpdateMain.h"

#include "support/TestInstallation.h"
#include "app/BevelPanel.h"
#include "app/ButtonGlyphs.h"
#include "norvex/BuildConfig.h"
#include "support/EventWait.h"
#include "support/ScriptedUserInterface.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

namespace norvex {
namespace {

using test::ScriptedUserInterface;
using test::TestInstallation;

// The expected addresses below are built from this, so they follow the host the build is
// configured with.
const QString kHost = QString::fromUtf8(kDownloadHost);

// --- Layout --------------------------------------------------------------

struct ControlRow {
    // Both the object name that findChild looks for and the end of the test's name, so it must be
    // unique among the rows.
    const char* name;
    const char* parent;
    QRect geometry;  // at 96 dpi, after FormCreate
};

// Lets GoogleTest print a row by its name instead of its bytes.
std::ostream& operator<<(std::ostream& os, const ControlRow& row) { return os << row.name; }

class WindowLayoutTest : public ::testing::TestWithParam<ControlRow> {
protected:
    TestInstallation install;
    ScriptedUserInterface ui;
};

TEST_P(WindowLayoutTest, ControlStandsWhereTheLayoutPutsIt) {
    const ControlRow& row = GetParam();
    TfrmUpdateMain window(install.updaterExe(), &ui);
    window.show();

    // The search goes to any depth, so the buttons inside pnlDown are found from the window too.
    const auto* control = window.findChild<QWidget*>(QString::fromLatin1(row.name));
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->parentWidget()->objectName(), QString::fromLatin1(row.parent));
    // Geometry is relative to the parent: btnOk at y 6 in pnlDown, which starts at 229, stands at
    // 235 in the window.
    EXPECT_EQ(control->geometry(), row.geometry);
    // A child counts as visible only once its window is shown, hence show() above.
    EXPECT_TRUE(control->isVisible());
}

// The numbers hang together: pnlDown ends at 229 + 49 = 278, the window's height, and across its
// 439 pixels the buttons leave 105 on the left, 50 between them and 106 on the right. A change to
// one size moves several rows.
INSTANTIATE_TEST_SUITE_P(
    Controls, WindowLayoutTest,
    ::testing::Values(ControlRow{"pnlNote", "frmUpdateMain", QRect(47, 24, 339, 33)},
                      ControlRow{"lblAction", "frmUpdateMain", QRect(58, 89, 317, 13)},
                      ControlRow{"lblTotal", "frmUpdateMain", QRect(52, 137, 56, 18)},
                      ControlRow{"PB_Whole", "frmUpdateMain", QRect(112, 136, 274, 18)},
                      ControlRow{"pnlDown", "frmUpdateMain", QRect(0, 229, 439, 49)},
                      // Centred by FormCreate, not at the layout's 110 and 232.
                      ControlRow{"btnOk", "pnlDown", QRect(105, 6, 89, 36)},
                      ControlRow{"btnCancel", "pnlDown", QRect(244, 6, 89, 36)}),
    [](const ::testing::TestParamInfo<ControlRow>& row) { return std::string(row.param.name); });

class UpdateWindowTest : public ::testing::Test {
protected:
    // Each test keeps the window in a local variable, so it is destroyed before the fixture's
    // installation and user interface, to which it was given a pointer.
    std::unique_ptr<TfrmUpdateMain> makeWindow() {
        return std::make_unique<TfrmUpdateMain>(install.updaterExe(), &ui);
    }

    TestInstallation install;
    ScriptedUserInterface ui;
};

TEST_F(UpdateWindowTest, IsAWhiteResizableWindowCentredOnTheScreen) {
    const auto window = makeWindow();
    window->show();

    EXPECT_EQ(window->objectName(), QStringLiteral("frmUpdateMain"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Norvex造价软件平台智能升级"));
    EXPECT_EQ(window->size(), QSize(439, 278));
    EXPECT_TRUE(window->isWindow());
    EXPECT_TRUE(window->autoFillBackground());
    EXPECT_EQ(window->palette().color(QPalette::Window), QColor(Qt::white));
    // Equal minimum and maximum sizes would mean a window that cannot be resized.
    EXPECT_NE(window->minimumSize(), window->maximumSize());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Centres are whole pixels, so rounding may put them one apart in each direction; the limit of
    // 2 allows for that.
    EXPECT_LE((window->geometry().center() - screen.center()).manhattanLength(), 2);
    // The bottom panel paints itself white rather than letting the window
    // show through.
    EXPECT_TRUE(window->pnlDown->autoFillBackground());
    EXPECT_EQ(window->pnlDown->palette().color(QPalette::Window), QColor(Qt::white));
}

// The window is not shown here, so the texts and the empty bar must already be in place when the
// constructor returns.
TEST_F(UpdateWindowTest, ControlsStartWithTheirTextsAndAnEmptyProgress) {
    const auto window = makeWindow();

    EXPECT_EQ(window->lblTotal->text(), QStringLiteral("升级进度"));
    EXPECT_EQ(window->btnOk->text(), QStringLiteral("升级程序"));
    EXPECT_EQ(window->btnCancel->text(), QStringLiteral("退出程序"));
    EXPECT_TRUE(window->lblAction->text().isEmpty());
    EXPECT_EQ(window->PB_Whole->value(), 0);
    EXPECT_TRUE(window->pnlDown->text().isEmpty());
    EXPECT_EQ(window->pnlNote->alignment(), Qt::AlignCenter);
    EXPECT_EQ(window->pnlNote->outerBevel(), BevelPanel::Bevel::Raised);
    EXPECT_EQ(window->pnlNote->innerBevel(), BevelPanel::Bevel::Lowered);
    EXPECT_EQ(window->pnlDown->outerBevel(), BevelPanel::Bevel::Raised);
    EXPECT_EQ(window->pnlDown->innerBevel(), BevelPanel::Bevel::None);
}

TEST_F(UpdateWindowTest, ButtonsCarryTheirGlyphsLeftOfTheCaption) {
    const auto window = makeWindow();

    EXPECT_FALSE(window->btnOk->icon().isNull());
    EXPECT_EQ(window->btnOk->iconSize(), kUpgradeGlyphSize);
    EXPECT_FALSE(window->btnCancel->icon().isNull());
    EXPECT_EQ(window->btnCancel->iconSize(), kExitGlyphSize);
    // A push button draws its icon on the leading side, which is the left one only in this
    // direction.
    EXPECT_EQ(window->btnOk->layoutDirection(), Qt::LeftToRight);
}

TEST_F(UpdateWindowTest, BottomPanelFollowsTheBottomEdgeButTheButtonsStay) {
    const auto window = makeWindow();
    window->show();

    window->resize(700, 420);

    // The panel may get its new width only when events are handled, so the test waits for it
    // before comparing any geometry.
    ASSERT_TRUE(test::waitUntil([&] { return window->pnlDown->width() == 700; }));
    // With a height of 420 the panel starts at 371 and keeps its 49 pixels.
    EXPECT_EQ(window->pnlDown->geometry(), QRect(0, 420 - 49, 700, 49));
    // The same place as at 439 pixels wide: the centring is done once and is not repeated on a
    // resize.
    EXPECT_EQ(window->btnOk->geometry(), QRect(105, 6, 89, 36));
    EXPECT_EQ(window->btnCancel->geometry(), QRect(244, 6, 89, 36));
    EXPECT_EQ(window->pnlNote->geometry(), QRect(47, 24, 339, 33));
}

TEST_F(UpdateWindowTest, TabOrderFollowsTheLayout) {
    const auto window = makeWindow();
    const QList<QWidget*> expected{window->pnlNote, window->PB_Whole, window->pnlDown,
                                   window->btnOk, window->btnCancel};

    // The focus chain also holds widgets without a place in this order, such as the labels, so
    // only the expected ones are collected.
    QList<QWidget*> chain;
    QWidget* w = window.get();
    // The chain is a ring that starts at the window, so the test for having come round must follow
    // the first step. The limit of 10 ends a walk that keeps meeting the controls without
    // returning to the window.
    do {
        if (expected.contains(w)) {
            chain.append(w);
        }
        w = w->nextInFocusChain();
    } while (w != window.get() && chain.size() < 10);

    EXPECT_EQ(chain, expected);
    // Of these only the buttons take the focus, so Tab goes back and forth
    // between them.
    EXPECT_NE(window->btnOk->focusPolicy() & Qt::TabFocus, 0);
    EXPECT_NE(window->btnCancel->focusPolicy() & Qt::TabFocus, 0);
    EXPECT_EQ(window->PB_Whole->focusPolicy() & Qt::TabFocus, 0);
}

TEST_F(UpdateWindowTest, TextsUseFontsWithChineseGlyphs) {
    // Without such a font every Chinese text is a row of boxes.
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty());
    const auto window = makeWindow();

    struct Expectation {
        QWidget* widget;
        QString wanted;
        int pixelSize;
    };
    for (const Expectation& e : {Expectation{window.get(), QStringLiteral("Tahoma"), 11},
                                 Expectation{window->lblAction, QStringLiteral("Tahoma"), 11},
                                 Expectation{window->btnOk, QStringLiteral("Tahoma"), 11},
                                 Expectation{window->pnlNote, QStringLiteral("MS Sans Serif"), 12},
                                 Expectation{window->lblTotal, QStringLiteral("MS Sans Serif"), 12}}) {
        // Names the widget in each failure, since all five go through the same lines.
        SCOPED_TRACE(e.widget->objectName().toStdString());
        // The size asked for; the family below is the one the machine really uses.
        EXPECT_EQ(e.widget->font().pixelSize(), e.pixelSize);
        const QString family = QFontInfo(e.widget->font()).family();
        // Where the wanted font is not installed another one is substituted, which is accepted as
        // long as it covers Simplified Chinese.
        EXPECT_TRUE(family == e.wanted ||
                    QFontDatabase::writingSystems(family).contains(QFontDatabase::SimplifiedChinese))
            << family.toStdString();
    }
}

// --- FormCreate and FormShow ------------------------------------------------

struct StartRow {
    const char* name;
    const char* verInfo;  // nullptr: no version file at all
    QString welcome;
    QString ver;
    QString productName;
    QString mainExe;
    QString tag;
    QString url;
};

std::ostream& operator<<(std::ostream& os, const StartRow& row) { return os << row.name; }

class FormCreateTest : public ::testing::TestWithParam<StartRow> {
protected:
    TestInstallation install;
    ScriptedUserInterface ui;
};

TEST_P(FormCreateTest, ReadsTheInstallationAndWelcomesTheUser) {
    const StartRow& row = GetParam();
    // A null pointer leaves the installation without a version file, which is a different case
    // from a file whose keys are missing or empty.
    if (row.verInfo != nullptr) {
        install.writeVersionFile(row.verInfo);
    }
    TfrmUpdateMain window(install.updaterExe(), &ui);
    window.show();

    EXPECT_EQ(window.pnlNote->text(), row.welcome);
    EXPECT_EQ(window.LocalVerStr, row.ver);
    EXPECT_EQ(window.strProductName, row.productName);
    EXPECT_EQ(window.strMainExeFile, row.mainExe);
    EXPECT_EQ(window.strSoftWareTag, row.tag);
    EXPECT_EQ(window.MyURL, row.url);

    // From here on the values are the same for each row: they depend on the updater's path or are
    // starting values that no version file changes.
    EXPECT_EQ(window.strSysPath, install.sysPath());
    EXPECT_EQ(window.FstrUpdateFullPath, install.sysPath() + QStringLiteral("Update/"));
    EXPECT_EQ(window.strVerfile, QStringLiteral("VelmoraCostVersion.ini"));
    // The starting value, as no manifest has been fetched yet.
    EXPECT_EQ(window.NetVerStr, QStringLiteral("Ver1.0"));
    EXPECT_EQ(window.nDownFileCount, 0);
    EXPECT_TRUE(window.NetFileList.isEmpty());
    EXPECT_TRUE(window.DownFileList.isEmpty());
    EXPECT_FALSE(window.AbortTransfer);
    // Opening the window shows no box, even when the version file is missing.
    EXPECT_TRUE(ui.boxes().empty());
}

// Without a file the tag is empty, so the address ends in two slashes. In an existing file a
// missing key takes its default, but an empty one differs by key: an empty ProductName stays empty
// and drops out of the welcome, while an empty DownloadHost falls back to the configured host.
INSTANTIATE_TEST_SUITE_P(
    VersionFiles, FormCreateTest,
    ::testing::Values(
        // The defaults apply to missing keys of an existing file only.
        StartRow{"NoVersionFile", nullptr, QStringLiteral("欢迎使用智能升级"), {}, {}, {}, {},
                 QStringLiteral("http://") + kHost + QStringLiteral("/DownLoad//")},
        StartRow{"NoProductName", "Ver=Ver2.0\r\nMainExe=Cost\r\nSoftWareTag=CostPro\r\n",
                 QStringLiteral("欢迎使用Norvex造价软件平台智能升级"), QStringLiteral("Ver2.0"),
                 QStringLiteral("Norvex造价软件平台"), QStringLiteral("Cost"),
                 QStringLiteral("CostPro"),
                 QStringLiteral("http://") + kHost + QStringLiteral("/DownLoad/CostPro/")},
        StartRow{"EmptyProductName", "ProductName=\r\n", QStringLiteral("欢迎使用智能升级"),
                 QStringLiteral("Ver1.0"), {}, QStringLiteral("VelmoraCost.exe"),
                 QStringLiteral("VelmoraCost"),
                 QStringLiteral("http://") + kHost + QStringLiteral("/DownLoad/VelmoraCost/")},
        StartRow{"AllKeys",
                 "Ver=Ver2.1.0\r\nProductName=造价平台\r\nMainExe=Bin/Cost\r\nSoftWareTag=T1\r\n",
                 QStringLiteral("欢迎使用造价平台智能升级"), QStringLiteral("Ver2.1.0"),
                 QStringLiteral("造价平台"), QStringLiteral("Bin/Cost"), QStringLiteral("T1"),
                 QStringLiteral("http://") + kHost + QStringLiteral("/DownLoad/T1/")},
        StartRow{"DownloadHost", "SoftWareTag=T1\r\nDownloadHost=127.0.0.1:8080\r\n",
                 QStringLiteral("欢迎使用Norvex造价软件平台智能升级"), QStringLiteral("Ver1.0"),
                 QStringLiteral("Norvex造价软件平台"), QStringLiteral("VelmoraCost.exe"),
                 QStringLiteral("T1"), QStringLiteral("http://127.0.0.1:8080/DownLoad/T1/")},
        StartRow{"EmptyDownloadHost", "SoftWareTag=T1\r\nDownloadHost=\r\n",
                 QStringLiteral("欢迎使用Norvex造价软件平台智能升级"), QStringLiteral("Ver1.0"),
                 QStringLiteral("Norvex造价软件平台"), QStringLiteral("VelmoraCost.exe"),
                 QStringLiteral("T1"),
                 QStringLiteral("http://") + kHost + QStringLiteral("/DownLoad/T1/")}),
    [](const ::testing::TestParamInfo<StartRow>& row) { return std::string(row.param.name); });

struct FolderRow {
    const char* name;
    QString updaterExe;
    QString updaterFolder;
    QString sysPath;
};

std::ostream& operator<<(std::ostream& os, const FolderRow& row) { return os << row.name; }

class InstallationFolderTest : public ::testing::TestWithParam<FolderRow> {};

// Traced for the first row: /opt/Cost/Update/norvex-updater loses its file name to give
// /opt/Cost/Update/, and the parent of that, with a separator added, is /opt/Cost/.
TEST_P(InstallationFolderTest, IsTheParentOfTheUpdatersFolder) {
    const FolderRow& row = GetParam();
    ScriptedUserInterface ui;
    // No installation is set up: the folders are worked out from the path given, and the window is
    // never shown.
    const TfrmUpdateMain window(row.updaterExe, &ui);

    EXPECT_EQ(window.FstrUpdateFullPath, row.updaterFolder);
    EXPECT_EQ(window.strSysPath, row.sysPath);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, InstallationFolderTest,
    ::testing::Values(FolderRow{"TwoLevelsDeep", QStringLiteral("/opt/Cost/Update/norvex-updater"),
                                QStringLiteral("/opt/Cost/Update/"), QStringLiteral("/opt/Cost/")},
                      // The root keeps its separator, so the folder ends in two.
                      FolderRow{"UnderTheRoot", QStringLiteral("/Update/norvex-updater"),
                                QStringLiteral("/Update/"), QStringLiteral("//")}),
    [](const ::testing::TestParamInfo<FolderRow>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace norvex
