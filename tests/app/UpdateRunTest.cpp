// End-to-end runs of the real window (offscreen) against nginx serving a
// manifest and archives made by Info-ZIP zip and by Python's zipfile.

#include "app/BevelPanel.h"
#include "update/DefaultErrorDisplay.h"
#include "update/RunTexts.h"
#include "app/fmUpdateMain.h"

#include "support/TestInstallation.h"
#include "support/ArchiveMaker.h"
#include "support/DeltaMaker.h"
#include "support/EventWait.h"
#include "support/NginxServer.h"
#include "support/Release.h"
#include "support/ServedInstallation.h"
#include "support/ScriptedUserInterface.h"
#include "platform/crypto/Crypto.h"
#include "platform/files/Files.h"
#include "update/ByteProgress.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include <unistd.h>

namespace norvex {
namespace {

using namespace std::chrono_literals;
using test::ScriptedUserInterface;

// Opening of the text a failed transfer puts in its box and in "Error.Log". Tests compare this
// much and treat what follows "\r\r" as the reason, since some reasons are not fixed here.
const QString kTransferFailurePrefix = QStringLiteral("升级过程中出现了错误了,错误信息如下：");

// Common ground for the runs below. It does not start the server itself: each test picks its own
// transfer rate, and the tests of an idle window or an unreachable host need no server. A test
// therefore calls startServer first, then installVersion, which asks the server for its address,
// and opens the window last.
class UpdateRunTest : public test::ServedInstallationTest {
protected:
    void SetUp() override {
        install.writeMainProgram(QStringLiteral("start-product.sh"));
    }

    // An immutable file cannot be deleted, not even by root, so the flag has to go before the
    // fixture's members are destroyed. googletest calls this after a failed or skipped body too.
    void TearDown() override {
        for (const QString& path : immutable) {
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), path});
        }
    }

    // With no host given the running server's address is written, so startServer must have been
    // called before. Tests without a server have to pass a host, or the null server pointer would
    // be dereferenced.
    void installVersion(const QByteArray& ver, const QString& host = {}) {
        const QString h = host.isEmpty() ? server->hostAndPort() : host;
        install.writeVersionFile("Ver=" + ver +
                                 "\r\nMainExe=start-product.sh\r\nSoftWareTag=VelmoraCost\r\n"
                                 "DownloadHost=" + h.toUtf8() + "\r\n");
    }

    // Takes out the manifest's requests alone and keeps the rest in order. An unexpected request
    // therefore stays in the list and fails the exact comparisons made with it.
    QStringList archivesRequested() const {
        QStringList paths = server->requestedPaths();
        paths.removeAll(QStringLiteral("/DownLoad/VelmoraCost/VelmoraCostVersion.ini"));
        return paths;
    }

    // The window keeps using the fixture's ui, and the connected lambda writes to the fixture's
    // progress, so the window must not outlive the test body; the returned pointer, held as a
    // local there, sees to that.
    std::unique_ptr<TfrmUpdateMain> openWindow() {
        auto window = std::make_unique<TfrmUpdateMain>(install.updaterExe(), &ui);
        window->show();
        // QProgressBar emits valueChanged only when the value really changes. Setting 0 on a bar
        // already at 0 leaves no entry, which is why the expected lists begin with 1 and end with
        // the 0 of the restored window.
        QObject::connect(window->PB_Whole, &QProgressBar::valueChanged,
                         [this](int value) { progress.push_back(value); });
        return window;
    }

    // Presses the upgrade button and waits until the run has ended and the
    // window has been restored (and, after a complete run, closed).
    void runUpdate(TfrmUpdateMain& window) {
        // Cleared so that a second run in the same window is judged by its own steps alone.
        progress.clear();
        window.btnOk->click();
        // Checked straight after the click, so this helper suits only a click that starts a run;
        // tests where the button refuses click it themselves. A failed ASSERT here leaves the
        // helper only, and the test body goes on.
        ASSERT_TRUE(window.isRunning());
        ASSERT_TRUE(test::waitUntil([&] { return !window.isRunning(); }, 60s));
    }

    // The window after a run that ended early: idle again, open, restored.
    void expectRestoredAndOpen(const TfrmUpdateMain& window) const {
        EXPECT_TRUE(window.isVisible());
        EXPECT_TRUE(window.btnOk->isEnabled());
        EXPECT_EQ(window.PB_Whole->value(), 0);
        EXPECT_EQ(window.btnCancel->text(), runtext::kAbortCaption);
        // Exactly one change to true and one back to false. The comparison covers the entire
        // recorded list, so this helper fits a test with a single run.
        EXPECT_EQ(ui.cursorChanges(), std::vector<bool>({true, false}));
        EXPECT_EQ(install.startCount(), 0);
    }

    void expectClosedAndProductStarted(const TfrmUpdateMain& window) const {
        EXPECT_FALSE(window.isVisible());
        // The product is a separate process that notes its start in its own time, so the count is
        // waited for rather than read once.
        EXPECT_TRUE(test::waitUntil([&] { return install.startCount() == 1; }));
    }

    // Returns false when the file could not be protected against this
    // process: root may write any file, and only an immutable one (which
    // needs a file system that supports it) it may not replace either.
    bool makeReadOnly(const QString& path) {
        // Enough for an ordinary account. Root ignores permission bits, hence the second step
        // below.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        if (geteuid() != 0) {
            return true;
        }
        // QProcess::execute gives a negative value when the program cannot be started and the exit
        // code otherwise. A missing chattr and a file system that refuses the flag thus both end
        // in false, and the caller skips its test.
        if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path}) != 0) {
            return false;
        }
        // Noted only once the flag is really set, so TearDown clears just those files.
        immutable.append(path);
        return true;
    }

    ScriptedUserInterface ui;
    // Values of the whole-run bar since the last runUpdate, in the order they were shown.
    std::vector<int> progress;
    QStringList immutable;
};

