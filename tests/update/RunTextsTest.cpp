/*
 * Checks the texts a run shows, character by character. One part fills placeholders through
 * format, another fixes the shape of the transfer failure prefix, and a table drives
 * userFailureText with an error text and the aborted flag.
 */
#include "update/RunTexts.h"

#include <gtest/gtest.h>

#include <ostream>

namespace norvex::runtext {
namespace {

TEST(RunTextsTest, PlaceholdersTakeTheirArgumentsUnchanged) {
    EXPECT_EQ(format(kUpgradeNote, {"Ver3.2.0", "3.2.2"}),
              QStringLiteral("从旧版本( Ver3.2.0 )升级到新版本( 3.2.2 )"));
    // An empty argument still takes its place, which leaves the two spaces between the brackets.
    EXPECT_EQ(format(kUpToDateNote, {""}), QStringLiteral("已经是最新版本(  )，无需更新！"));
    // An argument that itself holds "%S" or "%1" is not expanded again.
    EXPECT_EQ(format(kUpgradeNote, {"%S", "%1"}),
              QStringLiteral("从旧版本( %S )升级到新版本( %1 )"));
    EXPECT_EQ(format(kDownloading, {"Bin\\Patch2.2.0.zip"}),
              QStringLiteral("正在下载新版本文件Bin\\Patch2.2.0.zip,请稍候..."));
}

TEST(RunTextsTest, TheTransferFailurePrefixIsExact) {
    EXPECT_EQ(kTransferFailurePrefix.size(), 19);
    // Index 18 is the last of the 19 characters, a full-width colon, while the comma at 11 is the
    // ASCII one.
    EXPECT_EQ(kTransferFailurePrefix[18], QChar(0xFF1A));
    EXPECT_EQ(kTransferFailurePrefix[11], u',');
}

struct TextCase {
    const char* text;
    bool aborted;
    const char16_t* shown;
};

// Its name in the test list and in failure messages.
void PrintTo(const TextCase& row, std::ostream* os) {
    *os << '"' << row.text << (row.aborted ? "\" aborted" : "\"");
}

class FailureTextTest : public ::testing::TestWithParam<TextCase> {};

// The interrupt wording needs both the flag and the exact-case words "Operation aborted", which
// may stand anywhere in the text; otherwise the text comes back as it was.
TEST_P(FailureTextTest, OnlyAnInterruptedAbortReadsAsTheUsersInterrupt) {
    EXPECT_EQ(userFailureText(QString::fromUtf8(GetParam().text), GetParam().aborted),
              QString::fromUtf16(GetParam().shown));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FailureTextTest,
    ::testing::Values(TextCase{"Operation aborted", true, u"已被用户中断"},
                      TextCase{"Socket: Operation aborted by peer", true, u"已被用户中断"},
                      TextCase{"Operation aborted", false, u"Operation aborted"},
                      TextCase{"operation aborted", true, u"operation aborted"},
                      TextCase{"Read timed out.", true, u"Read timed out."},
                      TextCase{"", true, u""}));

}  // namespace
}  // namespace norvex::runtext
