/*
 * Checks the file layer on a real temporary folder that each test makes for itself: resolving
 * names to parts, creating and removing folders, replacing files, following links, and locking the
 * installation folder. Expected refusals come in two forms, an empty optional where the caller is
 * meant to carry on and a thrown Error where it must stop. Several tests plant a link first and
 * then look at its target, to show that the operation did not reach through it. The lock test also
 * starts this same binary as a second process, steered by environment variables. Tables of rows
 * drive the name, link, system call and message cases, so a new case is usually a new row.
 */
#include "platform/files/Files.h"

#include "platform/text/Errors.h"
#include "platform/files/SystemCalls.h"
#include "platform/files/SystemErrorText.h"
#include "support/ErrorMatchers.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <ostream>

#include <sys/stat.h>

namespace norvex::files {
namespace {

struct NameRow {
    const char* label;
    QString name;
    // Three outcomes are kept apart: a list of parts, an empty list for a name that resolves to
    // nothing, as "" does, and nullopt for a refused name.
    std::optional<QStringList> parts;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// NameRow; without it a failing row is shown as raw bytes.
void PrintTo(const NameRow& row, std::ostream* os) {
    *os << row.label;
}

class PartsInsideTest : public ::testing::TestWithParam<NameRow> {};

TEST_P(PartsInsideTest, ResolvesOrRefuses) {
    // Comparing the optionals checks value and refusal at once. In "a/./../../evil.zip" the "." is
    // dropped, the first ".." takes back "a" and the second has nothing left to take, hence
    // nullopt; "a\..\b.zip" takes back just the one part and leaves "b.zip".
    EXPECT_EQ(partsInside(GetParam().name), GetParam().parts);
}

// The trailing lambda turns each label into the end of a test name, as in
// Names/PartsInsideTest.ResolvesOrRefuses/Plain, so labels must be unique and made of letters,
// digits and underscores.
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
    // The result lists the folders newly made, outermost first, so a caller walking it backwards
    // meets children before their parents.
    EXPECT_EQ(makeFolders(dir.file("a/b/c")),
              QStringList({dir.file("a"), dir.file("a/b"), dir.file("a/b/c")}));
    // Folders that were already there are left out of the result, and here that is the whole path.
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
    // An assertion, not an expectation: without the link the rest would pass while proving nothing
    // about links.
    ASSERT_TRUE(test::makeLink(dir.file("keep"), dir.file("gone/link")));

    removeTree(dir.file("gone"));
    // A path that does not exist counts as already removed; an exception here would fail the test.
    removeTree(dir.file("not-there"));

    EXPECT_FALSE(QFile::exists(dir.file("gone")));
    EXPECT_EQ(dir.read("keep/precious.txt"), "keep me");
}

TEST(FilesTest, WriteReplacingKeepsTheModeOfTheFileItReplaces) {
    test::TempFolder dir;
    dir.write("v.ini", "old");
#ifdef _WIN32
    // Of a mode, Windows keeps one bit: the read-only attribute.
    ASSERT_TRUE(QFile::setPermissions(dir.file("v.ini"), QFile::ReadOwner | QFile::ReadUser |
                                                             QFile::ReadGroup | QFile::ReadOther));
#else
    // 0640 is chosen to differ from what a new file would get: 0666 under the common umask of 022
    // gives 0644, so a lost mode shows up below.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.file("v.ini")).constData(), 0640), 0);
#endif

    writeReplacing(dir.file("v.ini"), "new", 0666, true);

    EXPECT_EQ(dir.read("v.ini"), "new");
#ifdef _WIN32
    EXPECT_FALSE(QFileInfo(dir.file("v.ini")).isWritable());
#else
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.file("v.ini")).constData(), &info), 0);
    // The mask drops the file type bits that st_mode carries beside the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0640U);
#endif
    // Hidden entries are listed too, so a temporary file left beside the target is caught even if
    // its name starts with a dot.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"v.ini"}));
}

}  // namespace
}  // namespace norvex::files

