// All or nothing: every way an apply can stop leaves the old installation or
// the new one, never a mix.

#include "platform/text/Errors.h"
#include "platform/files/FileCheck.h"
#include "support/ErrorMatchers.h"
#include "support/ArchiveMaker.h"
#include "support/TestSupport.h"
#include "update/Apply.h"
#include "update/OpenInstallation.h"
#include "update/RunTexts.h"
#include "update/UpdateRun.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <ostream>

#include <gtest/gtest.h>

#ifdef _WIN32
#include "support/ZipBuilder.h"

#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace norvex {
namespace {

// Every file and folder under root: path -> kind, mode and content hash.
QMap<QString, QString> treeOf(const QString& root) {
    QMap<QString, QString> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
#ifdef _WIN32
        // Of a mode, Windows keeps the kind and the read-only attribute.
        const QFileInfo info(path);
        const bool regular = info.isFile() && !info.isSymLink();
        QString description = info.isSymLink() ? QStringLiteral("link")
                              : info.isDir()   ? QStringLiteral("folder")
                                               : QStringLiteral("file");
        if (!info.isWritable()) {
            description += QStringLiteral(" read-only");
        }
#else
        struct stat info {};
        ::lstat(QFile::encodeName(path).constData(), &info);
        QString description = QString::number(info.st_mode, 8);
        const bool regular = S_ISREG(info.st_mode);
#endif
        if (regular) {
            description += u' ' + QString::fromLatin1(
                                      QCryptographicHash::hash(test::readFile(path), QCryptographicHash::Sha256)
                                          .toHex()
                                          .left(16));
        }
        tree.insert(QDir(root).relativeFilePath(path), description);
    }
    return tree;
}

QString describe(const QMap<QString, QString>& tree) {
    QString text;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        text += it.key() + u' ' + it.value() + u'\n';
    }
    return text;
}

// An archive as a vendor makes one: by Python's zipfile on Linux. On
// Windows no Python can be started (under Wine the Linux one would be handed
// Windows paths), so it is put together here byte by byte.
bool makeArchive(const QString& path, const test::ArchiveEntries& entries) {
#ifdef _WIN32
    std::vector<test::ZipEntrySpec> specs;
    for (const auto& [name, content] : entries) {
        specs.push_back({.name = name.toUtf8(), .data = content});
    }
    test::writeFile(path, test::buildZip(specs));
    return true;
#else
    return test::makeZipWithPython(path, entries);
#endif
}

// Stages as the run does: each archive checked and extracted in turn, the
// work thrown away on a failure.
void stage(Apply& apply, const QStringList& archives) {
    try {
        apply.begin();
        for (const QString& archive : archives) {
            apply.stageArchive(archive);
        }
    } catch (...) {
        apply.discard();
        throw;
    }
}

void stageAndCommit(Apply& apply, const QStringList& archives) {
    stage(apply, archives);
    apply.commit(QStringLiteral("VelmoraCostVersion.ini"), QStringLiteral("2.0"));
}

// The tests that kill a commit or a recovery halfway run it in a child
// process: this test binary again, on the current test, told by these
// variables what to do on which folders and before which rename to die.
constexpr char kChildWorkVariable[] = "NORVEX_TEST_KILLED_WORK";  // "commit" or "recovery"
constexpr char kChildDieAtVariable[] = "NORVEX_TEST_KILLED_AT";
constexpr char kChildInstallVariable[] = "NORVEX_TEST_KILLED_INSTALL";
constexpr char kChildArchivesVariable[] = "NORVEX_TEST_KILLED_ARCHIVES";

