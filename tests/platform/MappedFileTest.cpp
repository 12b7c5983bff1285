#include "platform/files/MappedFile.h"

#include "platform/files/Files.h"
#include "platform/files/SystemErrorText.h"
#include "platform/text/Errors.h"
#include "support/ErrorMatchers.h"
#include "support/TestSupport.h"

#include <QDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

namespace norvex::files {
namespace {

// What the constructor threw, for a look at its text and code.
std::optional<Error> failureOf(const QString& path) {
    try {
        MappedFile mapped(path);
    } catch (const Error& e) {
        return e;
    }
    return std::nullopt;
}

TEST(MappedFileTest, HoldsTheFileBytes) {
    test::TempFolder dir;
    // More than a page, and not a whole number of them.
    const QByteArray bytes = test::randomBytes(300 * 1024 + 17, 1);
    dir.write("base.dll", bytes);

    const MappedFile mapped(dir.file("base.dll"));

    EXPECT_EQ(mapped.size(), static_cast<std::uint64_t>(bytes.size()));
    EXPECT_EQ(mapped.bytes(), QByteArrayView(bytes));
}

TEST(MappedFileTest, AnEmptyFileMapsToNoBytes) {
    test::TempFolder dir;
    dir.write("empty.dat", QByteArray());

    const MappedFile mapped(dir.file("empty.dat"));

    EXPECT_EQ(mapped.size(), 0U);
    EXPECT_TRUE(mapped.bytes().isEmpty());
}

// A move hands the mapping on: the bytes stay where they are, the object
// moved from holds none, and a mapping assigned over is let go.
TEST(MappedFileTest, AMoveHandsTheMappingOn) {
    test::TempFolder dir;
    dir.write("a.dat", "first file");
    dir.write("b.dat", "second file");
    MappedFile a(dir.file("a.dat"));
    const char* where = a.bytes().data();

    MappedFile moved(std::move(a));
    EXPECT_EQ(moved.bytes().data(), where);
    EXPECT_EQ(moved.bytes(), QByteArrayView("first file"));
    EXPECT_EQ(a.size(), 0U);  // NOLINT(bugprone-use-after-move): what a move leaves is the point
    EXPECT_TRUE(a.bytes().isEmpty());

    moved = MappedFile(dir.file("b.dat"));
    EXPECT_EQ(moved.bytes(), QByteArrayView("second file"));
}

// Neither the descriptor it opened with nor, on Windows, the mapping
// object outlives the mapping; and once it is gone, the file may be
// replaced (Windows refuses to rename over a mapped file).
TEST(MappedFileTest, LeavesNothingOpenOnceItGoes) {
    test::TempFolder dir;
    dir.write("base.dll", test::randomBytes(64 * 1024, 2));
    dir.write("new.dll", "new");
    const int before = test::openDescriptorCount();
    {
        const MappedFile mapped(dir.file("base.dll"));
        EXPECT_EQ(mapped.size(), 64U * 1024U);
    }
    EXPECT_EQ(test::openDescriptorCount(), before);
    replace(dir.file("new.dll"), dir.file("base.dll"));
    EXPECT_EQ(dir.read("base.dll"), "new");
}

TEST(MappedFileTest, RefusesALinkAtTheLastPart) {
    test::TempFolder dir;
    dir.write("target.dll", "not through a link");
    ASSERT_TRUE(test::makeLink(dir.file("target.dll"), dir.file("link.dll")));

    const std::optional<Error> failure = failureOf(dir.file("link.dll"));

    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->systemError(), std::error_code(ELOOP, std::generic_category()));
    EXPECT_THAT(failure->message(),
                test::StartsWithText(QStringLiteral("无法读取 %1：").arg(QDir::toNativeSeparators(dir.file("link.dll")))));
}

struct UnreadableRow {
    const char* label;
    const char* name;  // inside the test's folder
    int err;
};

void PrintTo(const UnreadableRow& row, std::ostream* os) {
    *os << row.label;
}

class UnreadableFileTest : public ::testing::TestWithParam<UnreadableRow> {};

// The text names the file as the person knows it, and gives the system's
// reason.
TEST_P(UnreadableFileTest, SaysWhichFileAndWhy) {
    test::TempFolder dir;
    QDir().mkpath(dir.file("Bin/folder.dll"));
    const QString path = dir.file(QString::fromUtf8(GetParam().name));

    const std::optional<Error> failure = failureOf(path);

    ASSERT_TRUE(failure);
    const std::error_code err(GetParam().err, std::generic_category());
    EXPECT_EQ(failure->systemError(), err);
    EXPECT_EQ(failure->message(),
              QStringLiteral("无法读取 %1：%2").arg(QDir::toNativeSeparators(path), systemErrorText(err)));
}

INSTANTIATE_TEST_SUITE_P(Files, UnreadableFileTest,
                         ::testing::Values(UnreadableRow{"Missing", "Bin/none.dll", ENOENT},
                                           UnreadableRow{"MissingFolder", "Gone/none.dll", ENOENT},
                                           UnreadableRow{"Folder", "Bin/folder.dll", EISDIR}),
                         [](const auto& row) { return std::string(row.param.label); });

}  // namespace
}  // namespace norvex::files
