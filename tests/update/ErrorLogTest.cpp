#include "update/ErrorLog.h"

#include "platform/text/Errors.h"
#include "support/ErrorMatchers.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

#include <iostream>
#include <ostream>

namespace norvex {
namespace {

using test::ContainsText;
using test::ErrorMessage;
using test::TempFolder;
using ::testing::AllOf;
using ::testing::Property;
using ::testing::Throws;

RegionalSettings yearMonthDay24() {
    RegionalSettings s;
    s.shortDateFormat = QStringLiteral("yyyy/M/d");
    s.timeSeparator = QStringLiteral(":");
    s.twelveHourClock = false;
    s.hourLeadingZero = false;
    return s;
}

struct LineRow {
    const char* name;
    RegionalSettings settings;
    QDateTime moment;
    QString expected;
};

std::ostream& operator<<(std::ostream& os, const LineRow& row) { return os << row.name; }

class LogDateTimeTest : public ::testing::TestWithParam<LineRow> {};

TEST_P(LogDateTimeTest, FormatsWithTheRegionalSettings) {
    const LineRow& row = GetParam();
    EXPECT_EQ(formatLogDateTime(row.moment, row.settings), row.expected);
}

QDateTime at(int h, int m, int s, int ms = 0) {
    return QDateTime(QDate(2024, 5, 7), QTime(h, m, s, ms));
}

RegionalSettings twelveHour(bool before, bool zero, QString am, QString pm) {
    RegionalSettings s = yearMonthDay24();
    s.twelveHourClock = true;
    s.markerBeforeTime = before;
    s.hourLeadingZero = zero;
    s.amText = std::move(am);
    s.pmText = std::move(pm);
    return s;
}

RegionalSettings dotted() {
    RegionalSettings s;
    s.shortDateFormat = QStringLiteral("dd.MM.yy");
    s.timeSeparator = QStringLiteral(".");
    s.hourLeadingZero = true;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, LogDateTimeTest,
    ::testing::Values(
        LineRow{"example", yearMonthDay24(), at(9, 5, 3), "2024/5/7 9:05:03"},
        LineRow{"midnight", yearMonthDay24(), at(0, 0, 0), "2024/5/7"},
        LineRow{"just after midnight", yearMonthDay24(), at(0, 0, 0, 1), "2024/5/7 0:00:00"},
        LineRow{"afternoon", yearMonthDay24(), at(21, 5, 3), "2024/5/7 21:05:03"},
        LineRow{"12h marker after", twelveHour(false, false, "AM", "PM"), at(21, 5, 3),
                "2024/5/7 9:05:03 PM"},
        LineRow{"12h noon", twelveHour(false, false, "AM", "PM"), at(12, 0, 0),
                "2024/5/7 12:00:00 PM"},
        LineRow{"12h half past midnight", twelveHour(false, true, "AM", "PM"), at(0, 30, 0),
                "2024/5/7 12:30:00 AM"},
        LineRow{"12h marker before", twelveHour(true, false, QStringLiteral("上午"),
                                                QStringLiteral("下午")),
                at(9, 5, 3), QStringLiteral("2024/5/7 上午 9:05:03")},
        LineRow{"leading zero and dots", dotted(), at(9, 5, 3), "07.05.24 09.05.03"}));

TEST(RegionalSettingsTest, ReadsTheClockFromTheLocale) {
    const RegionalSettings us = RegionalSettings::fromLocale(QLocale(QLocale::English,
                                                                     QLocale::UnitedStates));
    EXPECT_TRUE(us.twelveHourClock);
    EXPECT_FALSE(us.markerBeforeTime);
    EXPECT_EQ(us.timeSeparator, ":");
    EXPECT_EQ(formatLogDateTime(at(21, 5, 3), us), "5/7/24 9:05:03 PM");

    const RegionalSettings de = RegionalSettings::fromLocale(QLocale(QLocale::German,
                                                                     QLocale::Germany));
    EXPECT_FALSE(de.twelveHourClock);
    EXPECT_TRUE(de.hourLeadingZero);
    EXPECT_EQ(formatLogDateTime(at(9, 5, 3), de), "07.05.24 09:05:03");

    // Quoted text in the pattern ("HH 'h' mm") is a literal, not a separator.
    const RegionalSettings ca = RegionalSettings::fromLocale(QLocale(QLocale::French, QLocale::Canada));
    EXPECT_EQ(formatLogDateTime(at(9, 5, 3), ca), "2024-05-07 09:05:03");
    // A dot separator and no leading zero ("H.mm").
    const RegionalSettings fi = RegionalSettings::fromLocale(QLocale(QLocale::Finnish, QLocale::Finland));
    EXPECT_EQ(formatLogDateTime(at(9, 5, 3), fi), "7.5.2024 9.05.03");
}

// The text in the system code page: UTF-8 on Linux, the ANSI code page on
// Windows (936 on a Chinese system; under Wine the locale's, where Chinese
// may become "?").
QByteArray inSystemCodePage(const QString& text) {
#ifdef _WIN32
    const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16());
    const int length = static_cast<int>(text.size());
    QByteArray bytes(WideCharToMultiByte(CP_ACP, 0, wide, length, nullptr, 0, nullptr, nullptr),
                     Qt::Uninitialized);
    WideCharToMultiByte(CP_ACP, 0, wide, length, bytes.data(), static_cast<int>(bytes.size()), nullptr,
                        nullptr);
    return bytes;
#else
    return text.toUtf8();
#endif
}

class ErrorLogTest : public ::testing::Test {
protected:
    ErrorLog logAt(const QString& sysPath, QDateTime moment = at(9, 5, 3)) const {
        return ErrorLog(sysPath, yearMonthDay24(), [moment] { return moment; });
    }
    TempFolder dir;
};

TEST_F(ErrorLogTest, CreatesThenAppendsLinesInTheSystemCodePage) {
    logAt(dir.sysPath()).WriteErrLog(QStringLiteral("获取升级配置文件失败，错误信息如下:timeout"));
    logAt(dir.sysPath(), at(0, 0, 0)).WriteErrLog("second\r\nline");
    EXPECT_EQ(dir.read("Error.Log"),
              inSystemCodePage(QStringLiteral("2024/5/7 9:05:03: 获取升级配置文件失败，错误信息如下:timeout\r\n"
                                              "2024/5/7: second\r\nline\r\n")));
}

TEST_F(ErrorLogTest, KeepsEarlierEntries) {
    dir.write("Error.Log", "older entry without newline");
    logAt(dir.sysPath()).WriteErrLog("x");
    EXPECT_EQ(dir.read("Error.Log"), "older entry without newline2024/5/7 9:05:03: x\r\n");
}


TEST_F(ErrorLogTest, FailuresCarryTheirCodeAndCloseTheFile) {
    // Error.Log is a folder: it cannot be opened for writing.
    QDir().mkpath(dir.file("folder/Error.Log"));
#ifdef _WIN32
    // Windows has no device file to put under the name (mknod, /dev/full).
    const bool haveFullDevice = false;
#else
    // Error.Log is a device that refuses every write (made with mknod, as a
    // link to /dev/full is no longer followed): the file opens, the write
    // fails, and the file must still be closed.
    QDir().mkpath(dir.file("full"));
    const bool haveFullDevice =
        ::mknod(QFile::encodeName(dir.file("full/Error.Log")).constData(), S_IFCHR | 0666,
                makedev(1, 7)) == 0;
#endif

    const struct {
        QString sysPath;
        int code;
        QString message;
    } rows[] = {
        {dir.file("missing-folder/"), 2, "File not found"},
        {dir.sysPath() + QString(5000, u'a') + "/", 3, "Invalid filename"},
        {dir.sysPath() + QString(300, u'a') + "/", 3, "Invalid filename"},
        {dir.file("folder/"), 21, "I/O error 21"},
        {dir.file("full/"), 28, "I/O error 28"},
    };
    for (const auto& row : rows) {
        if (row.code == 28 && !haveFullDevice) {
            continue;  // mknod needs root, and Windows has none
        }
        const int before = test::openDescriptorCount();
        EXPECT_THAT([&] { logAt(row.sysPath).WriteErrLog("x"); },
                    Throws<InOutError>(
                        AllOf(Property("code", &InOutError::code, row.code), ErrorMessage(row.message))))
            << row.sysPath.left(80).toStdString();
        EXPECT_EQ(test::openDescriptorCount(), before) << row.message.toStdString();
    }
}

TEST_F(ErrorLogTest, ALinkNamedErrorLogIsNeverWrittenThrough) {
    // The log's lines carry text from the server; a link planted under its
    // name must not carry them anywhere else.
    test::TempFolder outside;
    outside.write("victim.txt", "untouched");
    QDir().mkpath(dir.file("inst"));
    ASSERT_TRUE(test::makeLink(outside.file("victim.txt"), dir.file("inst/Error.Log")));
    EXPECT_THAT([&] { logAt(dir.file("inst/")).WriteErrLog("server text"); },
                Throws<Error>(ErrorMessage(AllOf(ContainsText("Error.Log"), ContainsText("链接")))));
    EXPECT_EQ(outside.read("victim.txt"), "untouched");
}

// Windows has no read-only folder: its read-only attribute keeps nobody from
// writing into a folder, and the tests run as the only user there is.
#ifndef _WIN32
TEST_F(ErrorLogTest, ReadOnlyFolderIsAccessDenied) {
    QDir().mkpath(dir.file("ro"));
    QFile::setPermissions(dir.file("ro"), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther |
                                              QFile::ExeOther);
    const QString sysPath = dir.file("ro/");
    EXPECT_TRUE(test::runUnprivileged([&] {
        try {
            logAt(sysPath).WriteErrLog("x");
        } catch (const InOutError& e) {
            return e.code() == 5 && e.message() == "File access denied";
        }
        std::cerr << "writing into a read-only folder succeeded\n";
        return false;
    }));
}
#endif

}  // namespace
}  // namespace norvex