// The child's side of ApplyTest::killedAt(): the work, and at the rename
// asked for an end as abrupt as SIGKILL's (no unwinding, no cleanup), exit
// code 0. 1 when the work ended before that rename, 2 when it failed.
[[noreturn]] void workAndDie() {
    const bool commit = qEnvironmentVariable(kChildWorkVariable) == QLatin1String("commit");
    const int dieAt = qEnvironmentVariableIntValue(kChildDieAtVariable);
    const QString installFolder = qEnvironmentVariable(kChildInstallVariable);
    int renames = 0;
    const auto beforeRename = [&] {
        if (renames++ == dieAt) {
            std::_Exit(0);
        }
    };
    try {
        if (commit) {
            Apply apply(installFolder, {}, beforeRename);
            stageAndCommit(apply, qEnvironmentVariable(kChildArchivesVariable).split(u'\n'));
        } else {
            recoverInterruptedApply(installFolder, beforeRename);
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        std::_Exit(2);
    }
    std::_Exit(1);
}

// In a child started by ApplyTest::killedAt(), the work comes instead of the
// test, before the fixture makes any folder of its own.
struct WorkOfAKilledChild {
    WorkOfAKilledChild() {
        if (qEnvironmentVariableIsSet(kChildWorkVariable)) {
            workAndDie();
        }
    }
};

class ApplyTest : public ::testing::Test, private WorkOfAKilledChild {
protected:
    void SetUp() override {
        QDir().mkpath(install.file(QStringLiteral("Bin")));
        install.write(QStringLiteral("a.txt"), "old a");
        install.write(QStringLiteral("Bin/core.dll"), "old core");
        install.write(QStringLiteral("keep.txt"), "untouched");
        install.write(QStringLiteral("VelmoraCostVersion.ini"), "[VerInfo]\r\nVer=Ver1.0\r\nMainExe=x\r\n");
        ASSERT_TRUE(makeArchive(archive(1), {{"a.txt", "new a"},
                                             {"Bin/new.dll", "new dll"},
                                             {"Docs/readme.txt", "readme"}}));
        ASSERT_TRUE(makeArchive(archive(2), {{"Bin/core.dll", "new core"},
                                             {"a.txt", "newer a"},
                                             {"Empty/", ""}}));
        oldTree = treeOf(install.path());
    }

    QString archive(int n) const { return downloads.file(QStringLiteral("Patch%1.zip").arg(n)); }
    QStringList archives() const { return {archive(1), archive(2)}; }

    void applyAll(Apply& apply) const { stageAndCommit(apply, archives()); }

    // Runs work ("commit": the whole update; "recovery") on this
    // installation in a child process that dies before its rename number
    // dieAt. Its exit code: 0 when it died there, -1 when it did not end
    // by itself.
    int killedAt(const char* work, int dieAt) const {
        return test::runThisTestInAChild({
            {QString::fromLatin1(kChildWorkVariable), QString::fromLatin1(work)},
            {QString::fromLatin1(kChildDieAtVariable), QString::number(dieAt)},
            {QString::fromLatin1(kChildInstallVariable), install.sysPath()},
            {QString::fromLatin1(kChildArchivesVariable), archives().join(u'\n')},
        });
    }

    void expectNewTree() const {
        EXPECT_EQ(install.read(QStringLiteral("a.txt")), "newer a");
        EXPECT_EQ(install.read(QStringLiteral("Bin/core.dll")), "new core");
        EXPECT_EQ(install.read(QStringLiteral("Bin/new.dll")), "new dll");
        EXPECT_EQ(install.read(QStringLiteral("Docs/readme.txt")), "readme");
        EXPECT_TRUE(QFileInfo(install.file(QStringLiteral("Empty"))).isDir());
        EXPECT_EQ(install.read(QStringLiteral("keep.txt")), "untouched");
        EXPECT_EQ(install.read(QStringLiteral("VelmoraCostVersion.ini")),
                  "[VerInfo]\r\nVer=2.0\r\nMainExe=x\r\n");
        EXPECT_FALSE(QFile::exists(install.file(Apply::kWorkFolder)));
    }

    void expectOldTree() const {
        EXPECT_EQ(describe(treeOf(install.path())), describe(oldTree));
    }

    test::TempFolder install;
    test::TempFolder downloads;
    QMap<QString, QString> oldTree;
};

// The commit renames 8 times: a.txt, Bin/core.dll and the version file each
// go aside first, then 5 staged files go into place.
constexpr int kRenames = 8;

TEST_F(ApplyTest, CommitAppliesEveryArchiveInOrderAndLeavesNoWorkFolder) {
    int renames = 0;
    Apply apply(install.sysPath(), {}, [&] { ++renames; });
    applyAll(apply);
    expectNewTree();
    EXPECT_EQ(renames, kRenames);  // the tests below stop at each of them
}

TEST_F(ApplyTest, TheReleaseSerialIsRecordedWithTheVersion) {
    Apply apply(install.sysPath());
    stage(apply, archives());
    apply.commit(QStringLiteral("VelmoraCostVersion.ini"), QStringLiteral("2.0"), 12);
    EXPECT_EQ(install.read(QStringLiteral("VelmoraCostVersion.ini")),
              "[VerInfo]\r\nVer=2.0\r\nMainExe=x\r\nReleaseSerial=12\r\n");
}

// An installation whose version file is a link to a file in it keeps
// updating: the new version file takes the link's place, and the file the
// link led to stays as it was.
TEST_F(ApplyTest, AVersionFileKeptAsALinkIsUpdated) {
    const QByteArray old = install.read(QStringLiteral("VelmoraCostVersion.ini"));
    install.write(QStringLiteral("conf/version.ini"), old);
    QFile::remove(install.file(QStringLiteral("VelmoraCostVersion.ini")));
    ASSERT_TRUE(test::makeLink(install.file(QStringLiteral("conf/version.ini")),
                               install.file(QStringLiteral("VelmoraCostVersion.ini"))));
    Apply apply(install.sysPath());
    applyAll(apply);
    EXPECT_FALSE(QFileInfo(install.file(QStringLiteral("VelmoraCostVersion.ini"))).isSymLink());
    EXPECT_EQ(install.read(QStringLiteral("VelmoraCostVersion.ini")), "[VerInfo]\r\nVer=2.0\r\nMainExe=x\r\n");
    EXPECT_EQ(install.read(QStringLiteral("conf/version.ini")), old);
}

// The work folder renamed away after the staging began and a link put in
// its place: nothing is extracted, moved or removed through the link.
TEST_F(ApplyTest, AWorkFolderReplacedByALinkIsNeverWorkedThrough) {
    test::TempFolder elsewhere;
    elsewhere.write(QStringLiteral("stage/mine.txt"), "someone else's");
    elsewhere.write(QStringLiteral("precious.txt"), "keep me");
    const QMap<QString, QString> elsewhereBefore = treeOf(elsewhere.path());
    const QString work = install.file(Apply::kWorkFolder);
    Apply apply(install.sysPath());
    apply.begin();
    ASSERT_TRUE(QDir().rename(work, work + QStringLiteral(".moved")));
    if (!test::makeLink(elsewhere.path(), work)) {
        GTEST_SKIP() << "cannot make a link here";
    }

    EXPECT_THROW(apply.stageArchive(archive(1)), Error);
    EXPECT_THROW(apply.commit(QStringLiteral("VelmoraCostVersion.ini"), QStringLiteral("2.0")), Error);
    apply.discard();

    EXPECT_EQ(describe(treeOf(elsewhere.path())), describe(elsewhereBefore));
    QFile::remove(work);
    QDir().rename(work + QStringLiteral(".moved"), work);
    QDir(work).removeRecursively();
    expectOldTree();
}

// The same folder put back (renamed away and back, or another folder of the
// same name): the staging stops rather than go on in a folder it did not make.
TEST_F(ApplyTest, AWorkFolderReplacedByAnotherFolderStopsTheRun) {
    const QString work = install.file(Apply::kWorkFolder);
    Apply apply(install.sysPath());
    apply.begin();
    ASSERT_TRUE(QDir().rename(work, work + QStringLiteral(".moved")));
    ASSERT_TRUE(QDir().mkpath(work + QStringLiteral("/stage")));

    EXPECT_THAT([&] { apply.stageArchive(archive(1)); },
                ::testing::Throws<Error>(test::ErrorMessage(
                    runtext::format(runtext::kWorkFolderReplaced, {QDir::toNativeSeparators(work)}))));
    EXPECT_TRUE(QDir(work + QStringLiteral("/stage")).isEmpty());
}

TEST_F(ApplyTest, AFailureBeforeTheCommitChangesNothing) {
    test::writeFile(archive(2), test::readFile(archive(2)).chopped(30));  // damaged
    Apply apply(install.sysPath());
    EXPECT_THROW(stage(apply, archives()), Error);
    expectOldTree();
}

TEST_F(ApplyTest, ValidationFindsATargetOfTheWrongKindBeforeAnythingIsWritten) {
    QDir().mkpath(install.file(QStringLiteral("Docs/readme.txt")));  // a folder where a file goes
    oldTree = treeOf(install.path());
    Apply apply(install.sysPath());
    EXPECT_THAT([&] { stage(apply, archives()); },
                ::testing::Throws<Error>(test::ErrorMessage(test::ContainsText(QStringLiteral("Docs/readme.txt")))));
    expectOldTree();
}

class StoppedCommitTest : public ApplyTest, public ::testing::WithParamInterface<int> {};

TEST_P(StoppedCommitTest, AFailedRenameRollsEverythingBack) {
    int renames = 0;
    Apply apply(install.sysPath(), {}, [&] {
        if (renames++ == GetParam()) {
            throw Error(QStringLiteral("injected failure"));
        }
    });
    EXPECT_THROW(applyAll(apply), Error);
    expectOldTree();
}

// A process killed at each rename of its commit: the next start puts the old
// installation back.
TEST_P(StoppedCommitTest, AKilledCommitIsRolledBackAtTheNextStart) {
    ASSERT_EQ(killedAt("commit", GetParam()), 0);
    ASSERT_TRUE(QFile::exists(install.file(Apply::kWorkFolder + QStringLiteral("/journal"))));

    recoverInterruptedUpdate(install.sysPath());

    // The log is in the system code page, which on a Western Windows (and
    // under Wine as set up here) has no Chinese: compared as it could be kept.
    const auto fromSystem = [](const QByteArray& bytes) -> QString {
        return QStringDecoder(QStringDecoder::System)(bytes);
    };
    const QString undone = fromSystem(QStringEncoder(QStringEncoder::System)(runtext::kInterruptedUpdateUndone));
    const QStringList log = fromSystem(install.read(QStringLiteral("Error.Log")))
                                .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].endsWith(undone));
    QFile::remove(install.file(QStringLiteral("Error.Log")));
    expectOldTree();

    // And the update goes through on the next try.
    Apply again(install.sysPath());
    applyAll(again);
    expectNewTree();
}

