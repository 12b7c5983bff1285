#include "support/TestSupport.h"
#include "platform/text/Errors.h"
#include "support/ErrorMatchers.h"
#include "transfer/LocalFile.h"

#include <QDir>
#include <QFile>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace norvex {
namespace {

using test::ErrorMessage;
using ::testing::Throws;

TEST(LocalFileTest, OpensAnExistingFileAtItsStartWithoutCuttingIt) {
    test::TempFolder dir;
    dir.write("f", "0123456789");
    {
        LocalFile file(dir.file("f"));
        EXPECT_EQ(file.size(), 10);
        EXPECT_EQ(file.position(), 0);
        EXPECT_TRUE(file.write("ab", 2));
    }
    EXPECT_EQ(dir.read("f"), "ab23456789");
    {
        LocalFile file(dir.file("f"));
        file.seek(4);
        EXPECT_TRUE(file.truncateHere());
        EXPECT_TRUE(file.close());
    }
    EXPECT_EQ(dir.read("f"), "ab23");
}

TEST(LocalFileTest, CreatesAMissingFileEmpty) {
    test::TempFolder dir;
    { LocalFile file(dir.file("new")); }
    EXPECT_TRUE(QFile::exists(dir.file("new")));
    EXPECT_EQ(dir.read("new"), "");
}

// The file is named as the system writes paths: "C:\..." on Windows.
TEST(LocalFileTest, NamesTheFileAndTheReasonWhenItCannotBeOpened) {
    test::TempFolder dir;
    const QString missing = QDir::toNativeSeparators(dir.file("none/f.zip"));
    const QString folder = QDir::toNativeSeparators(dir.path());
    EXPECT_THAT([&] { LocalFile file(dir.file("none/f.zip")); },
                Throws<Error>(ErrorMessage(
                    QStringLiteral("Cannot create file \"%1\". No such file or directory").arg(missing))));
    EXPECT_THAT([&] { LocalFile file(dir.path()); },
                Throws<Error>(
                    ErrorMessage(QStringLiteral("Cannot open file \"%1\". Is a directory").arg(folder))));
}

}  // namespace
}  // namespace norvex