namespace norvex::files {
namespace {

TEST(FilesTest, TheWorkFolderIsReservedInAnyLetterCase) {
    EXPECT_TRUE(isReserved({".norvex-update"}));
    EXPECT_TRUE(isReserved({".Norvex-Update", "journal"}));
    // Just the first part decides: the same name deeper down is an ordinary folder. The match is
    // on the whole part, so the longer name in the next line is free as well.
    EXPECT_FALSE(isReserved({"Bin", ".norvex-update"}));
    EXPECT_FALSE(isReserved({".norvex-updates"}));
    EXPECT_FALSE(isReserved({}));
}

// box/inst is the installation; box/outside is not.
TEST(FilesTest, CheckInsideFollowsLinksOnlyWhileTheyStayInside) {
    test::TempFolder box;
    QDir().mkpath(box.file("inst/Real/Sub"));
    QDir().mkpath(box.file("outside"));
    box.write("inst/file", "x");
    test::makeLink(box.file("outside"), box.file("inst/Out"));
    test::makeLink(box.file("inst/Real"), box.file("inst/In"));
    test::makeLink(box.file("inst/Real/.."), box.file("inst/Real/Up"));   // back to inst
    test::makeLink(box.file("inst/.."), box.file("inst/Real/Box"));       // above inst
    // A link to nothing is refused, while a plain missing folder, as in "Missing/Deeper", is
    // accepted.
    test::makeLink(box.file("nowhere"), box.file("inst/Dangling"));
    // The trailing slash matters here, because the row paths are appended to it directly.
    const QString root = box.file("inst/");

    const struct {
        const char* path;
        const char* refusedLink;  // nullptr: accepted
    } rows[] = {
        {"a.zip", nullptr},
        {"Real/Sub/a.zip", nullptr},
        {"Missing/Deeper/a.zip", nullptr},
        {"In/Sub/a.zip", nullptr},
        {"Real/Up/Real/a.zip", nullptr},
        {"Out", nullptr},  // the last part is never looked at
        {"file/a.zip", nullptr},  // not a folder: whoever writes says so
        {"Out/a.zip", "inst/Out"},
        {"In/Box/outside/a.zip", "inst/In/Box"},
        {"Dangling/a.zip", "inst/Dangling"},
    };
    for (const auto& row : rows) {
        const QString path = root + QString::fromUtf8(row.path);
        if (row.refusedLink == nullptr) {
            EXPECT_NO_THROW(checkInside(root, path)) << row.path;
            continue;
        }
        // The message must begin with the link at which the path leaves, spelled as the caller
        // wrote it. For "In/Box/outside/a.zip", In leads to inst/Real and is fine, then Box leads
        // to box, above inst; the text names inst/In/Box, not the resolved inst/Real/Box.
        EXPECT_THAT([&] { checkInside(root, path); },
                    ::testing::Throws<Error>(test::ErrorMessage(test::StartsWithText(
                        QDir::toNativeSeparators(box.file(QString::fromUtf8(row.refusedLink)))))))
            << row.path;
    }
}

TEST(FilesTest, OpenNoFollowRefusesALinkAtTheLastPart) {
    test::TempFolder dir;
    dir.write("target", "keep");
    test::makeLink(dir.file("target"), dir.file("link"));
    std::error_code err;
    EXPECT_EQ(openNoFollow(dir.file("link"), norvex::sys::kWrite | norvex::sys::kCreate, err), -1);
    // Equality of error codes compares the category as well as the value, so a system category
    // code with the same number would fail.
    EXPECT_EQ(err, std::error_code(ELOOP, std::generic_category()));
    EXPECT_EQ(dir.read("target"), "keep");
}

// The door tells every failure as an error_code: an errno value in the
// generic category, on Windows too for every system code near one, so that
// callers compare with std::errc and the texts stay those of the errno.
TEST(FilesTest, SystemCallsTellErrnoValuesAsGenericCodes) {
    test::TempFolder dir;
    dir.write("file", "x");
    dir.write("full/inside", "x");
    const struct {
        const char* what;
        // The calls capture dir by reference and run in the loop below, so the rows must not
        // outlive it.
        std::function<std::error_code()> call;
        int err;
    } rows[] = {
        {"open a missing file",
         [&] {
             int fd = -1;
             return sys::open(dir.file("missing"), sys::kRead, fd);
         },
         ENOENT},
        {"status of a missing file",
         [&] {
             sys::Status info;
             return sys::linkStatus(dir.file("missing"), info);
         },
         ENOENT},
        {"make a folder that is there", [&] { return sys::makeFolder(dir.file("full")); }, EEXIST},
        {"remove a folder with a file in it", [&] { return sys::removeFolder(dir.file("full")); }, ENOTEMPTY},
        {"remove a folder as a file", [&] { return sys::removeFile(dir.file("full")); }, EISDIR},
        {"open a file as a folder",
         [&] {
             int fd = -1;
             return sys::open(dir.file("file"), sys::kRead | sys::kFolder, fd);
         },
         ENOTDIR},
    };
    for (const auto& row : rows) {
        const std::error_code err = row.call();
        EXPECT_EQ(err.category(), std::generic_category()) << row.what;
        EXPECT_EQ(err.value(), row.err) << row.what;
        // This is the comparison callers write; it goes through std::error_condition, unlike the
        // raw value check above.
        EXPECT_EQ(err, std::errc(row.err)) << row.what;
        EXPECT_EQ(systemErrorText(err), systemErrorText(row.err)) << row.what;
    }
    int fd = -1;
    // An error_code converts to true when it holds an error, so EXPECT_FALSE means the call
    // succeeded.
    EXPECT_FALSE(sys::open(dir.file("file"), sys::kRead, fd));
    EXPECT_FALSE(sys::close(fd));
}

TEST(FilesTest, WriteReplacingReplacesALinkRatherThanWritingThroughIt) {
    test::TempFolder dir;
    dir.write("target", "keep");
    test::makeLink(dir.file("target"), dir.file("link"));
    writeReplacing(dir.file("link"), "new");
    EXPECT_EQ(dir.read("target"), "keep");
    // The name itself must now be an ordinary file; a changed target would mean the write went
    // through the link.
    EXPECT_FALSE(QFileInfo(dir.file("link")).isSymLink());
    EXPECT_EQ(dir.read("link"), "new");
}

// The other process of the lock test below: this test binary again, told
// by these variables which folder to lock and what to do with the lock.
constexpr char kLockFolderVariable[] = "NORVEX_TEST_LOCK_FOLDER";
constexpr char kLockRoleVariable[] = "NORVEX_TEST_LOCK_ROLE";

// Runs the current test again in a child process that plays role on the lock
// of folder; its exit code, or -1 when it did not end by itself.
int lockInAnotherProcess(const QString& folder, const QString& role) {
    return test::runThisTestInAChild({{QString::fromLatin1(kLockFolderVariable), folder},
                                      {QString::fromLatin1(kLockRoleVariable), role}});
}

TEST(FilesTest, OneLockHolderAtATimeAndNothingLeftBehind) {
    // Has to come first: the child runs this same body, and without this branch it would go on to
    // start children of its own.
    if (const QString folder = qEnvironmentVariable(kLockFolderVariable); !folder.isEmpty()) {
        // The other process. "try": exits 0 when refused. "die": takes the
        // lock and dies holding it, as abruptly as when killed: no unwinding,
        // no cleanup.
        if (qEnvironmentVariable(kLockRoleVariable) == QLatin1String("try")) {
            std::_Exit(FolderLock::tryTake(folder) ? 1 : 0);
        }
        // The lock needs a name to be still held at _Exit; a discarded temporary would release it
        // at the end of the statement.
        auto lock = FolderLock::tryTake(folder);
        std::_Exit(lock ? 0 : 1);
    }

    test::TempFolder dir;
    {
        // Lives in its own block so that its destructor releases the lock before the check that
        // the work folder is gone.
        std::optional<FolderLock> first = FolderLock::tryTake(dir.sysPath());
        ASSERT_TRUE(first);
        // A second try within the same process is refused too, which a lock owned by the process
        // as a whole, such as a POSIX record lock, would not do.
        EXPECT_FALSE(FolderLock::tryTake(dir.sysPath()));
        // Another process is refused too, and gets it once the holder dies.
        EXPECT_EQ(lockInAnotherProcess(dir.sysPath(), QStringLiteral("try")), 0);
    }
    EXPECT_FALSE(QFile::exists(dir.file(kWorkFolderName))) << "released: the folder goes";

    // A holder killed: the lock dies with it.
    EXPECT_EQ(lockInAnotherProcess(dir.sysPath(), QStringLiteral("die")), 0);
    // The lock file outlives its holder, so its presence says nothing about whether the lock is
    // held; the next line takes it regardless.
    EXPECT_TRUE(QFile::exists(dir.file(kWorkFolderName + "/lock")));
    EXPECT_TRUE(FolderLock::tryTake(dir.sysPath()));
}

TEST(FilesTest, AWorkFolderThatIsALinkIsRefused) {
    test::TempFolder dir;
    QDir().mkpath(dir.file("outside"));
    QDir().mkpath(dir.file("inst"));
    test::makeLink(dir.file("outside"), dir.file("inst/" + kWorkFolderName));
    // A link in place of the work folder throws, whereas a lock held by someone else gives an
    // empty optional.
    EXPECT_THROW(FolderLock::tryTake(dir.file("inst/")), Error);
    EXPECT_TRUE(QDir(dir.file("outside")).isEmpty());
}

// A failure names the path the way the system writes paths, "C:\Users\..."
// on Windows, whatever form the updater keeps inside; the rest of the
// message is the same everywhere.
struct NamedPathRow {
    const char* label;
    // Sets up the failure in the folder; gives the path it must name.
    QString (*prepare)(const test::TempFolder& dir);
    // Runs after prepare on the same folder and must throw Error.
    void (*fail)(const test::TempFolder& dir);
};

void PrintTo(const NamedPathRow& row, std::ostream* os) {
    *os << row.label;
}

class NamedPathTest : public ::testing::TestWithParam<NamedPathRow> {};

TEST_P(NamedPathTest, FailureNamesThePathWithTheSystemsSeparators) {
    test::TempFolder dir;
    const QString named = QDir::toNativeSeparators(GetParam().prepare(dir));
#ifdef _WIN32
    // The second half also rejects a message that names the path correctly but shows another one
    // with forward slashes.
    const auto message = ::testing::AllOf(test::ContainsText(named),
                                          ::testing::Not(test::ContainsText(QStringLiteral("/"))));
#else
    const auto message = test::ContainsText(named);
#endif
    EXPECT_THAT([&] { GetParam().fail(dir); }, ::testing::Throws<Error>(test::ErrorMessage(message)));
}

// The path expected is the one at fault, not always the one passed in: makeFolders on
// sub/file/deeper names sub/file, and writeReplacing on missing/sub/x.ini names the folder
// missing/sub.
INSTANTIATE_TEST_SUITE_P(
    Failures, NamedPathTest,
    ::testing::Values(
        NamedPathRow{"FileWhereAFolderGoes",
                     [](const test::TempFolder& dir) {
                         dir.write("sub/file", "x");
                         return dir.file("sub/file");
                     },
                     [](const test::TempFolder& dir) { makeFolders(dir.file("sub/file/deeper")); }},
        NamedPathRow{"TemporaryFileInAMissingFolder",
                     [](const test::TempFolder& dir) { return dir.file("missing/sub"); },
                     [](const test::TempFolder& dir) { writeReplacing(dir.file("missing/sub/x.ini"), "x"); }},
        NamedPathRow{"SyncOfAMissingFile",
                     [](const test::TempFolder& dir) { return dir.file("sub/none.dll"); },
                     [](const test::TempFolder& dir) { syncFile(dir.file("sub/none.dll")); }},
        NamedPathRow{"ReadOfAMissingFile",
                     [](const test::TempFolder& dir) { return dir.file("sub/none.ini"); },
                     [](const test::TempFolder& dir) { readSmallFile(dir.file("sub/none.ini"), 100); }},
        NamedPathRow{"PathOutsideTheInstallation",
                     [](const test::TempFolder& dir) {
                         QDir().mkpath(dir.file("inst"));
                         return dir.file("other/x.dll");
                     },
                     [](const test::TempFolder& dir) {
                         checkInside(dir.file("inst/"), dir.file("other/x.dll"));
                     }},
        NamedPathRow{"WorkFolderThatIsAFile",
                     [](const test::TempFolder& dir) {
                         // A plain file holding the work folder's name is an error as well, not a
                         // lock that is taken.
                         dir.write("inst/" + kWorkFolderName, "not a folder");
                         return dir.file("inst/" + kWorkFolderName);
                     },
                     [](const test::TempFolder& dir) { FolderLock::tryTake(dir.file("inst/")); }}),
    [](const auto& row) { return std::string(row.param.label); });

}  // namespace
}  // namespace norvex::files
