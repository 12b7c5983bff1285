#include "platform/Files.h"

#include "platform/Errors.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <ostream>

#include <sys/stat.h>
#include <unistd.h>

namespace norvex::files {
namespace {

struct NameRow {
    const char* label;
    QString name;
    std::optional<QStringList> parts;
};

void PrintTo(const NameRow& row, std::ostream* os) {
    *os << row.label;
}

class PartsInsideTest : public ::testing::TestWithParam<NameRow> {};

TEST_P(PartsInsideTest, ResolvesOrRefuses) {
    EXPECT_EQ(partsInside(GetParam().name), GetParam().parts);
}

INSTANTIATE_TEST_SUITE_P(
    Names, PartsInsideTest,
    ::testing::Values(
        NameRow{"Plain", "Patch2.1.3.zip", QStringList{"Patch2.1.3.zip"}},
        NameRow{"BothSeparators", "Bin\\sub/x.dll", QStringList{"Bin", "sub", "x.dll"}},
        NameRow{"EmptyAndDotParts", "a//./b/", QStringList{"a", "b"}},
        NameRow{"LeadingSeparatorIsAppended", "\\Patch.zip", QStringList{"Patch.zip"}},
        NameRow{"ParentTakesBackAPart", "a\\..\\b.zip", QStringList{"b.zip"}},
        NameRow{"DotsInANameAreAName", "..patch.zip", QStringList{"..patch.zip"}},
        NameRow{"Empty", "", QStringList{}},
        NameRow{"ParentFirst", "..\\evil.zip", std::nullopt},
        NameRow{"ParentClimbsAfterAPart", "a/./../../evil.zip", std::nullopt},
        NameRow{"ParentAlone", "..", std::nullopt},
        NameRow{"ClimbsAndComesBack", "../inst/x", std::nullopt},
        NameRow{"Drive", "C:\\evil.zip", std::nullopt},
        NameRow{"DriveRelative", "c:evil.zip", std::nullopt},
        NameRow{"Share", "\\\\server\\share\\x", std::nullopt},
        NameRow{"DoubleSlash", "//etc/passwd", std::nullopt}),
    [](const auto& row) { return std::string(row.param.label); });

TEST(FilesTest, MakeFoldersReportsWhatItCreatedAndRefusesAFileInTheWay) {
    test::TempFolder dir;
    EXPECT_EQ(makeFolders(dir.file("a/b/c")),
              QStringList({dir.file("a"), dir.file("a/b"), dir.file("a/b/c")}));
    EXPECT_TRUE(makeFolders(dir.file("a/b")).isEmpty());
    dir.write("a/file", "x");  // a/ exists by now
    EXPECT_THROW(makeFolders(dir.file("a/file/d")), Error);
    EXPECT_FALSE(QFile::exists(dir.file("a/file/d")));
}

TEST(FilesTest, RemoveTreeRemovesLinksNotWhatTheyPointTo) {
    test::TempFolder dir;
    QDir().mkpath(dir.file("keep"));
    dir.write("keep/precious.txt", "keep me");
    QDir().mkpath(dir.file("gone/deep/er"));
    dir.write("gone/deep/er/x", "x");
    ASSERT_EQ(::symlink(QFile::encodeName(dir.file("keep")).constData(),
                        QFile::encodeName(dir.file("gone/link")).constData()),
              0);

    removeTree(dir.file("gone"));
    removeTree(dir.file("not-there"));

    EXPECT_FALSE(QFile::exists(dir.file("gone")));
    EXPECT_EQ(dir.read("keep/precious.txt"), "keep me");
}

TEST(FilesTest, WriteReplacingKeepsTheModeOfTheFileItReplaces) {
    test::TempFolder dir;
    dir.write("v.ini", "old");
    ASSERT_EQ(::chmod(QFile::encodeName(dir.file("v.ini")).constData(), 0640), 0);

    writeReplacing(dir.file("v.ini"), "new", 0666, true);

    EXPECT_EQ(dir.read("v.ini"), "new");
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.file("v.ini")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640U);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"v.ini"}));
}

}  // namespace
}  // namespace norvex::files