TEST_F(UpdateRunTest, TwoArchivesAreFetchedExtractedAndRecorded) {
    startServer();
    installVersion("Ver2.1.3");
    // The folder has to exist beforehand: a download into a missing local folder fails, as
    // ArchiveInAMissingLocalFolderGetsOnlyTheTransfersBox shows.
    QDir().mkpath(install.file(QStringLiteral("Bin")));
    // "readme" is listed but is no archive to fetch: the requests below hold two paths, and the
    // bar's maximum counts two archives.
    release.publishManifest("Ver=2.2.0", {"Patch2.1.4.zip", "Bin\\Patch2.2.0.zip", "readme"});
    // One archive comes from Info-ZIP and the other from the default maker, so a single run has to
    // cope with both. Both hold same.txt, with different contents, to show which one wins.
    ASSERT_TRUE(release.publishArchive("Patch2.1.4.zip", {{"same.txt", "first"}, {"docs/new.txt", "doc"}},
                                       test::makeZipWithInfoZip));
    ASSERT_TRUE(
        release.publishArchive("Bin\\Patch2.2.0.zip", {{"same.txt", "second"}, {"lib/deep/x.dll", "x"}}));
    auto window = openWindow();

    runUpdate(*window);

    // 1 and 2 come in every run that gets past the manifest, with or without archives. 3 and 4 are
    // one step for each archive unpacked, and 0 is the window being restored.
    EXPECT_EQ(progress, std::vector<int>({1, 2, 3, 4, 0}));
    // The maximum is 6 plus 2 for each selected archive: 6 + 2 * 2 = 10. The bar does not get
    // there; the highest value of this run is 4.
    EXPECT_EQ(window->PB_Whole->maximum(), 10);
    EXPECT_EQ(window->pnlNote->text(), QStringLiteral("从旧版本( Ver2.1.3 )升级到新版本( 2.2.0 )"));
    // The label still names the last download after the run has ended, so unpacking and success
    // leave no text of their own in it.
    EXPECT_EQ(window->lblAction->text(),
              QStringLiteral("正在下载新版本文件Bin\\Patch2.2.0.zip,请稍候..."));
    ASSERT_EQ(ui.boxes().size(), 1U);
    EXPECT_EQ(ui.boxes()[0].text, runtext::kSuccess);
    EXPECT_EQ(ui.boxes()[0].caption, QStringLiteral("系统提示"));
    EXPECT_EQ(ui.boxes()[0].flags, kBoxInfo);
    // The manifest's "\" becomes "/" in the request, and the archives are asked for in the order
    // they are listed.
    EXPECT_EQ(archivesRequested(), QStringList({"/DownLoad/VelmoraCost/Patch2.1.4.zip",
                                                "/DownLoad/VelmoraCost/Bin/Patch2.2.0.zip"}));
    // Both archives go into the installation folder itself, the later one
    // winning; the archives stay where they were downloaded.
    EXPECT_EQ(test::readFile(install.file("same.txt")), QByteArray("second"));
    EXPECT_EQ(test::readFile(install.file("docs/new.txt")), QByteArray("doc"));
    EXPECT_EQ(test::readFile(install.file("lib/deep/x.dll")), QByteArray("x"));
    EXPECT_FALSE(QFile::exists(install.file("Bin/lib")));
    EXPECT_TRUE(QFile::exists(install.file("Patch2.1.4.zip")));
    EXPECT_TRUE(QFile::exists(install.file("Bin/Patch2.2.0.zip")));
    EXPECT_TRUE(QFile::exists(install.file("tempVelmoraCostVersion.ini")));
    // Recorded just as the manifest writes it, without the "Ver" the old value had.
    EXPECT_EQ(install.installedVer(), "2.2.0");
    EXPECT_EQ(ui.cursorChanges(), std::vector<bool>({true, false}));
    expectClosedAndProductStarted(*window);
}

// One manifest that leaves nothing to fetch. With withFiles the manifest lists one archive, which
// is published too, so that it could be fetched by mistake; without it the manifest is a bare
// "VerInfo" section.
struct NothingNewerRow {
    const char* name;
    QByteArray verLine;
    bool withFiles;
    // What the note panel must say, then the version that must stand in the local file afterwards.
    QString note;
    QString recorded;
};

