// The one writer: what each of its modes leaves under the target's name,
// committed or not, beside a link, and when the system refuses a write.
#include "platform/files/OutputFile.h"

#include "platform/text/Errors.h"
#include "support/ErrorMatchers.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <ostream>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

namespace norvex::files {
namespace {

using Mode = OutputFile::Mode;

// Everything in the folder, dangling links and hidden temporary files too.
QStringList entriesOf(const test::TempFolder& dir) {
    return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// What the name holds; nothing when there is nothing under it.
std::optional<QByteArray> contentOf(const test::TempFolder& dir, const QString& name) {
    if (!QFileInfo(dir.file(name)).isFile()) {
        return std::nullopt;
    }
    return dir.read(name);
}

std::error_code code(std::errc e) {
    return std::make_error_code(e);
}

// What a link at the name comes to.
enum class AtALink {
    Replaced,         // commit() puts the file in the link's place
    TakenAtCommit,    // commit() finds the name taken (EEXIST)
    RefusedAtOpen,    // open() refuses it (ELOOP)
};

struct ModeRow {
    const char* name;
    Mode mode;
    std::optional<QByteArray> before;       // what "f" holds first; nothing: no file
    QByteArray committed;                   // after "new" is written and committed
    std::optional<QByteArray> uncommitted;  // after "new" is written and given up
    AtALink atALink;
};

void PrintTo(const ModeRow& row, std::ostream* os) {
    *os << row.name;
}

class OutputFileModeTest : public ::testing::TestWithParam<ModeRow> {
protected:
    void SetUp() override {
        if (GetParam().before) {
            dir.write("f", *GetParam().before);
        }
    }

    // Opens "f" and writes "new" in two writes, so that each goes after the
    // one before.
    void openAndWrite(OutputFile& out) const {
        ASSERT_FALSE(out.open(dir.file("f"), GetParam().mode));
        ASSERT_FALSE(out.write("ne", 2));
        ASSERT_FALSE(out.write("w", 1));
    }

    test::TempFolder dir;
};

TEST_P(OutputFileModeTest, CommitGivesTheContentAndLeavesNothingElse) {
    OutputFile out;
    ASSERT_NO_FATAL_FAILURE(openAndWrite(out));
    EXPECT_FALSE(out.commit());
    EXPECT_EQ(contentOf(dir, "f"), GetParam().committed);
    EXPECT_EQ(entriesOf(dir), QStringList{"f"});
}

TEST_P(OutputFileModeTest, GivenUpItLeavesWhatTheModeKeeps) {
    for (const bool explicitly : {true, false}) {
        SCOPED_TRACE(explicitly ? "cancel()" : "destructor");
        {
            OutputFile out;
            ASSERT_NO_FATAL_FAILURE(openAndWrite(out));
            if (explicitly) {
                out.cancel();
                out.cancel();  // once is enough; again changes nothing
            }
        }
        EXPECT_EQ(contentOf(dir, "f"), GetParam().uncommitted);
        EXPECT_EQ(entriesOf(dir), GetParam().uncommitted ? QStringList{"f"} : QStringList{});
        // The next round starts from the same file.
        QFile::remove(dir.file("f"));
        if (GetParam().before) {
            dir.write("f", *GetParam().before);
        }
    }
}

// The link may have been planted to carry the writing out of the
// installation: what it leads to stays as it was, whatever the mode.
TEST_P(OutputFileModeTest, ALinkAtTheNameIsNeverWrittenThrough) {
    test::TempFolder outside;
    outside.write("victim", "untouched");
    QFile::remove(dir.file("f"));
    ASSERT_TRUE(test::makeLink(outside.file("victim"), dir.file("f")));

    OutputFile out;
    const std::error_code opened = out.open(dir.file("f"), GetParam().mode);
    if (GetParam().atALink == AtALink::RefusedAtOpen) {
        EXPECT_EQ(opened, code(std::errc::too_many_symbolic_link_levels));
        EXPECT_FALSE(out.isOpen());
    } else {
        ASSERT_FALSE(opened);
        ASSERT_FALSE(out.write("new", 3));
        const std::error_code committed = out.commit();
        if (GetParam().atALink == AtALink::Replaced) {
            EXPECT_FALSE(committed);
            EXPECT_FALSE(QFileInfo(dir.file("f")).isSymLink());
            EXPECT_EQ(dir.read("f"), "new");
        } else {
            EXPECT_EQ(committed, code(std::errc::file_exists));
            EXPECT_TRUE(QFileInfo(dir.file("f")).isSymLink());
        }
    }
    out.cancel();
    EXPECT_EQ(outside.read("victim"), "untouched");
    EXPECT_EQ(entriesOf(dir), QStringList{"f"});
}

TEST_P(OutputFileModeTest, AnOpenThatFailsGivesTheSystemsReasonAndMakesNothing) {
    OutputFile out;
    EXPECT_EQ(out.open(dir.file("missing/f"), GetParam().mode), code(std::errc::no_such_file_or_directory));
    EXPECT_FALSE(out.isOpen());
    EXPECT_EQ(out.commit(), code(std::errc::bad_file_descriptor));  // nothing to commit
    EXPECT_FALSE(QFileInfo::exists(dir.file("missing")));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, OutputFileModeTest,
    ::testing::Values(
        ModeRow{"Replace", Mode::Replace, "older and longer", "new", "older and longer", AtALink::Replaced},
        ModeRow{"CreateNew", Mode::CreateNew, std::nullopt, "new", std::nullopt, AtALink::TakenAtCommit},
        ModeRow{"Append", Mode::Append, "old", "oldnew", "old", AtALink::RefusedAtOpen},
        // Uncommitted, the written bytes stay and nothing is cut: a resume
        // goes on from them.
        ModeRow{"InPlace", Mode::InPlace, "older and longer", "new", "newer and longer", AtALink::RefusedAtOpen}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(OutputFileTest, CreateNewLeavesAFileThatHasTheNameAsItWas) {
    test::TempFolder dir;
    dir.write("key.pem", "an older key");
    OutputFile out;
    ASSERT_FALSE(out.open(dir.file("key.pem"), Mode::CreateNew));
    ASSERT_FALSE(out.write("a new key", 9));
    EXPECT_EQ(out.commit(), code(std::errc::file_exists));
    out.cancel();
    EXPECT_EQ(dir.read("key.pem"), "an older key");
    EXPECT_EQ(entriesOf(dir), QStringList{"key.pem"});
}

// Given up, an append takes back its own bytes and nobody else's: once
// another writer has appended after it, its bytes stay with theirs.
TEST(OutputFileTest, AnAppendGivenUpTakesBackOnlyItsOwnBytes) {
    test::TempFolder dir;
    dir.write("log", "line 1\n");
    OutputFile mine;
    ASSERT_FALSE(mine.open(dir.file("log"), Mode::Append));
    ASSERT_FALSE(mine.write("half a li", 9));
    {
        OutputFile theirs;
        ASSERT_FALSE(theirs.open(dir.file("log"), Mode::Append));
        ASSERT_FALSE(theirs.write("line 3\n", 7));
        ASSERT_FALSE(theirs.commit());
    }
    mine.cancel();
    EXPECT_EQ(dir.read("log"), "line 1\nhalf a liline 3\n");
}

// InPlace writes where it is told, and commit cuts the file there: a
// download resumed from byte 5 of a longer file keeps the first five bytes.
TEST(OutputFileTest, InPlaceWritesAtThePositionAndCommitCutsThere) {
    test::TempFolder dir;
    dir.write("part", "01234xxxxxxxxxx");
    OutputFile out;
    ASSERT_FALSE(out.open(dir.file("part"), Mode::InPlace));
    EXPECT_FALSE(out.created());
    out.seek(5);
    ASSERT_FALSE(out.write("567", 3));
    EXPECT_EQ(out.position(), 8);
    ASSERT_FALSE(out.commit());
    EXPECT_EQ(dir.read("part"), "01234567");
}

// The file goes with its owner: a moved writer's old self neither removes
// what it wrote nor commits it.
TEST(OutputFileTest, AMovedWriterIsCommittedByItsNewOwner) {
    test::TempFolder dir;
    dir.write("f", "old");
    OutputFile moved;
    {
        OutputFile first;
        ASSERT_FALSE(first.open(dir.file("f"), Mode::Replace));
        ASSERT_FALSE(first.write("new", 3));
        OutputFile second(std::move(first));
        moved = std::move(second);
    }
    EXPECT_EQ(dir.read("f"), "old");
    ASSERT_FALSE(moved.commit());
    EXPECT_EQ(dir.read("f"), "new");
    EXPECT_EQ(entriesOf(dir), QStringList{"f"});
}

#ifndef _WIN32
// A process limit on the size of the files it writes: a write that crosses
// it writes up to it, and the next fails with EFBIG, as a full disk would
// fail with ENOSPC. (The signal the system sends with it is ignored, so the
// write reports instead.)
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        const rlimit limit{bytes, old_.rlim_max};
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

struct FailedWriteRow {
    const char* name;
    Mode mode;
    std::optional<QByteArray> before;
    std::optional<QByteArray> after;  // what the name holds once it is given up
};

void PrintTo(const FailedWriteRow& row, std::ostream* os) {
    *os << row.name;
}

class OutputFileFailedWriteTest : public ::testing::TestWithParam<FailedWriteRow> {};

constexpr rlim_t kLimit = 20;

// The write fails part-way: what got in before the refusal must not stay
// where the mode promises the old state.
TEST_P(OutputFileFailedWriteTest, GivesTheSystemsReasonAndLeavesWhatTheModeKeeps) {
    test::TempFolder dir;
    if (GetParam().before) {
        dir.write("f", *GetParam().before);
    }
    const QByteArray chunk(64, 'x');
    {
        OutputFile out;
        ASSERT_FALSE(out.open(dir.file("f"), GetParam().mode));
        const FileSizeLimit limit(kLimit);
        EXPECT_EQ(out.write(chunk.constData(), static_cast<std::size_t>(chunk.size())),
                  code(std::errc::file_too_large));
    }
    EXPECT_EQ(contentOf(dir, "f"), GetParam().after);
    EXPECT_EQ(entriesOf(dir), GetParam().after ? QStringList{"f"} : QStringList{});
}

INSTANTIATE_TEST_SUITE_P(
    Modes, OutputFileFailedWriteTest,
    ::testing::Values(FailedWriteRow{"Replace", Mode::Replace, "older and longer", "older and longer"},
                      FailedWriteRow{"CreateNew", Mode::CreateNew, std::nullopt, std::nullopt},
                      FailedWriteRow{"Append", Mode::Append, "old", "old"},
                      // What got in stays, for a resume to go on from.
                      FailedWriteRow{"InPlace", Mode::InPlace, "older and longer", QByteArray(kLimit, 'x')}),
    [](const auto& row) { return std::string(row.param.name); });
#endif

// The reader's choice about a link at the last part: refused unless told to
// follow it, and the bound holds for what it leads to.
struct ReadRow {
    const char* name;
    Links links;
    const char* path;          // in the folder below
    qint64 maxBytes;
    std::optional<QByteArray> bytes;  // nothing: refused
    int err;                   // the system's code of a refusal; 0: none
};

void PrintTo(const ReadRow& row, std::ostream* os) {
    *os << row.name;
}

class ReadSmallFileTest : public ::testing::TestWithParam<ReadRow> {};

TEST_P(ReadSmallFileTest, FollowsALinkOnlyWhenTold) {
    test::TempFolder dir;
    dir.write("real.ini", "[VerInfo]\r\n");
    ASSERT_TRUE(test::makeLink(dir.file("real.ini"), dir.file("link.ini")));
    ASSERT_TRUE(test::makeLink(dir.file("gone.ini"), dir.file("dangling.ini")));
    const ReadRow& row = GetParam();
    const QString path = dir.file(QString::fromUtf8(row.path));
    if (row.bytes) {
        EXPECT_EQ(readSmallFile(path, row.maxBytes, row.links), *row.bytes);
        return;
    }
    try {
        readSmallFile(path, row.maxBytes, row.links);
        ADD_FAILURE() << "read " << row.path;
    } catch (const Error& e) {
        EXPECT_EQ(e.systemError().value(), row.err) << e.message().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Links, ReadSmallFileTest,
    ::testing::Values(
        ReadRow{"FileNoFollow", Links::NoFollow, "real.ini", 100, "[VerInfo]\r\n", 0},
        ReadRow{"FileFollow", Links::Follow, "real.ini", 100, "[VerInfo]\r\n", 0},
        ReadRow{"LinkNoFollow", Links::NoFollow, "link.ini", 100, std::nullopt, ELOOP},
        ReadRow{"LinkFollow", Links::Follow, "link.ini", 100, "[VerInfo]\r\n", 0},
        ReadRow{"LinkFollowToMoreThanTheBound", Links::Follow, "link.ini", 5, std::nullopt, 0},
        ReadRow{"DanglingLinkFollow", Links::Follow, "dangling.ini", 100, std::nullopt, ENOENT}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace norvex::files
