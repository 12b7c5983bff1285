// Which installation folders an updater with more rights than the person
// may work on: only those that no other account can change, checked from
// the root down. Needs root to hand folders to another account.

#include "platform/files/Rights.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <ostream>

namespace norvex {
namespace {

using Why = rights::OpenToOthers::Why;
constexpr uid_t kNobody = 65534;

void setMode(const QString& path, mode_t mode) {
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

void giveAway(const QString& path) {
    ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), kNobody, static_cast<gid_t>(-1)), 0)
        << path.toStdString();
}

// Inside a private folder of root's: makes the tree, and gives the path of
// the installation to check and the folder the rule must name (relative to
// the box; empty when none).
struct FolderCase {
    const char* label;
    std::function<QString(const QString& box)> make;
    std::optional<Why> why;
    const char* named;  // the folder named, relative to the box
    const char* who;
};

void PrintTo(const FolderCase& row, std::ostream* os) {
    *os << row.label;
}

class RightsRuleTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(RightsRuleTest, NamesTheFirstFolderAnotherAccountCouldChange) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to hand folders to another account";
    }
    test::TempFolder box;
    const QString install = GetParam().make(box.path());
    if (HasFatalFailure()) {
        return;
    }

    const std::optional<rights::OpenToOthers> open = rights::firstFolderOpenToOthers(install);

    if (!GetParam().why) {
        EXPECT_FALSE(open) << open->folder.toStdString();
        return;
    }
    ASSERT_TRUE(open);
    EXPECT_EQ(open->why, *GetParam().why);
    EXPECT_EQ(open->folder, box.path() + u'/' + QString::fromUtf8(GetParam().named));
    EXPECT_EQ(open->who, QString::fromUtf8(GetParam().who));
}

QString installIn(const QString& box, const QString& parent, mode_t parentMode, mode_t mode) {
    QDir().mkpath(box + u'/' + parent + QStringLiteral("/inst"));
    setMode(box + u'/' + parent, parentMode);
    setMode(box + u'/' + parent + QStringLiteral("/inst"), mode);
    return box + u'/' + parent + QStringLiteral("/inst/");
}

INSTANTIATE_TEST_SUITE_P(
    Folders, RightsRuleTest,
    ::testing::Values(
        FolderCase{"RootsAlone", [](const QString& b) { return installIn(b, "p", 0755, 0755); },
                   std::nullopt, "", ""},
        FolderCase{"GroupMayWrite", [](const QString& b) { return installIn(b, "p", 0755, 0775); },
                   Why::Group, "p/inst", "root"},
        FolderCase{"EveryoneMayWrite", [](const QString& b) { return installIn(b, "p", 0755, 0777); },
                   Why::Everyone, "p/inst", ""},
        // Sticky protects what is in a folder from others, not the folder's own
        // new entries: an installation must not have it.
        FolderCase{"StickyInstallationFolder",
                   [](const QString& b) { return installIn(b, "p", 0755, 01777); }, Why::Everyone,
                   "p/inst", ""},
        FolderCase{"OwnedByAnother",
                   [](const QString& b) {
                       const QString install = installIn(b, "p", 0755, 0755);
                       giveAway(b + "/p/inst");
                       return install;
                   },
                   Why::Owner, "p/inst", "nobody"},
        FolderCase{"ParentWritableByEveryone", [](const QString& b) { return installIn(b, "p", 0777, 0755); },
                   Why::Everyone, "p", ""},
        FolderCase{"ParentOwnedByAnother",
                   [](const QString& b) {
                       const QString install = installIn(b, "p", 0755, 0755);
                       giveAway(b + "/p");
                       return install;
                   },
                   Why::Owner, "p", "nobody"},
        // As /tmp: others may add their own, not rename or remove root's.
        FolderCase{"StickyParent", [](const QString& b) { return installIn(b, "p", 01777, 0755); },
                   std::nullopt, "", ""},
        FolderCase{"LinkOnTheWay",
                   [](const QString& b) {
                       installIn(b, "real", 0755, 0755);
                       test::makeLink(b + "/real", b + "/lnk");
                       return b + "/lnk/inst/";
                   },
                   Why::Link, "lnk", ""},
        // ".." is not folded away: the link before it is looked at too.
        FolderCase{"LinkBeforeDotDot",
                   [](const QString& b) {
                       installIn(b, "real", 0755, 0755);
                       QDir().mkpath(b + "/other/deep");
                       test::makeLink(b + "/other/deep", b + "/lnk");
                       return b + "/lnk/../../real/inst/";
                   },
                   Why::Link, "lnk", ""},
        FolderCase{"InstallationIsALink",
                   [](const QString& b) {
                       installIn(b, "real", 0755, 0755);
                       test::makeLink(b + "/real/inst", b + "/inst");
                       return b + "/inst/";
                   },
                   Why::Link, "inst", ""},
        FolderCase{"Missing", [](const QString& b) { return b + "/nothing/"; }, Why::Unknown,
                   "nothing", "文件或文件夹不存在"}),
    [](const auto& row) { return std::string(row.param.label); });

}  // namespace
}  // namespace norvex