// googletest prints a parameter with this operator when a test fails; without it the report would
// show the row's raw bytes. It has to be in the type's namespace to be found.
std::ostream& operator<<(std::ostream& os, const NothingNewerRow& row) { return os << row.name; }

// The fixture already descends from googletest's Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class NothingToDownloadTest : public UpdateRunTest,
                              public ::testing::WithParamInterface<NothingNewerRow> {};

TEST_P(NothingToDownloadTest, RecordsThePublishedVersionAndCloses) {
    const NothingNewerRow& row = GetParam();
    startServer();
    installVersion("Ver2.1.3");
    if (row.withFiles) {
        release.publishManifest(row.verLine, {"Patch2.1.4.zip"});
        ASSERT_TRUE(release.publishArchive("Patch2.1.4.zip", {{"a.txt", "a"}}, test::makeZipWithInfoZip));
    } else {
        // This form passes the manifest's complete text, which is how it can go without a
        // "FilesList" section.
        release.publishManifest("[VerInfo]\r\n" + row.verLine + "\r\n");
    }
    auto window = openWindow();

    runUpdate(*window);

    EXPECT_EQ(window->pnlNote->text(), row.note);
    EXPECT_EQ(progress, std::vector<int>({1, 2, 0}));
    // No archive selected: 6 + 2 * 0 = 6. In the rows with a list this shows that the listed
    // archive was not even counted.
    EXPECT_EQ(window->PB_Whole->maximum(), 6);
    EXPECT_TRUE(archivesRequested().isEmpty());
    EXPECT_FALSE(QFile::exists(install.file("a.txt")));
    // The published version is recorded even when it is lower: after "Ver=2.0" an installation at
    // Ver2.1.3 says 2.0, while the note still speaks of Ver2.1.3.
    EXPECT_EQ(install.installedVer(), row.recorded);
    EXPECT_EQ(ui.boxTexts(), QStringList({runtext::kSuccess}));
    expectClosedAndProductStarted(*window);
}

// UpToDate shows that the "Ver" prefix does not count in the comparison, since Ver2.1.3 equals
// 2.1.3. WithoutVer takes the manifest default, 1.0, and records it. WithoutFilesList is newer, so
// the note announces an upgrade, yet with no archive the run ends like the others.
INSTANTIATE_TEST_SUITE_P(
    Manifests, NothingToDownloadTest,
    ::testing::Values(
        NothingNewerRow{"UpToDate", "Ver=2.1.3", true,
                        QStringLiteral("已经是最新版本( Ver2.1.3 )，无需更新！"), "2.1.3"},
        NothingNewerRow{"LowerPublished", "Ver=2.0", true,
                        QStringLiteral("已经是最新版本( Ver2.1.3 )，无需更新！"), "2.0"},
        NothingNewerRow{"WithoutVer", "", true,
                        QStringLiteral("已经是最新版本( Ver2.1.3 )，无需更新！"), "1.0"},
        NothingNewerRow{"WithoutFilesList", "Ver=3.0.0", false,
                        QStringLiteral("从旧版本( Ver2.1.3 )升级到新版本( 3.0.0 )"), "3.0.0"}),
    [](const auto& row) { return std::string(row.param.name); });

// The third archive is published on purpose: if the run went on after the 404, it would be
// requested. The first one is downloaded and stays on disk, but unpacking starts only when all
// downloads have succeeded, so four.txt must not appear.
TEST_F(UpdateRunTest, MissingSecondArchiveEndsTheRunBeforeAnyExtraction) {
    startServer();
    installVersion("Ver2.1.3");
    release.publishManifest("Ver=2.2.0", {"Patch2.1.4.zip", "Patch2.1.5.zip", "Patch2.1.6.zip"});
    ASSERT_TRUE(release.publishArchive("Patch2.1.4.zip", {{"four.txt", "4"}}, test::makeZipWithInfoZip));
    ASSERT_TRUE(release.publishArchive("Patch2.1.6.zip", {{"six.txt", "6"}}, test::makeZipWithInfoZip));
    auto window = openWindow();

    runUpdate(*window);

    EXPECT_EQ(ui.boxTexts(), QStringList({QStringLiteral("下载升级文件：Patch2.1.5.zip失败\r\r"
                                                         "服务器上没有这个升级文件（HTTP/1.1 404 Not Found），"
                                                         "稍后重试也不会成功。请联系软件供应商。")}));
    EXPECT_EQ(ui.boxes()[0].flags, kBoxError);
    EXPECT_EQ(archivesRequested().filter("Patch2.1.6").size(), 0);
    EXPECT_TRUE(QFile::exists(install.file("Patch2.1.4.zip")));
    EXPECT_FALSE(QFile::exists(install.file("four.txt")));
    // The same steps as a run without archives: a finished download does not move this bar, only
    // an unpacked archive does.
    EXPECT_EQ(progress, std::vector<int>({1, 2, 0}));
    EXPECT_EQ(window->lblAction->text(),
              QStringLiteral("正在下载新版本文件Patch2.1.5.zip,请稍候..."));
    EXPECT_EQ(install.installedVer(), "Ver2.1.3");
    expectRestoredAndOpen(*window);
}