// Killed after the version file went aside and before its new copy came in:
// for that moment the folder holds no version file, only the journal. A
// front end that opens only installations must still see one, or nothing
// would ever roll it back.
TEST_F(ApplyTest, AKilledCommitWithoutItsVersionFileIsStillOpenedAndRolledBack) {
    ASSERT_EQ(killedAt("commit", kRenames - 1), 0);
    ASSERT_FALSE(QFile::exists(install.file(QStringLiteral("VelmoraCostVersion.ini"))));

    {
        const OpenResult opened = openInstallation({.folder = install.sysPath(), .mustBeInstallation = true});
        ASSERT_FALSE(opened.failure) << opened.failure->text.toStdString();
        EXPECT_EQ(opened.opened->installation().localVersion, QStringLiteral("Ver1.0"));
    }  // its lock goes with it
    QFile::remove(install.file(QStringLiteral("Error.Log")));  // "the interrupted update was undone"
    EXPECT_EQ(describe(treeOf(install.path())), describe(oldTree));
}

// Without a journal, a folder without its version file stays no installation.
TEST_F(ApplyTest, AFolderWithoutVersionFileOrJournalIsNoInstallation) {
    QFile::remove(install.file(QStringLiteral("VelmoraCostVersion.ini")));
    const OpenResult opened = openInstallation({.folder = install.sysPath(), .mustBeInstallation = true});
    ASSERT_TRUE(opened.failure);
    EXPECT_EQ(opened.failure->step, OpenStep::NotAnInstallation);
    EXPECT_FALSE(QFile::exists(install.file(Apply::kWorkFolder)));
}

