#include "platform/Errors.h"

#include "support/ErrorMatchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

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
    EXPECT_STREQ(e.what(), row.message);
}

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

}  // namespace
}  // namespace norvex
