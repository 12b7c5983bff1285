#include "update/RunTexts.h"

#include <gtest/gtest.h>

namespace norvex::runtext {
namespace {

TEST(RunTextsTest, PlaceholdersTakeTheirArgumentsUnchanged) {
    EXPECT_EQ(format(kUpgradeNote, {"Ver3.2.0", "3.2.2"}),
              QStringLiteral("从旧版本( Ver3.2.0 )升级到新版本( 3.2.2 )"));
    EXPECT_EQ(format(kUpToDateNote, {""}), QStringLiteral("已经是最新版本(  )，无需更新！"));
    // An argument that itself holds "%S" or "%1" is not expanded again.
    EXPECT_EQ(format(kUpgradeNote, {"%S", "%1"}),
              QStringLiteral("从旧版本( %S )升级到新版本( %1 )"));
    EXPECT_EQ(format(kDownloading, {"Bin\\Patch2.2.0.zip"}),
              QStringLiteral("正在下载新版本文件Bin\\Patch2.2.0.zip,请稍候..."));
}

}  // namespace
}  // namespace norvex::runtext