INSTANTIATE_TEST_SUITE_P(Renames, StoppedCommitTest, ::testing::Range(0, kRenames),
                         [](const auto& row) { return "BeforeRename" + std::to_string(row.param); });

TEST_F(ApplyTest, RecoveryFinishesAFinishedCommitAndRemovesLeftovers) {
    // Killed after the done mark: the update stands, the rest is removed.
    const QString work = install.file(Apply::kWorkFolder);
    QDir().mkpath(work + QStringLiteral("/backup/Bin"));
    test::writeFile(work + QStringLiteral("/backup/Bin/core.dll"), "old core");
    test::writeFile(work + QStringLiteral("/journal"),
                    R"({"format":1,"folders":[],"moves":[{"path":"Bin/core.dll","existed":true}]})");
    test::writeFile(work + QStringLiteral("/done"), "done\n");
    EXPECT_EQ(recoverInterruptedApply(install.sysPath()), Recovery::Completed);
    EXPECT_FALSE(QFile::exists(work));
    expectOldTree();  // nothing of the installation itself was touched

    // Killed while staging: no journal, so nothing was moved yet.
    QDir().mkpath(work + QStringLiteral("/stage/Bin"));
    test::writeFile(work + QStringLiteral("/stage/Bin/core.dll"), "half");
    EXPECT_EQ(recoverInterruptedApply(install.sysPath()), Recovery::StagingRemoved);
    EXPECT_FALSE(QFile::exists(work));
    expectOldTree();

    EXPECT_EQ(recoverInterruptedApply(install.sysPath()), Recovery::Nothing);
}

}  // namespace
}  // namespace norvex

