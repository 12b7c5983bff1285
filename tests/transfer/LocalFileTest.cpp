#include "support/TestSupport.h"
#include "platform/Errors.h"
#include "transfer/LocalFile.h"

#include <QFile>

#include <gtest/gtest.h>

namespace norvex {
namespace {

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

TEST(LocalFileTest, NamesTheFileAndTheReasonWhenItCannotBeOpened) {
    test::TempFolder dir;
    const QString missing = dir.file("none/f.zip");
    try {
        LocalFile file(missing);
        ADD_FAILURE() << "opened";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("Cannot create file \"%1\". No such file or directory").arg(missing));
    }
    try {
        LocalFile file(dir.path());
        ADD_FAILURE() << "opened a folder";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Cannot open file \"%1\". Is a directory").arg(dir.path()));
    }
}

}  // namespace
}  // namespace norvex