// Bin is deliberately not created here. The transfer fails on its local file before it asks the
// server for anything, and having reported that itself it must not be followed by a second box
// about the same archive.
TEST_F(UpdateRunTest, ArchiveInAMissingLocalFolderGetsOnlyTheTransfersBox) {
    startServer();
    installVersion("Ver2.1.3");
    release.publishManifest("Ver=2.2.0", {"Bin\\Patch2.2.0.zip"});
    ASSERT_TRUE(release.publishArchive("Bin\\Patch2.2.0.zip", {{"a.txt", "a"}}, test::makeZipWithInfoZip));
    auto window = openWindow();

    runUpdate(*window);

    ASSERT_EQ(ui.boxes().size(), 1U);
    EXPECT_TRUE(ui.boxes()[0].text.startsWith(kTransferFailurePrefix + "\r\r"))
        << ui.boxes()[0].text.toStdString();
    const QString log = QString::fromUtf8(test::readFile(install.file("Error.Log")));
    // One entry in the log for one box; a count of 2 would mean the failure was passed on and
    // reported again.
    EXPECT_EQ(log.count(kTransferFailurePrefix), 1);
    EXPECT_TRUE(archivesRequested().isEmpty());
    EXPECT_EQ(install.installedVer(), "Ver2.1.3");
    expectRestoredAndOpen(*window);
}

// Another updater holds the installation: the window leaves its work alone
// at start, and the upgrade button says why it does nothing. Once the other
// has ended, the same button goes ahead.
TEST_F(UpdateRunTest, WhileAnotherUpdaterHoldsTheInstallationTheWindowChangesNothing) {
    startServer();
    installVersion("Ver2.1.3");
    release.publishManifest("Ver=2.2.0", {"Patch2.2.0.zip"});
    ASSERT_TRUE(release.publishArchive("Patch2.2.0.zip", {{"a.txt", "a"}}));
    std::optional<files::FolderLock> other = files::FolderLock::tryTake(install.sysPath());
    ASSERT_TRUE(other);
    // Written before the window is opened, so that a clean-up at the window's start would be
    // caught as well as one at the click.
    test::writeFile(install.file(".norvex-update/stage/a.txt"), "the other's staging");
    auto window = openWindow();

    // Clicked directly, because runUpdate insists that a run begins.
    window->btnOk->click();

    EXPECT_FALSE(window->isRunning());
    ASSERT_EQ(ui.boxes().size(), 1U);
    EXPECT_EQ(ui.boxes()[0].text, runtext::kInstallationBusy);
    EXPECT_EQ(ui.boxes()[0].flags, kBoxError);
    EXPECT_TRUE(server->requestedPaths().isEmpty());
    EXPECT_EQ(test::readFile(install.file(".norvex-update/stage/a.txt")), "the other's staging");
    EXPECT_TRUE(window->btnOk->isEnabled());

    // Releases the lock, so the next click finds the installation free. The staged file is still
    // there at that point.
    other.reset();
    test::writeFile(install.file(".norvex-update/lock"), "");  // the other left it behind
    runUpdate(*window);
    EXPECT_EQ(install.installedVer(), "2.2.0");
    // The published content, not "the other's staging": what the other updater left in the stage
    // must not find its way into the installation.
    EXPECT_EQ(test::readFile(install.file("a.txt")), "a");
    expectClosedAndProductStarted(*window);
}

// All or nothing: the earlier archive is not applied either.
TEST_F(UpdateRunTest, HtmlPageInsteadOfAnArchiveAppliesNothing) {
    startServer();
    installVersion("Ver2.1.3");
    release.publishManifest("Ver=2.2.0", {"Patch2.1.4.zip", "Patch2.2.0.zip"});
    ASSERT_TRUE(release.publishArchive("Patch2.1.4.zip", {{"a.txt", "a"}}, test::makeZipWithInfoZip));
    // The server delivers this page as an ordinary successful download under the archive's name,
    // so the fault shows only when the file is opened as an archive.
    test::writeFile(release.path("Patch2.2.0.zip"), "<html><body>Not here</body></html>");
    auto window = openWindow();

    runUpdate(*window);

    ASSERT_EQ(ui.boxes().size(), 1U);
    EXPECT_EQ(ui.boxes()[0].caption, kApplicationTitle);
    EXPECT_EQ(ui.boxes()[0].flags, kBoxError);
    EXPECT_TRUE(ui.boxes()[0].text.contains("Patch2.2.0.zip")) << ui.boxes()[0].text.toStdString();
    EXPECT_FALSE(QFile::exists(install.file("a.txt")));  // not even the earlier archive
    // Nothing of the run is left; the window still holds the installation's lock.
    EXPECT_EQ(QDir(install.file(".norvex-update")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"lock"});
    // The 3 is the first archive, unpacked without trouble; the second stops the run before a 4.
    // a.txt had thus been unpacked, and is still missing from the installation.
    EXPECT_EQ(progress, std::vector<int>({1, 2, 3, 0}));
    EXPECT_EQ(install.installedVer(), "Ver2.1.3");
    expectRestoredAndOpen(*window);
}

