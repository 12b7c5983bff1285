/*
 * Checks the parsers for what a release says about its archives: size and digest, smaller delta
 * archives, signatures and public keys. The table tests feed single strings to a parser, and where
 * a matching formatter exists, an accepted string must come back from it unchanged, so that a
 * value has just one spelling. Two further tests write a small manifest and follow
 * readReleaseChecks as it joins the sections of that file into maps by archive path.
 */
#include "version/ReleaseChecks.h"

#include "platform/crypto/Crypto.h"
#include "platform/text/Errors.h"
#include "support/TestSupport.h"
#include "version/IniFile.h"

#include <gtest/gtest.h>

#include <ostream>

namespace norvex {
namespace {

const QString kHex = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");

struct ValueRow {
    // Becomes part of the test's name through the lambda given to the suite, so it must be unique
    // within its suite and made of letters, digits or underscores, as googletest demands.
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
    // Has to stop the test on a mismatch, because the lines below look into the parsed value.
    ASSERT_EQ(check.has_value(), GetParam().valid);
    if (check) {
        EXPECT_EQ(formatArchiveCheck(*check), GetParam().value);
        // The digest is kept as 32 raw bytes, not as the 64 hex digits it was read from.
        EXPECT_EQ(check->sha256.size(), 32);
    }
}

// Largest is 2^64 - 1; the row after it is one more, which would wrap to 0 if the overflow went
// unnoticed. The TrailingLineFeed row catches a pattern whose end anchor also matches just before
// a final newline.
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
                      ValueRow{"TrailingLineFeed", "4 " + kHex + "\n", false},
                      ValueRow{"Empty", "", false}),
    [](const auto& row) { return std::string(row.param.name); });

// The hashes are listed in another order than the files, File2 before File1, so the join has to go
// by key and not by position. File2 leads to the check under "Bin\Patch2.zip"; File1 has a value
// that does not parse and is kept as text in malformed.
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
    // A listed archive without a hash line gets no entry, which lets a caller tell "no check
    // given" from "check unreadable".
    EXPECT_FALSE(checks.byPath.contains("Patch3.zip"));
}

class DeltaArchiveTest : public ::testing::TestWithParam<ValueRow> {};

TEST_P(DeltaArchiveTest, TakesAPathThenTheFormOfACheck) {
    const std::optional<DeltaArchive> delta = parseDeltaArchive(GetParam().value);
    ASSERT_EQ(delta.has_value(), GetParam().valid);
    if (delta) {
        // Formatting has to restore the same text, which also shows that path, size and digest
        // were split at the right blanks.
        EXPECT_EQ(formatDeltaArchive(*delta), GetParam().value);
    }
}

