/*
 * Pins down how failures become codes and texts. A table drives the errno mapping through
 * InOutError::fromErrno, a matcher checks the fixed text of SilentAbort, and describe() is fed
 * exceptions that are really thrown, including one that is not an exception class.
 */
#include "platform/text/Errors.h"

#include "support/ErrorMatchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>

#include <cerrno>

namespace norvex {
namespace {

struct ErrnoRow {
    int err;
    int code;
    const char* message;
};

// Its name in the test list and in failure messages.
void PrintTo(const ErrnoRow& row, std::ostream* os) {
    *os << "errno " << row.err;
}

class InOutErrorTest : public ::testing::TestWithParam<ErrnoRow> {};

TEST_P(InOutErrorTest, MapsErrnoToCodeAndMessage) {
    const ErrnoRow& row = GetParam();
    const InOutError e = InOutError::fromErrno(row.err);
    EXPECT_EQ(e.code(), row.code);
    EXPECT_EQ(e.message(), QString::fromLatin1(row.message));
    // The narrow text must agree with message(), so a handler that only knows what() reports the
    // same words.
    EXPECT_STREQ(e.what(), row.message);
}

// Several errno values may share one code: EACCES, EPERM and EROFS all give 5. One without a
// classic code keeps its own number, so ENOSPC gives code 28 and "I/O error 28".
INSTANTIATE_TEST_SUITE_P(
    Table, InOutErrorTest,
    ::testing::Values(ErrnoRow{ENOENT, 2, "File not found"},
                      ErrnoRow{ENAMETOOLONG, 3, "Invalid filename"},
                      ErrnoRow{EMFILE, 4, "Too many open files"},
                      ErrnoRow{ENFILE, 4, "Too many open files"},
                      ErrnoRow{EACCES, 5, "File access denied"},
                      ErrnoRow{EPERM, 5, "File access denied"},
                      ErrnoRow{EROFS, 5, "File access denied"},
                      ErrnoRow{ENOSPC, ENOSPC, "I/O error 28"},
                      ErrnoRow{EISDIR, EISDIR, "I/O error 21"}));

TEST(SilentAbortTest, IsAnErrorWithItsFixedText) {
    EXPECT_THAT([] { throw SilentAbort(); },
                ::testing::Throws<Error>(test::ErrorMessage(QStringLiteral("Operation aborted"))));
}

// One decoder for every catch-all: a standard exception's text is UTF-8, as
// ours are (the window once decoded it so and the apply otherwise).
TEST(DescribeTest, GivesTheTextOfWhateverWasThrown) {
    const auto thrown = [](auto&& make) {
        try {
            make();
        } catch (...) {
            // std::current_exception() is null outside a handler, so the call has to stay inside
            // this catch.
            return describe(std::current_exception());
        }
        // Reached only if make() threw nothing; the empty text then fails the comparison.
        return QString();
    };
    EXPECT_EQ(thrown([] { throw Error(QStringLiteral("无法写入文件 a")); }), "无法写入文件 a");
    EXPECT_EQ(thrown([] { throw SilentAbort(); }), "Operation aborted");
    EXPECT_EQ(thrown([] { throw std::runtime_error("磁盘已满"); }), QStringLiteral("磁盘已满"));
    // An int carries no text, so a fixed one stands in.
    EXPECT_EQ(thrown([] { throw 7; }), "Unknown error");
}

}  // namespace
}  // namespace norvex