// The locked file stands between two others in the archive. Writing entries one by one into the
// installation would leave first.txt behind, and skipping the locked one would leave after.txt.
TEST_F(UpdateRunTest, ReadOnlyTargetAppliesNothingAndStaysUnchanged) {
    startServer();
    installVersion("Ver2.1.3");
    install.writeMainProgram(QStringLiteral("start-product.sh"));
    test::writeFile(install.file("locked.txt"), "original");
    if (!makeReadOnly(install.file("locked.txt"))) {
        GTEST_SKIP() << "running as root where files cannot be made immutable";
    }
    release.publishManifest("Ver=2.2.0", {"Patch2.2.0.zip"});
    ASSERT_TRUE(release.publishArchive("Patch2.2.0.zip",
                                       {{"first.txt", "1"}, {"locked.txt", "replaced"}, {"after.txt", "3"}}));
    auto window = openWindow();

    runUpdate(*window);

    ASSERT_EQ(ui.boxes().size(), 1U);
    EXPECT_EQ(ui.boxes()[0].caption, kApplicationTitle);
    EXPECT_TRUE(ui.boxes()[0].text.contains("locked.txt")) << ui.boxes()[0].text.toStdString();
    EXPECT_FALSE(QFile::exists(install.file("first.txt")));  // nothing of the archive
    EXPECT_EQ(test::readFile(install.file("locked.txt")), QByteArray("original"));
    EXPECT_FALSE(QFile::exists(install.file("after.txt")));
    EXPECT_EQ(install.installedVer(), "Ver2.1.3");
    expectRestoredAndOpen(*window);
}

// The parameter says how the entry's name leaves the folder: true for an absolute path, false for
// one that climbs with "..".
class LeavingEntryTest : public UpdateRunTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LeavingEntryTest, IsRefusedAndNothingIsWrittenOutside) {
    const bool absolute = GetParam();
    startServer();
    installVersion("Ver2.1.3");
    // Where the entry would land if its name were followed. The absolute one points into the
    // served folder, the climbing one beside the installation; cleanPath resolves the ".." so that
    // the file looked for is the one the entry would create.
    const QString outside = absolute ? release.www().file("absolute.txt")
                                     : QDir::cleanPath(install.sysPath() + "../climbed.txt");
    release.publishManifest("Ver=2.2.0", {"Patch2.2.0.zip"});
    ASSERT_TRUE(release.publishArchive("Patch2.2.0.zip",
                                       {{"inside.txt", "1"}, {absolute ? outside : "../climbed.txt", "x"}}));
    auto window = openWindow();

    runUpdate(*window);

    // Noted first and removed before anything is judged, so that a failure leaves no file outside
    // to spoil a later run.
    const bool escaped = QFile::exists(outside);
    QFile::remove(outside);
    EXPECT_FALSE(escaped);
    ASSERT_EQ(ui.boxes().size(), 1U);
    EXPECT_EQ(ui.boxes()[0].caption, kApplicationTitle);
    EXPECT_FALSE(QFile::exists(install.file("inside.txt")));  // nothing of the archive
    EXPECT_EQ(install.installedVer(), "Ver2.1.3");
    expectRestoredAndOpen(*window);
}

INSTANTIATE_TEST_SUITE_P(Names, LeavingEntryTest, ::testing::Values(false, true),
                         [](const auto& row) {
                             return std::string(row.param ? "Absolute" : "Climbing");
                         });

