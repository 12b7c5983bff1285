/*
 * Checks LocalFile against real files in a temporary folder: how it opens, creates, cuts and names
 * them, and the SHA-256 it can keep while writing. The plain tests let the object go or close it,
 * then read the file back by its path. The hash tests run from a table: each case gives the bytes
 * held at opening, the steps to take and the bytes expected at the end. The digest is compared
 * with one computed afresh from those expected bytes, so it does not depend on the way the steps
 * reached them.
 */
#include "support/TestSupport.h"
#include "platform/crypto/Crypto.h"
#include "platform/text/Errors.h"
#include "support/ErrorMatchers.h"
#include "transfer/LocalFile.h"

#include <QDir>
#include <QFile>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

namespace norvex {
namespace {

using test::ErrorMessage;
using ::testing::Throws;

TEST(LocalFileTest, OpensAnExistingFileAtItsStartWithoutCuttingIt) {
    test::TempFolder dir;
    dir.write("f", "0123456789");
    {
        // The block ends the object's life before the file is read back; no close() is called
        // here, so the destructor has to be enough.
        LocalFile file(dir.file("f"));
        EXPECT_EQ(file.size(), 10);
        EXPECT_EQ(file.position(), 0);
        EXPECT_TRUE(file.write("ab", 2));
    }
    EXPECT_EQ(dir.read("f"), "ab23456789");
    {
        LocalFile file(dir.file("f"));
        // The cut falls at the current position, not at a given size: after seek(4), "ab23456789"
        // keeps bytes 0 to 3, "ab23".
        file.seek(4);
        EXPECT_TRUE(file.truncateHere());
        EXPECT_TRUE(file.close());
    }
    EXPECT_EQ(dir.read("f"), "ab23");
}

TEST(LocalFileTest, CreatesAMissingFileEmpty) {
    // Opening alone creates the file; nothing is written to it.
    test::TempFolder dir;
    { LocalFile file(dir.file("new")); }
    EXPECT_TRUE(QFile::exists(dir.file("new")));
    EXPECT_EQ(dir.read("new"), "");
}

// The file is named as the system writes paths: "C:\..." on Windows.
TEST(LocalFileTest, NamesTheFileAndTheReasonWhenItCannotBeOpened) {
    test::TempFolder dir;
    // The constructor gets the path with Qt's forward slashes, while the message is expected with
    // the system's own separators. The folder "none" does not exist, so creating a file in it must
    // fail.
    const QString missing = QDir::toNativeSeparators(dir.file("none/f.zip"));
    const QString folder = QDir::toNativeSeparators(dir.path());
    EXPECT_THAT([&] { LocalFile file(dir.file("none/f.zip")); },
                Throws<Error>(ErrorMessage(
                    QStringLiteral("Cannot create file \"%1\". No such file or directory").arg(missing))));
    // A path that exists but cannot be opened is worded "Cannot open", a missing one "Cannot
    // create".
    EXPECT_THAT([&] { LocalFile file(dir.path()); },
                Throws<Error>(
                    ErrorMessage(QStringLiteral("Cannot open file \"%1\". Is a directory").arg(folder))));
}

// The hash kept while writing must always be the SHA-256 of what the file
// holds, however the transfer moved about in it: whatever it held before,
// a restart from the first byte, a cut, an overwrite.
struct HashCase {
    const char* name;
    QByteArray held;  // what the file holds when it is opened
    // A plain function pointer takes only lambdas without captures, so the steps work on nothing
    // but the file they are given.
    void (*steps)(LocalFile&);
    QByteArray holds;  // what it holds after the steps
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in place of a dump
// of the struct's bytes.
void PrintTo(const HashCase& row, std::ostream* os) {
    *os << row.name;
}

class LocalFileHashTest : public ::testing::TestWithParam<HashCase> {};

TEST_P(LocalFileHashTest, IsTheSha256OfWhatTheFileHolds) {
    const HashCase& row = GetParam();
    test::TempFolder dir;
    dir.write("f", row.held);
    LocalFile file(dir.file("f"), LocalFile::Hashing::Sha256);
    row.steps(file);

    // Checks the table first: if a row expects the wrong bytes, the test stops here and does not
    // blame the hash. The file is still open, so what was written must already be visible to a
    // second reader.
    ASSERT_EQ(dir.read("f"), row.holds) << "the case's own bytes";
    // Has to come before close(), after which no digest is given.
    const std::optional<QByteArray> digest = file.sha256();
    EXPECT_TRUE(file.close());
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(digest->toHex(), crypto::sha256(row.holds).toHex());
}

// More than one block of the read that hashes what was held.
const QByteArray kLongHeld = test::randomBytes(2 * 1024 * 1024 + 5, 7);

// In the last case the write starts beyond the end of an empty file, so the gap of three zero
// bytes counts in the hash too. Its expected bytes carry the explicit length 4, as a C string
// would end at the first zero.
INSTANTIATE_TEST_SUITE_P(
    Steps, LocalFileHashTest,
    ::testing::Values(
        HashCase{"WrittenInOrder", "",
                 [](LocalFile& f) { f.write("abc", 3); f.write("def", 3); f.truncateHere(); },
                 "abcdef"},
        HashCase{"NothingWritten", "held", [](LocalFile&) {}, "held"},
        HashCase{"GoesOnFromWhatWasHeld", "01234",
                 [](LocalFile& f) { f.seek(5); f.write("56789", 5); f.truncateHere(); },
                 "0123456789"},
        HashCase{"GoesOnFromALongPrefix", kLongHeld,
                 [](LocalFile& f) { f.seek(f.size()); f.write("tail", 4); },
                 kLongHeld + "tail"},
        HashCase{"CutToNothingThenWrittenAfresh", "stale",
                 [](LocalFile& f) { f.truncateHere(); f.write("new", 3); },
                 "new"},
        HashCase{"StartsOverAfterHashingSome", "01234",
                 [](LocalFile& f) {
                     f.seek(5);
                     f.write("56789", 5);
                     // By now the file holds "0123456789" and all of it may have been hashed.
                     // Going back to 0 and cutting there must drop both the bytes and their hash,
                     // so that only "xy" counts.
                     f.seek(0);
                     f.truncateHere();
                     f.write("xy", 2);
                     f.truncateHere();
                 },
                 "xy"},
        HashCase{"CutInsideWhatWasHashed", "",
                 [](LocalFile& f) { f.write("abcdef", 6); f.seek(3); f.truncateHere(); },
                 "abc"},
        HashCase{"OverwrittenInsideWhatWasHashed", "",
                 [](LocalFile& f) { f.write("abcdef", 6); f.seek(2); f.write("ZZ", 2); },
                 "abZZef"},
        HashCase{"ALongerFileNotCut", "0123456789", [](LocalFile& f) { f.write("ab", 2); },
                 "ab23456789"},
        HashCase{"AGapBeyondTheEnd", "", [](LocalFile& f) { f.seek(3); f.write("x", 1); },
                 QByteArray("\0\0\0x", 4)}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(LocalFileTest, KeepsNoHashUnlessAskedOrOnceClosed) {
    test::TempFolder dir;
    LocalFile plain(dir.file("plain"));
    EXPECT_TRUE(plain.write("abc", 3));
    EXPECT_FALSE(plain.sha256().has_value());

    // The same write as above, now with hashing on: here it is close() that takes the digest away.
    LocalFile hashed(dir.file("hashed"), LocalFile::Hashing::Sha256);
    EXPECT_TRUE(hashed.write("abc", 3));
    EXPECT_TRUE(hashed.close());
    EXPECT_FALSE(hashed.sha256().has_value());
}

}  // namespace
}  // namespace norvex