namespace norvex {
namespace {

// A journal is a file in a folder anybody with the installation's rights can
// write. Whatever it says, recovery changes nothing outside the installation,
// and refuses a journal that would.
//
//   box/X/               outside
//   box/outer/victim.txt outside
//   box/outer/inst/      the installation
struct PlantedJournal {
    const char* label;
    // Plants the journal (and what it needs) in work; returns the journal.
    std::function<QByteArray(const QString& box, const QString& install, const QString& work)> plant;
};

void PrintTo(const PlantedJournal& row, std::ostream* os) {
    *os << row.label;
}

class PlantedJournalTest : public ::testing::TestWithParam<PlantedJournal> {};

TEST_P(PlantedJournalTest, RecoveryRefusesItAndTouchesNothingOutside) {
    test::TempFolder box;
    QDir().mkpath(box.file("X"));
    QDir().mkpath(box.file("outer/inst/Bin"));
    box.write("outer/victim.txt", "victim");
    box.write("X/keep.txt", "keep");
    box.write("outer/inst/a.txt", "a");
    const QString install = box.file("outer/inst/");
    const QString work = install + Apply::kWorkFolder;
    QDir().mkpath(work + "/stage");
    QDir().mkpath(work + "/backup");
    const QByteArray journal = GetParam().plant(box.path(), install, work);
    test::writeFile(work + "/journal", journal);
    const QMap<QString, QString> before = treeOf(box.path());

    EXPECT_THROW(recoverInterruptedApply(install), Error);

    EXPECT_EQ(describe(treeOf(box.path())), describe(before));
}

INSTANTIATE_TEST_SUITE_P(
    Journals, PlantedJournalTest,
    ::testing::Values(
        PlantedJournal{"ClimbingPaths",
                       [](const QString&, const QString& install, const QString& work) {
                           QDir().mkpath(install + "X");
                           // Rolled back by the old rule, these deleted the victim
                           // (target there, staged file gone) and created X/planted.sh
                           // from a "backup".
                           test::writeFile(work + "/backup/../../X/planted.sh", "#!/bin/sh\n");
                           return QByteArray(R"({"format":1,"folders":["../../X"],"moves":[)"
                                             R"({"path":"../victim.txt","existed":false},)"
                                             R"({"path":"../../X/planted.sh","existed":true}]})");
                       }},
        PlantedJournal{"AbsolutePath",
                       [](const QString& box, const QString&, const QString&) {
                           return QString(R"({"format":1,"folders":[],"moves":[{"path":"%1","existed":false}]})")
                               .arg(box + "/outer/victim.txt")
                               .toUtf8();
                       }},
        PlantedJournal{"ThroughALinkToOutside",
                       [](const QString& box, const QString& install, const QString&) {
                           test::makeLink(box + "/outer", install + "Lnk");
                           return QByteArray(R"({"format":1,"folders":[],"moves":[)"
                                             R"({"path":"Lnk/victim.txt","existed":false}]})");
                       }},
        PlantedJournal{"IntoTheWorkFolder",
                       [](const QString&, const QString&, const QString&) {
                           return QByteArray(R"({"format":2,"folders":[],"moves":[{"path":".norvex-update/lock",)"
                                             R"("existed":false,"device":"1","inode":"1","size":"0"}]})");
                       }},
        PlantedJournal{"StagedFileReplaced",
                       [](const QString&, const QString& install, const QString& work) {
                           // The commit moved a.txt aside; what now stands at a.txt
                           // is not the staged file it recorded. It stays, and so
                           // does the backup: nothing is lost, nothing is guessed.
                           test::writeFile(work + "/backup/a.txt", "old a");
                           const files::Identity other = *files::identityOf(work + "/backup/a.txt");
                           EXPECT_NE(files::identityOf(install + "a.txt"), other);
                           return QString(R"({"format":2,"folders":[],"moves":[{"path":"a.txt","existed":true,)"
                                          R"("device":"%1","inode":"%2","size":"1"}]})")
                               .arg(other.device)
                               .arg(other.inode)
                               .toUtf8();
                       }},
        // The staging and backup folders are where the rollback moves files
        // by path: a link put there carries them out of the installation.
        PlantedJournal{"StageIsALinkOutside",
                       [](const QString& box, const QString& install, const QString& work) {
                           // a.txt "is" the staged file: the rollback would move it
                           // back to stage/, that is into X.
                           QDir(work + "/stage").removeRecursively();
                           test::makeLink(box + "/X", work + "/stage");
                           const files::Identity target = *files::identityOf(install + "a.txt");
                           return QString(R"({"format":2,"folders":[],"moves":[{"path":"a.txt","existed":false,)"
                                          R"("device":"%1","inode":"%2","size":"%3"}]})")
                               .arg(target.device)
                               .arg(target.inode)
                               .arg(target.size)
                               .toUtf8();
                       }},
        PlantedJournal{"BackupIsALinkOutside",
                       [](const QString& box, const QString& install, const QString& work) {
                           // a.txt is gone and its "backup" is the planter's file in
                           // X: the rollback would put it into the installation.
                           QDir(work + "/backup").removeRecursively();
                           test::makeLink(box + "/X", work + "/backup");
                           test::writeFile(box + "/X/a.txt", "planted");
                           QFile::remove(install + "a.txt");
                           return QByteArray(R"({"format":1,"folders":[],"moves":[{"path":"a.txt","existed":true}]})");
                       }},
        PlantedJournal{"NotAPath",
                       [](const QString&, const QString&, const QString&) {
                           return QByteArray(R"({"format":2,"folders":[],"moves":[{"path":7,"existed":false}]})");
                       }}),
    [](const auto& row) { return std::string(row.param.label); });

// A recovery killed at each of its renames ends, at the next start, in the
// old installation all the same.
class StoppedRecoveryTest : public ApplyTest, public ::testing::WithParamInterface<int> {};

TEST_P(StoppedRecoveryTest, AKilledRecoveryIsFinishedAtTheNextStart) {
    // A commit killed before the last of its renames: the rollback has each
    // of the seven before it to undo.
    ASSERT_EQ(killedAt("commit", kRenames - 1), 0);
    ASSERT_EQ(killedAt("recovery", GetParam()), 0);

    EXPECT_EQ(recoverInterruptedApply(install.sysPath()), Recovery::RolledBack);
    expectOldTree();
}

// Undoing the seven renames of the commit above takes seven.
INSTANTIATE_TEST_SUITE_P(Renames, StoppedRecoveryTest, ::testing::Range(0, 7),
                         [](const auto& row) { return "BeforeRename" + std::to_string(row.param); });

// After a reboot the file system may carry another device number (disks
// enumerated in another order, a FUSE mount made anew): the rollback still
// knows the file the commit put in place by its inode and size.
// A journal of format 2 (no content check) is still read.
TEST_F(ApplyTest, ARollbackAfterARebootIgnoresTheDeviceNumber) {
    const QString work = install.file(Apply::kWorkFolder);
    QDir().mkpath(work + QStringLiteral("/backup"));
    QDir().mkpath(work + QStringLiteral("/stage"));
    QFile::rename(install.file(QStringLiteral("a.txt")), work + QStringLiteral("/backup/a.txt"));
    install.write(QStringLiteral("a.txt"), "new a");  // the staged file, moved into place
    const files::Identity placed = *files::identityOf(install.file(QStringLiteral("a.txt")));
    test::writeFile(work + QStringLiteral("/journal"),
                    QString(R"({"format":2,"folders":[],"moves":[{"path":"a.txt","existed":true,)"
                            R"("device":"%1","inode":"%2","size":"%3"}]})")
                        .arg(placed.device + 1)
                        .arg(placed.inode)
                        .arg(placed.size)
                        .toUtf8());

    EXPECT_EQ(recoverInterruptedApply(install.sysPath()), Recovery::RolledBack);
    expectOldTree();
}

// After a power cut the rollback knows the file the commit moved into place
// by its size and content: on a file system that numbers its files anew at
// each mount its inode is another, and its old inode may be another file's.
struct FoundAtTheTarget {
    const char* label;
    QByteArray bytes;            // what stands at a.txt
    qint64 inodeShift;           // the journal's inode against the file's own
    bool isTheStagedFile;        // so it goes back and the old file returns
};

void PrintTo(const FoundAtTheTarget& row, std::ostream* os) {
    *os << row.label;
}

class RollbackIdentityTest : public ApplyTest, public ::testing::WithParamInterface<FoundAtTheTarget> {};

TEST_P(RollbackIdentityTest, GoesBySizeAndContent) {
    const QString work = install.file(Apply::kWorkFolder);
    QDir().mkpath(work + QStringLiteral("/backup"));
    QDir().mkpath(work + QStringLiteral("/stage"));
    QFile::rename(install.file(QStringLiteral("a.txt")), work + QStringLiteral("/backup/a.txt"));
    test::TempFolder staging;
    staging.write(QStringLiteral("a.txt"), "new a");  // what the commit staged
    const std::uint32_t stagedCrc = *files::crc32OfFile(staging.file(QStringLiteral("a.txt")));
    install.write(QStringLiteral("a.txt"), GetParam().bytes);
    const files::Identity found = *files::identityOf(install.file(QStringLiteral("a.txt")));
    test::writeFile(work + QStringLiteral("/journal"),
                    QString(R"({"format":3,"folders":[],"moves":[{"path":"a.txt","existed":true,)"
                            R"("device":"%1","inode":"%2","size":"5","crc32":"%3"}]})")
                        .arg(found.device)
                        .arg(static_cast<qint64>(found.inode) + GetParam().inodeShift)
                        .arg(stagedCrc, 8, 16, QChar(u'0'))
                        .toUtf8());

    if (GetParam().isTheStagedFile) {
        EXPECT_EQ(recoverInterruptedApply(install.sysPath()), Recovery::RolledBack);
        expectOldTree();
        return;
    }
    // Someone else's file: it stays, and so does the old one, aside.
    EXPECT_THROW(recoverInterruptedApply(install.sysPath()), Error);
    EXPECT_EQ(install.read(QStringLiteral("a.txt")), GetParam().bytes);
    EXPECT_EQ(test::readFile(work + QStringLiteral("/backup/a.txt")), "old a");
}

INSTANTIATE_TEST_SUITE_P(
    Targets, RollbackIdentityTest,
    ::testing::Values(FoundAtTheTarget{"TheSameFileAfterARemount", "new a", 7919, true},
                      FoundAtTheTarget{"TheSameFileAndInode", "new a", 0, true},
                      // Its inode number now is another file's old one.
                      FoundAtTheTarget{"SameSizeOtherBytes", "New A", 0, false},
                      FoundAtTheTarget{"TheStagedFileCutShort", "new", 0, false},
                      FoundAtTheTarget{"ReplacedByAnotherProgram", "someone else's", 7919, false}),
    [](const auto& row) { return std::string(row.param.label); });

TEST_F(ApplyTest, TheLockOutlivesTheWorkAndGoesWithItsHolder) {
    std::optional<files::FolderLock> lock = files::FolderLock::tryTake(install.sysPath());
    ASSERT_TRUE(lock);
    EXPECT_FALSE(files::FolderLock::tryTake(install.sysPath())) << "a second holder";
    Apply apply(install.sysPath());
    applyAll(apply);
    EXPECT_TRUE(QFile::exists(install.file(Apply::kWorkFolder + "/lock")));
    EXPECT_FALSE(files::FolderLock::tryTake(install.sysPath())) << "the work's end let go of the lock";
    lock.reset();
    expectNewTree();  // and no work folder is left
    EXPECT_TRUE(files::FolderLock::tryTake(install.sysPath()));
}

#ifdef _WIN32
// The updater replacing its own running image, or a DLL it loaded: Windows
// renames a loaded image but removes it only once nothing holds it. Here the
// image is this test program, loaded again from a copy in the installation.
TEST_F(ApplyTest, ARunningImageIsReplacedAndRemovedByALaterStart) {
    const QString image = install.file(QStringLiteral("Update/norvex-update.exe"));
    const QString work = install.file(Apply::kWorkFolder);
    wchar_t self[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    QDir().mkpath(install.file(QStringLiteral("Update")));
    ASSERT_TRUE(QFile::copy(QString::fromWCharArray(self), image));
    HMODULE loaded = LoadLibraryExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(image).utf16()),
                                    nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(loaded, nullptr);
    ASSERT_FALSE(QFile::remove(image)) << "a loaded image was removed: nothing here is in use";
    oldTree = treeOf(install.path());
    ASSERT_TRUE(makeArchive(archive(3), {{"Update/norvex-update.exe", "new updater"}}));
    ASSERT_TRUE(makeArchive(archive(4), {{"Update/norvex-update.exe", "newer updater"}}));
    const QStringList withTheImage = archives() << archive(3);
    const auto leftovers = [&] {
        return QDir(work).exists() ? treeOf(work).keys() : QStringList{};
    };

    // Stopped before the version file's move, after the image's: the old
    // image is brought back, and nothing is left.
    int renames = 0;
    Apply stopped(install.sysPath(), {}, [&] {
        if (++renames == 10) {
            throw Error(QStringLiteral("stopped"));
        }
    });
    EXPECT_THROW(stageAndCommit(stopped, withTheImage), Error);
    expectOldTree();

    // The update stands; the old image waits aside, away from the staging and
    // the backups, and neither the next start nor another update minds it.
    Apply apply(install.sysPath());
    EXPECT_NO_THROW(stageAndCommit(apply, withTheImage));
    EXPECT_EQ(install.read(QStringLiteral("Update/norvex-update.exe")), "new updater");
    EXPECT_EQ(install.read(QStringLiteral("a.txt")), "newer a");
    EXPECT_EQ(leftovers(), QStringList({"leftover", "leftover/1"}));
    EXPECT_EQ(recoverInterruptedApply(install.sysPath()), Recovery::StagingRemoved);
    EXPECT_EQ(leftovers(), QStringList({"leftover", "leftover/1"}));
    Apply again(install.sysPath());
    EXPECT_NO_THROW(stageAndCommit(again, {archive(4)}));
    EXPECT_EQ(install.read(QStringLiteral("Update/norvex-update.exe")), "newer updater");
    EXPECT_EQ(leftovers(), QStringList({"leftover", "leftover/1"}));

    // Once the old program has ended, the next start removes it.
    ASSERT_TRUE(FreeLibrary(loaded));
    EXPECT_EQ(recoverInterruptedApply(install.sysPath()), Recovery::StagingRemoved);
    EXPECT_FALSE(QFile::exists(work));
}
#endif

}  // namespace
}  // namespace norvex