// A retry in the same window: the list grows by the first run's entries, as
// the bar's maximum shows, but each archive is fetched once.
TEST_F(UpdateRunTest, ARetryAfterAFailedDownloadFetchesEachArchiveOnce) {
    startServer();
    installVersion("Ver2.1.3");
    release.publishManifest("Ver=2.2.0", {"Patch2.1.4.zip", "Patch2.1.5.zip"});
    ASSERT_TRUE(release.publishArchive("Patch2.1.4.zip", {{"four.txt", "4"}}, test::makeZipWithInfoZip));
    auto window = openWindow();
    runUpdate(*window);
    ASSERT_EQ(ui.boxTexts(), QStringList({QStringLiteral("下载升级文件：Patch2.1.5.zip失败\r\r"
                                                         "服务器上没有这个升级文件（HTTP/1.1 404 Not Found），"
                                                         "稍后重试也不会成功。请联系软件供应商。")}));

    // Published only now, so the first run meets a 404 and the second finds everything.
    ASSERT_TRUE(release.publishArchive("Patch2.1.5.zip", {{"five.txt", "5"}}, test::makeZipWithInfoZip));
    // The server's list keeps growing over both runs; this marks where the second one's requests
    // begin.
    const qsizetype requestedBefore = archivesRequested().size();
    // An interrupt asked for during an earlier run does not stop this one.
    window->AbortTransfer = true;
    runUpdate(*window);

    // The second run appends to the first one's list instead of replacing it, so each archive
    // stands in it twice.
    EXPECT_EQ(window->DownFileList, QStringList({"Patch2.1.4.zip", "Patch2.1.5.zip",
                                                 "Patch2.1.4.zip", "Patch2.1.5.zip"}));
    EXPECT_EQ(window->nDownFileCount, 4);
    // Four entries count, repeated or not: 6 + 2 * 4 = 14. The steps follow suit, 1 and 2 and then
    // one for each of the four, up to 6.
    EXPECT_EQ(window->PB_Whole->maximum(), 14);
    EXPECT_EQ(progress, std::vector<int>({1, 2, 3, 4, 5, 6, 0}));
    // Two requests for four entries. Patch2.1.4.zip is among them although the first run had
    // already downloaded it, so the copy left on disk does not stand in for a fetch here.
    EXPECT_EQ(archivesRequested().mid(requestedBefore),
              QStringList({"/DownLoad/VelmoraCost/Patch2.1.4.zip", "/DownLoad/VelmoraCost/Patch2.1.5.zip"}));
    EXPECT_EQ(test::readFile(install.file("four.txt")), QByteArray("4"));
    EXPECT_EQ(test::readFile(install.file("five.txt")), QByteArray("5"));
    EXPECT_EQ(install.installedVer(), "2.2.0");
    EXPECT_EQ(ui.boxTexts().last(), runtext::kSuccess);
    expectClosedAndProductStarted(*window);
}

TEST_F(UpdateRunTest, UnwritableTemporaryManifestGivesTwoBoxesAndTwoLogLines) {
    startServer();
    installVersion("Ver2.1.3");
    release.publishManifest("Ver=2.2.0", {});
    // A folder where the temporary manifest goes: it can neither be deleted
    // nor opened as a file.
    QDir().mkpath(install.file("tempVelmoraCostVersion.ini"));
    auto window = openWindow();

    runUpdate(*window);

    const QStringList boxes = ui.boxTexts();
    // The transfer reports the local file first, then the run reports that it has no manifest.
    // "Operation aborted" stands as the reason in the second box because the first has already
    // told the real one.
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_TRUE(boxes[0].startsWith(kTransferFailurePrefix + "\r\r")) << boxes[0].toStdString();
    EXPECT_EQ(boxes[1], runtext::kManifestFailedBox + "\r\rOperation aborted");
    // Log lines end in "\r\n". The bare "\r\r" inside a message does not split it, so two messages
    // give two entries.
    const QStringList log = QString::fromUtf8(test::readFile(install.file("Error.Log")))
                                .split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(log.size(), 2);
    EXPECT_TRUE(log[0].contains(kTransferFailurePrefix));
    EXPECT_TRUE(log[1].endsWith(runtext::kManifestFailedLog + "Operation aborted" +
                                runtext::format(runtext::kAddressSuffix,
                                                {window->MyURL + "VelmoraCostVersion.ini"})));
    EXPECT_TRUE(server->requestedPaths().isEmpty());
    expectRestoredAndOpen(*window);
}

TEST_F(UpdateRunTest, UnreachableServerIsReportedWithTheReason) {
    // Kept alive for the whole test, so that the port goes on refusing connections while the
    // window tries it.
    const test::RefusingPort refusing;
    installVersion("Ver2.1.3", QStringLiteral("127.0.0.1:%1").arg(refusing.port()));
    auto window = openWindow();

    runUpdate(*window);

    ASSERT_EQ(ui.boxes().size(), 1U);
    const QString box = ui.boxes()[0].text;
    const QString prefix = runtext::kManifestFailedBox + "\r\r";
    ASSERT_TRUE(box.startsWith(prefix)) << box.toStdString();
    // The reason's wording comes from below the window and is not pinned. It is cut out of the
    // box, must not be blank, and must then stand word for word in the log, followed by the
    // address.
    const QString reason = box.mid(prefix.size());
    EXPECT_FALSE(reason.trimmed().isEmpty());
    EXPECT_EQ(ui.boxes()[0].flags, kBoxError);
    EXPECT_TRUE(QString::fromUtf8(test::readFile(install.file("Error.Log")))
                    .contains(runtext::kManifestFailedLog + reason +
                              runtext::format(runtext::kAddressSuffix,
                                              {window->MyURL + "VelmoraCostVersion.ini"}) +
                              "\r\n"));
    EXPECT_EQ(window->lblAction->text(), runtext::kFetchingManifest);
    EXPECT_EQ(install.installedVer(), "Ver2.1.3");
    expectRestoredAndOpen(*window);
}

// An answer to the exit question and whether the window closes on it.
struct ExitRow {
    const char* name;
    int answer;
    bool closes;
};

std::ostream& operator<<(std::ostream& os, const ExitRow& row) { return os << row.name; }

class ExitButtonTest : public UpdateRunTest, public ::testing::WithParamInterface<ExitRow> {};