// The path may contain blanks itself, so size and digest are the last two fields: "Patch 2
// delta.zip 4 ..." gives the path "Patch 2 delta.zip" and the size 4. With two blanks before the
// size, the path would end in a blank and is refused. A path of 101 characters is too long.
INSTANTIATE_TEST_SUITE_P(
    Values, DeltaArchiveTest,
    ::testing::Values(ValueRow{"Plain", "Patch2.delta.zip 4 " + kHex, true},
                      ValueRow{"InAFolder", "Bin\\Patch2.delta.zip 4 " + kHex, true},
                      ValueRow{"BlanksInThePath", "Patch 2 delta.zip 4 " + kHex, true},
                      ValueRow{"NoPath", "4 " + kHex, false},
                      ValueRow{"BlankPath", " 4 " + kHex, false},
                      ValueRow{"PathEndsInABlank", "Patch2.zip  4 " + kHex, false},
                      ValueRow{"NoDigest", "Patch2.delta.zip 4", false},
                      ValueRow{"UpperCaseHex", "Patch2.delta.zip 4 " + kHex.toUpper(), false},
                      ValueRow{"LeadingZero", "Patch2.delta.zip 04 " + kHex, false},
                      ValueRow{"PathLongerThanAListedOne", QString(101, u'p') + " 4 " + kHex, false},
                      ValueRow{"Empty", "", false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ReleaseChecksTest, DeltasAreFoundByTheListedPathAlsoWithoutHashes) {
    test::TempFolder dir;
    dir.write("m.ini",
              ("[FilesList]\r\nFile1=Patch1.zip\r\nFile2=Bin\\Patch2.zip\r\n"
               "[FilesDelta]\r\nFile2=Bin\\Patch2.delta.zip 7 " + kHex + "\r\nFile1=bad\r\nFile9=x.zip 1 " +
               kHex + "\r\n").toUtf8());
    const ReleaseChecks checks = readReleaseChecks(IniFile(dir.file("m.ini")));
    // This flag speaks of the hash section alone; deltas are read even when the manifest has none.
    EXPECT_FALSE(checks.hasSection);
    // File9 has a well-formed delta but no line in [FilesList], so there is no path to file it
    // under and it is not counted here.
    ASSERT_EQ(checks.deltas.size(), 1);
    EXPECT_EQ(checks.deltas.value("Bin\\Patch2.zip").path, "Bin\\Patch2.delta.zip");
    EXPECT_EQ(checks.deltas.value("Bin\\Patch2.zip").check.size, 7U);
    EXPECT_EQ(checks.malformedDeltas.value("Patch1.zip"), "bad");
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

// 64 bytes make 88 base64 characters, the last two of them padding.
const QByteArray kSignature = QByteArray(64, '\x5a').toBase64();

// NotBase64 has the right length, 88, so that its characters alone can be the reason for refusal.
// SixtyThreeBytes is the reverse: valid base64 of 84 characters that decodes to one byte too few.
// One line end is tolerated, a second line is not.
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

// Two of the test release keys (tests/fixtures/release-keys).
const QString kKeyOne = QStringLiteral("wzEqD0Ip72GxiCOCWVu+/m6UG4zMWJEpxL/+THYHf2c=");
const QString kKeyTwo = QStringLiteral("is4DogwLsXzXdfPiAM7PCL2g5nB5TjQwZqRqF3SCSh8=");

TEST(ReleaseKeysTest, AreCommaSeparatedBase64OfThirtyTwoBytes) {
    // An empty or blank setting means no keys and is no error, unlike the lone commas at the end
    // of this test.
    EXPECT_TRUE(parseReleaseKeys(QString()).isEmpty());
    EXPECT_TRUE(parseReleaseKeys(QStringLiteral("  ")).isEmpty());
    EXPECT_EQ(parseReleaseKeys(kKeyOne + " , " + kKeyTwo),
              QList<QByteArray>({QByteArray::fromBase64(kKeyOne.toLatin1()),
                                 QByteArray::fromBase64(kKeyTwo.toLatin1())}));
    // "AAAA" is valid base64 but decodes to three bytes. One bad item fails the whole list instead
    // of being dropped, so a good key beside it does not hide the mistake.
    EXPECT_THROW(parseReleaseKeys(kKeyOne + ",AAAA"), Error);
    EXPECT_THROW(parseReleaseKeys(QStringLiteral("not a key")), Error);
    // Something, but no key: a build that trusts unsigned releases by mistake.
    EXPECT_THROW(parseReleaseKeys(QStringLiteral(",")), Error);
    EXPECT_THROW(parseReleaseKeys(QStringLiteral(" , ,")), Error);
}

struct KeyRow {
    const char* label;
    const char* hex;  // 32 bytes, little-endian y with the sign of x on top
    bool trustworthy;
};

void PrintTo(const KeyRow& row, std::ostream* os) {
    *os << row.label;
}

class PublicKeyTest : public ::testing::TestWithParam<KeyRow> {};

// With a small-order key, R = the neutral point and S = 0 verify for any
// message: such keys are refused however they are spelt.
TEST_P(PublicKeyTest, OnlyCanonicalPointsOfLargeOrderAreTrusted) {
    const QByteArray key = QByteArray::fromHex(GetParam().hex);
    ASSERT_EQ(key.size(), 32);
    EXPECT_EQ(crypto::isTrustworthyEd25519Key(key), GetParam().trustworthy);
    if (!GetParam().trustworthy) {
        // The key is well-formed base64 of 32 bytes, so the parser can refuse it only by looking
        // at the point itself.
        EXPECT_THROW(parseReleaseKeys(QString::fromLatin1(key.toBase64())), Error);
    }
}

// The field prime is p = 2^255 - 19, which is ed ff ... 7f in this byte order. OrderTwo is
// therefore y = p - 1, and the spelling above p is p + 1, which reduces to 1, the neutral point
// again. NegativeZero is y = 1 with the sign bit set although x is 0. A comparison with a list of
// canonical encodings alone would miss these last two.
INSTANTIATE_TEST_SUITE_P(
    Keys, PublicKeyTest,
    ::testing::Values(
        KeyRow{"TestKeyOne", "c3312a0f4229ef61b1882382595bbefe6e941b8ccc589129c4bffe4c76077f67", true},
        KeyRow{"TestKeyTwo", "8ace03a20c0bb17cd775f3e200cecf08bda0e670794e343066a46a1774824a1f", true},
        KeyRow{"NeutralPoint", "0100000000000000000000000000000000000000000000000000000000000000", false},
        KeyRow{"OrderTwo", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
        KeyRow{"OrderFour", "0000000000000000000000000000000000000000000000000000000000000000", false},
        KeyRow{"OrderEight", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05", false},
        KeyRow{"NeutralSpeltWithYAboveP", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
        KeyRow{"NegativeZero", "0100000000000000000000000000000000000000000000000000000000000080", false},
        KeyRow{"NotOnTheCurve", "0200000000000000000000000000000000000000000000000000000000000000", false}),
    [](const auto& row) { return std::string(row.param.label); });

}  // namespace
}  // namespace norvex
