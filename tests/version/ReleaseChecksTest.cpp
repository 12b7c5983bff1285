#include "version/ReleaseChecks.h"

#include "platform/Errors.h"
#include "support/TestSupport.h"
#include "version/IniFile.h"

#include <gtest/gtest.h>

#include <ostream>

namespace norvex {
namespace {

const QString kHex = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");

struct ValueRow {
    const char* name;
    QString value;
    bool valid;
};

void PrintTo(const ValueRow& row, std::ostream* os) {
    *os << row.name;
}

class ArchiveCheckTest : public ::testing::TestWithParam<ValueRow> {};

TEST_P(ArchiveCheckTest, TakesExactlySizeBlankAndLowercaseHex) {
    const std::optional<ArchiveCheck> check = parseArchiveCheck(GetParam().value);
    ASSERT_EQ(check.has_value(), GetParam().valid);
    if (check) {
        EXPECT_EQ(formatArchiveCheck(*check), GetParam().value);
        EXPECT_EQ(check->sha256.size(), 32);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, ArchiveCheckTest,
    ::testing::Values(ValueRow{"Plain", "4 " + kHex, true},
                      ValueRow{"Zero", "0 " + kHex, true},
                      ValueRow{"Largest", "18446744073709551615 " + kHex, true},
                      ValueRow{"BeyondSixtyFourBits", "18446744073709551616 " + kHex, false},
                      ValueRow{"UpperCaseHex", "4 " + kHex.toUpper(), false},
                      ValueRow{"ShortHex", "4 " + kHex.chopped(1), false},
                      ValueRow{"TwoBlanks", "4  " + kHex, false},
                      ValueRow{"NoSize", kHex, false},
                      ValueRow{"NegativeSize", "-4 " + kHex, false},
                      ValueRow{"LeadingZero", "04 " + kHex, false},
                      ValueRow{"TrailingBlank", "4 " + kHex + " ", false},
                      ValueRow{"Empty", "", false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ReleaseChecksTest, ChecksAreFoundByTheListedPathUnderTheSameKey) {
    test::TempFolder dir;
    dir.write("m.ini",
              ("[FilesList]\r\nFile1=Patch1.zip\r\nFile2=Bin\\Patch2.zip\r\nFile3=Patch3.zip\r\n"
               "[FilesHash]\r\nFile2=7 " + kHex + "\r\nFile1=bad\r\n").toUtf8());
    const ReleaseChecks checks = readReleaseChecks(IniFile(dir.file("m.ini")));
    EXPECT_TRUE(checks.hasSection);
    ASSERT_EQ(checks.byPath.size(), 1);
    EXPECT_EQ(checks.byPath.value("Bin\\Patch2.zip").size, 7U);
    EXPECT_EQ(checks.malformed.value("Patch1.zip"), "bad");
    EXPECT_FALSE(checks.byPath.contains("Patch3.zip"));
}

struct SignatureRow {
    const char* name;
    QByteArray text;
    bool valid;
};

void PrintTo(const SignatureRow& row, std::ostream* os) {
    *os << row.name;
}

class SignatureFileTest : public ::testing::TestWithParam<SignatureRow> {};

TEST_P(SignatureFileTest, IsOneLineOfBase64ForSixtyFourBytes) {
    EXPECT_EQ(parseSignatureFile(GetParam().text).has_value(), GetParam().valid);
}

const QByteArray kSignature = QByteArray(64, '\x5a').toBase64();

INSTANTIATE_TEST_SUITE_P(
    Files, SignatureFileTest,
    ::testing::Values(SignatureRow{"LineEndLf", kSignature + "\n", true},
                      SignatureRow{"LineEndCrLf", kSignature + "\r\n", true},
                      SignatureRow{"NoLineEnd", kSignature, true},
                      SignatureRow{"Empty", "", false},
                      SignatureRow{"Truncated", kSignature.first(40), false},
                      SignatureRow{"SixtyThreeBytes", QByteArray(63, 'x').toBase64(), false},
                      SignatureRow{"NotBase64", QByteArray(88, '*'), false},
                      SignatureRow{"TwoLines", kSignature + "\n" + kSignature + "\n", false},
                      SignatureRow{"LeadingBlank", " " + kSignature, false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ReleaseKeysTest, AreCommaSeparatedBase64OfThirtyTwoBytes) {
    const QString one = QString::fromLatin1(QByteArray(32, '\1').toBase64());
    const QString two = QString::fromLatin1(QByteArray(32, '\2').toBase64());
    EXPECT_TRUE(parseReleaseKeys(QString()).isEmpty());
    EXPECT_EQ(parseReleaseKeys(one + " , " + two),
              QList<QByteArray>({QByteArray(32, '\1'), QByteArray(32, '\2')}));
    EXPECT_THROW(parseReleaseKeys(one + ",AAAA"), Error);
    EXPECT_THROW(parseReleaseKeys(QStringLiteral("not a key")), Error);
}

}  // namespace
}  // namespace norvex