TEST_P(ExitButtonTest, AsksBeforeClosingWhileIdle) {
    // No server is started and no run begins; the address only fills the version file.
    installVersion("Ver2.1.3", QStringLiteral("127.0.0.1:1"));
    auto window = openWindow();
    // Set before the click, because the question is asked and answered while the click is being
    // handled.
    ui.answerBoxes({GetParam().answer});

    window->btnCancel->click();

    ASSERT_EQ(ui.boxes().size(), 1U);
    EXPECT_EQ(ui.boxes()[0].text, runtext::kExitQuestion);
    EXPECT_EQ(ui.boxes()[0].flags, kBoxQuestion);
    if (GetParam().closes) {
        // Leaving without any update starts the product all the same.
        expectClosedAndProductStarted(*window);
    } else {
        // Time for a wrongly scheduled close or start to happen; checked at once, both
        // expectations could hold too early.
        test::handleEventsFor(200ms);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(install.startCount(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, ExitButtonTest,
                         ::testing::Values(ExitRow{"Yes", kAnswerYes, true},
                                           ExitRow{"No", kAnswerNo, false}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(UpdateRunTest, ExitButtonDuringADownloadInterruptsIt) {
    startServer(64 * 1024);  // a 4 MiB archive would take a minute
    installVersion("Ver2.1.3");
    release.publishManifest("Ver=2.2.0", {"Patch2.2.0.zip"});
    // Random bytes do not compress, so the archive is as large as its content and the slow rate
    // really stretches the transfer.
    ASSERT_TRUE(release.publishArchive(
        "Patch2.2.0.zip", {{"big.bin", test::randomBytes(4 * 1024 * 1024, 7)}}, test::makeZipWithInfoZip));
    auto window = openWindow();

    window->btnOk->click();
    // More than 64 KiB in the partial file proves that data is flowing, so the interrupt hits a
    // transfer under way and not a connection being set up.
    ASSERT_TRUE(test::waitUntil([&] {
        return QFileInfo(install.file("Patch2.2.0.zip.part")).size() > 64 * 1024;
    }));

    // A close request during the run asks the same question and, answered
    // No, changes nothing.
    ui.answerBoxes({kAnswerNo, kAnswerYes});
    window->close();
    test::handleEventsFor(300ms);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isRunning());

    QElapsedTimer sinceInterrupt;
    sinceInterrupt.start();
    window->btnCancel->click();
    ASSERT_TRUE(test::waitUntil([&] { return !window->isRunning(); }, 10s));
    const qint64 ms = sinceInterrupt.elapsed();
    std::cout << "[ figure ] the run ended " << ms << " ms after the interrupt was confirmed\n";
    EXPECT_LT(ms, 5000);  // generous: the figure above is what counts

    // Both ways out ask the same question, and the stopped transfer then reports itself once. No
    // further box follows about the archive.
    EXPECT_EQ(ui.boxTexts(),
              QStringList({runtext::kInterruptQuestion, runtext::kInterruptQuestion,
                           kTransferFailurePrefix + "\r\r" + QStringLiteral("已被用户中断")}));
    EXPECT_FALSE(QFile::exists(install.file("big.bin")));
    EXPECT_EQ(install.installedVer(), "Ver2.1.3");
    // The flag stays set after the run; the next run has to clear it, which the retry test checks.
    EXPECT_TRUE(window->AbortTransfer);
    expectRestoredAndOpen(*window);
}

// The byte line under the bar: what a customer on a slow line looks at.
TEST_F(UpdateRunTest, TheByteLineShowsBytesSpeedAndTimeLeftDuringADownload) {
    // 8 MiB at 256 KiB/s takes 32 seconds, long enough to wait for the line and then watch it for
    // two seconds with the transfer still going.
    startServer(256 * 1024);
    installVersion("Ver2.1.3");
    release.publishManifest("Ver=2.2.0", {"Patch2.2.0.zip"});
    ASSERT_TRUE(release.publishArchive(
        "Patch2.2.0.zip", {{"big.bin", test::randomBytes(8 * 1024 * 1024, 9)}}, test::makeZipWithInfoZip));
    auto window = openWindow();
    EXPECT_TRUE(window->lblBytes->text().isEmpty());

    window->btnOk->click();
    // "1.2 MB / 8.0 MB · 256.0 KB/s · 剩余约 27 秒"
    const QRegularExpression line(
        QStringLiteral("^[0-9.]+ (B|KB|MB) / 8\\.0 MB · [0-9.]+ (B|KB|MB)/s · 剩余约 .+$"));
    // Waits until amount, speed and time left are all there; a line lacking one of them does not
    // match.
    ASSERT_TRUE(test::waitUntil([&] { return line.match(window->lblBytes->text()).hasMatch(); }, 20s))
        << window->lblBytes->text().toStdString();
    const QString shot = QStringLiteral(NORVEX_SCREENSHOT_DIR "/downloading.png");
    QDir().mkpath(QFileInfo(shot).path());
    EXPECT_TRUE(window->grab().save(shot));
    std::cout << "[ screenshot ] " << shot.toStdString() << "\n";

    // At most five changes a second, watched for two seconds.
    QStringList seen{window->lblBytes->text()};
    QElapsedTimer watching;
    watching.start();
    while (watching.elapsed() < 2000) {
        // Looks every few milliseconds, far more often than the 200 ms between two permitted
        // changes, so that none slips by uncounted.
        test::handleEventsFor(5ms);
        if (window->lblBytes->text() != seen.last()) {
            seen.append(window->lblBytes->text());
        }
    }
    EXPECT_GE(seen.size(), 3);   // it moves
    // Five a second for two seconds is ten changes, eleven texts with the first; the twelfth
    // allows for one falling on the edge.
    EXPECT_LE(seen.size(), 12);  // but not faster than five times a second

    // Interrupted rather than waited out: the rest of the transfer would add nothing.
    ui.answerBoxes({kAnswerYes});
    window->btnCancel->click();
    ASSERT_TRUE(test::waitUntil([&] { return !window->isRunning(); }, 10s));
    test::handleEventsFor(100ms);
    EXPECT_TRUE(window->lblBytes->text().isEmpty());  // blank once no transfer is under way
}

// A delta download: the window counts the delta's bytes, not the archive's,
// and the update ends with the release's file all the same.
TEST_F(UpdateRunTest, ADeltaDownloadShowsTheDeltasBytes) {
    startServer(256 * 1024);
    installVersion("Ver2.1.3");
    const QByteArray base = test::randomBytes(6 * 1024 * 1024, 21);
    QByteArray result = base;
    // Swaps 1 MiB in the middle for other random bytes and keeps the length, so about 1 MiB of the
    // 6 is new and the delta is far smaller than the file.
    result.replace(2 * 1024 * 1024, 1024 * 1024, test::randomBytes(1024 * 1024, 22));
    // The installed file must be exactly the base the delta was made from.
    test::writeFile(install.file("big.bin"), base);
    ASSERT_TRUE(release.publishArchive("Patch2.2.0.zip", {{"big.bin", result}}, test::makeZipWithInfoZip));
    const QByteArray delta = test::deltaArchive({{.name = QStringLiteral("big.bin"), .base = base, .result = result}}, {});
    release.www().write(QStringLiteral("DownLoad/VelmoraCost/Patch2.2.0.delta.zip"), delta);
    const QByteArray full = test::readFile(release.path(QStringLiteral("Patch2.2.0.zip")));
    // Written out in full, because the three sections belong together by key: File1 names the
    // archive, its size and SHA-256, and its delta. Both files have to exist before this, as the
    // manifest quotes their sizes and hashes.
    release.publishManifest("[VerInfo]\r\nVer=2.2.0\r\n[FilesList]\r\nFile1=Patch2.2.0.zip\r\n"
                            "[FilesHash]\r\nFile1=" + QByteArray::number(full.size()) + ' ' +
                            crypto::sha256(full).toHex() + "\r\n[FilesDelta]\r\nFile1=Patch2.2.0.delta.zip " +
                            QByteArray::number(delta.size()) + ' ' + crypto::sha256(delta).toHex() + "\r\n");
    auto window = openWindow();

    window->btnOk->click();
    // "200.0 KB / 1.0 MB · 256.0 KB/s · 剩余约 3 秒": the delta's size, where
    // the archive would say 7.0 MB.
    const QString deltaSize = formatBytes(static_cast<std::uint64_t>(delta.size()));
    const QRegularExpression line(QStringLiteral("^[0-9.]+ (B|KB|MB) / %1 · [0-9.]+ (B|KB|MB)/s · 剩余约 .+$")
                                      .arg(QRegularExpression::escape(deltaSize)));
    ASSERT_TRUE(test::waitUntil([&] { return line.match(window->lblBytes->text()).hasMatch(); }, 20s))
        << window->lblBytes->text().toStdString();
    // The label names the listed archive, not the delta file that is really being fetched.
    EXPECT_EQ(window->lblAction->text(), runtext::format(runtext::kDownloadingDelta, {QStringLiteral("Patch2.2.0.zip")}));
    const QString shot = QStringLiteral(NORVEX_SCREENSHOT_DIR "/downloading-delta.png");
    QDir().mkpath(QFileInfo(shot).path());
    EXPECT_TRUE(window->grab().save(shot));
    std::cout << "[ screenshot ] " << shot.toStdString() << "\n";

    // This transfer is left to finish, since what the delta produces is part of the test.
    ASSERT_TRUE(test::waitUntil([&] { return !window->isRunning(); }, 60s));
    EXPECT_EQ(ui.boxTexts(), QStringList({runtext::kSuccess}));
    EXPECT_EQ(test::readFile(install.file("big.bin")), result);
    // The delta alone was requested. A fall back to the full archive would give the same big.bin
    // and the same success box, and only this list would show it.
    EXPECT_EQ(archivesRequested(), QStringList({QStringLiteral("/DownLoad/VelmoraCost/Patch2.2.0.delta.zip")}));
}

}  // namespace
}  // namespace norvex
