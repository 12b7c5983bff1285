// The system's error codes as the door tells them on Windows: one with an
// errno value near it as that value, one without as itself, its number kept
// for the person to quote to support.
#include "platform/files/SystemCalls.h"
#include "platform/files/SystemCallsWindows.h"
#include "platform/text/Errors.h"
#include "platform/files/SystemErrorText.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <system_error>

namespace norvex {
namespace {

TEST(ErrorCodesWindowsTest, ACodeNearAnErrnoValueBecomesThatValue) {
    const struct {
        DWORD code;
        std::errc err;
    } rows[] = {
        {ERROR_FILE_NOT_FOUND, std::errc::no_such_file_or_directory},
        {ERROR_ACCESS_DENIED, std::errc::permission_denied},
        {ERROR_SHARING_VIOLATION, std::errc::device_or_resource_busy},
        {ERROR_WRITE_PROTECT, std::errc::read_only_file_system},
        {ERROR_DISK_FULL, std::errc::no_space_on_device},
    };
    for (const auto& row : rows) {
        const std::error_code err = sys::errorFrom(row.code);
        EXPECT_EQ(err.category(), std::generic_category()) << row.code;
        EXPECT_TRUE(sys::is(err, row.err)) << row.code;
        EXPECT_EQ(systemErrorText(err), systemErrorText(err.value())) << row.code;
    }
    EXPECT_FALSE(sys::errorFrom(ERROR_SUCCESS));
}

// Not EIO ("磁盘读写错误"), which would hide from support which failure it was.
TEST(ErrorCodesWindowsTest, ACodeWithNoErrnoValueKeepsItsNumber) {
    for (const DWORD code : {DWORD{ERROR_NOT_READY}, DWORD{ERROR_CRC}, DWORD{ERROR_UNRECOGNIZED_VOLUME}}) {
        const std::error_code err = sys::errorFrom(code);
        EXPECT_EQ(err.category(), std::system_category()) << code;
        EXPECT_EQ(err.value(), static_cast<int>(code));
        // Nor is it taken for one, not even where the C++ library counts it
        // as equal to one (ERROR_CRC to EIO): the classification of failures
        // goes by the errno values alone.
        EXPECT_FALSE(sys::is(err, std::errc::io_error)) << code;
        EXPECT_FALSE(sys::is(err, std::errc::permission_denied)) << code;

        const QString text = systemErrorText(err);
        EXPECT_TRUE(text.endsWith(QStringLiteral(" (Windows 错误 %1)").arg(code))) << text.toStdString();
        // The system's own words come first, without their full stop.
        const QString words = text.left(text.lastIndexOf(QStringLiteral(" (Windows")));
        EXPECT_EQ(words, sys::errorText(err)) << text.toStdString();
        EXPECT_FALSE(words.isEmpty()) << code;
        EXPECT_FALSE(words.endsWith(u'.')) << text.toStdString();

        // The classic I/O failure quotes the same number.
        const InOutError io = InOutError::fromSystemError(err);
        EXPECT_EQ(io.code(), static_cast<int>(code));
        EXPECT_EQ(io.message(), QStringLiteral("I/O error %1").arg(code));
    }
}

}  // namespace
}  // namespace norvex
