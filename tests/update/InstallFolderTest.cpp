/*
 * Pins how the updater finds the installation folder from its own path. The table checks
 * parentFolderRule one step at a time, and the last test checks folderOfPath and installFolderOf,
 * whose result keeps its closing separator.
 */
#include "update/InstallFolder.h"

#include <gtest/gtest.h>

#include <ostream>

namespace norvex {
namespace {

struct RuleRow {
    QString path;
    QString parent;
};

// GoogleTest prints a row through this operator, so a failing case shows its path.
std::ostream& operator<<(std::ostream& os, const RuleRow& row) {
    return os << '"' << row.path.toStdString() << '"';
}

class ParentFolderRuleTest : public ::testing::TestWithParam<RuleRow> {};

TEST_P(ParentFolderRuleTest, StepsUpOneFolderAndKeepsTheRoot) {
    EXPECT_EQ(parentFolderRule(GetParam().path), GetParam().parent);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ParentFolderRuleTest,
    ::testing::Values(RuleRow{"/opt/Cost/Update/", "/opt/Cost/Update"},
                      RuleRow{"/opt/Cost/Update", "/opt/Cost"},
                      RuleRow{"/Update", "/"},
                      RuleRow{"/", "/"},
                      // A separator right after another one is kept.
                      RuleRow{"/opt//Update", "/opt//"},
                      RuleRow{"Update", ""},
                      RuleRow{"", ""}));

TEST(InstallFolderTest, IsTwoStepsUpFromTheUpdatersFolderWithItsSeparator) {
    EXPECT_EQ(folderOfPath(QStringLiteral("/opt/Cost/Update/norvex-updater")),
              QStringLiteral("/opt/Cost/Update/"));
    EXPECT_EQ(installFolderOf(QStringLiteral("/opt/Cost/Update/")), QStringLiteral("/opt/Cost/"));
    // The two steps go from "/Update/" to "/Update" and then to "/"; the separator added to that
    // root gives "//".
    EXPECT_EQ(installFolderOf(QStringLiteral("/Update/")), QStringLiteral("//"));
    EXPECT_EQ(folderOfPath(QStringLiteral("norvex-updater")), QString());
}

}  // namespace
}  // namespace norvex
