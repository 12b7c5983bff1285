// The update run on its own, with no window: a scripted view, real transfers
// and nginx serving a release. This binary links Qt Core only.

#include "EngineFixture.h"
#include "norvex/BuildConfig.h"
#include "platform/text/Errors.h"
#include "platform/files/FileHolders.h"
#include "support/ErrorMatchers.h"
#include "update/RunTexts.h"
#include "update/Transfers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <vector>

namespace norvex {
namespace {

class UpdateEngineTest : public test::EngineFixture {};

const QByteArray kTwoArchives =
    "[VerInfo]\r\nVer=2.2.0\r\n[FilesList]\r\nFile1=Patch2.1.4.zip\r\nFile2=Patch2.2.0.zip\r\n"
    "File3=readme\r\n";

TEST_F(UpdateEngineTest, ARunShowsEveryStepThroughTheView) {
    publish(kTwoArchives, QStringLiteral("Patch2.1.4.zip"), {{"same.txt", "first"}, {"a/one.txt", "1"}});
    ASSERT_TRUE(published.publishArchive(QStringLiteral("Patch2.2.0.zip"),
                                         {{"same.txt", "second"}}));
    const qint64 size1 = QFileInfo(release(QStringLiteral("Patch2.1.4.zip"))).size();
    const qint64 size2 = QFileInfo(release(QStringLiteral("Patch2.2.0.zip"))).size();

    ASSERT_EQ(run(), UpdateRun::Outcome::Completed);

    EXPECT_EQ(view.events(),
              QStringList({
                  "busy",
                  "action: " + runtext::kFetchingManifest,
                  "action: " + runtext::kManifestArrived,
                  QStringLiteral("note: 从旧版本( Ver2.1.3 )升级到新版本( 2.2.0 )"),
                  "manifest Ver2.1.3 -> 2.2.0: Patch2.1.4.zip,Patch2.2.0.zip",
                  "progress 1/10",
                  QStringLiteral("action: 正在下载新版本文件Patch2.1.4.zip,请稍候..."),
                  "download 1/2 Patch2.1.4.zip",
                  QStringLiteral("downloaded Patch2.1.4.zip %1 bytes").arg(size1),
                  "progress 2/10",
                  // Staged while the next one downloads.
                  "extract Patch2.1.4.zip",
                  QStringLiteral("action: 正在下载新版本文件Patch2.2.0.zip,请稍候..."),
                  "download 2/2 Patch2.2.0.zip",
                  QStringLiteral("downloaded Patch2.2.0.zip %1 bytes").arg(size2),
                  "progress 3/10",
                  "extract Patch2.2.0.zip",
                  "commit",
                  "progress 4/10",
                  QStringLiteral("box 64: ") + runtext::kSuccess,
                  "progress 0",
                  "idle",
              }));
    EXPECT_GT(view.transferProgressCalls(), 0);
    EXPECT_EQ(test::readFile(install.file(QStringLiteral("same.txt"))), "second");
    EXPECT_EQ(test::readFile(install.file(QStringLiteral("a/one.txt"))), "1");
    EXPECT_EQ(installedVer(), "2.2.0");
    ASSERT_TRUE(engine->manifest().has_value());
    EXPECT_EQ(engine->manifest()->NetFileList,
              QStringList({"File1=Patch2.1.4.zip", "File2=Patch2.2.0.zip", "File3=readme"}));
}

// The earlier runs' archives come first, as the list grows; an archive the
// list names twice is fetched once and extracted at each of its places, so
// the last place decides, as if it had been fetched twice.
TEST_F(UpdateEngineTest, ArchivesOfEarlierRunsComeFirstAndEachIsFetchedOnce) {
    publish(kTwoArchives, QStringLiteral("Patch2.1.4.zip"), {{"a.txt", "a"}, {"same.txt", "2.1.4"}});
    ASSERT_TRUE(published.publishArchive(QStringLiteral("Patch2.2.0.zip"),
                                         {{"b.txt", "b"}, {"same.txt", "2.2.0"}}));

    ASSERT_EQ(run({QStringLiteral("Patch2.2.0.zip")}), UpdateRun::Outcome::Completed);

    EXPECT_EQ(engine->downloads(),
              QStringList({"Patch2.2.0.zip", "Patch2.1.4.zip", "Patch2.2.0.zip"}));
    EXPECT_TRUE(view.events().contains("progress 1/12"));
    EXPECT_EQ(server->requestedPaths().count(QStringLiteral("/DownLoad/VelmoraCost/Patch2.2.0.zip")), 1);
    EXPECT_EQ(test::readFile(install.file(QStringLiteral("same.txt"))), "2.2.0");
    EXPECT_EQ(installedVer(), "2.2.0");
}

TEST_F(UpdateEngineTest, AManifestThatCannotBeFetchedIsReportedAndLogged) {
    // Nothing published: nginx answers 404, and the fallback fails too.
    ASSERT_EQ(run(), UpdateRun::Outcome::EndedEarly);

    const QStringList boxes = view.ui.boxTexts();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(runtext::kManifestFailedBox + "\r\r")) << boxes[0].toStdString();
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines()[0].contains(runtext::kManifestFailedLog));
    EXPECT_FALSE(engine->manifest().has_value());
    EXPECT_EQ(view.positions(), std::vector<int>({0}));
    EXPECT_EQ(view.ui.cursorChanges(), std::vector<bool>({true, false}));
    EXPECT_EQ(installedVer(), "Ver2.1.3");
}

TEST_F(UpdateEngineTest, AFailedDownloadEndsTheRunBeforeAnythingIsExtracted) {
    publish(kTwoArchives, QStringLiteral("Patch2.1.4.zip"), {{"a.txt", "a"}});  // no 2.2.0

    ASSERT_EQ(run(), UpdateRun::Outcome::EndedEarly);

    // nginx answers 404: the box says that the server lacks the file, which
    // no retry mends.
    EXPECT_EQ(view.ui.boxTexts(),
              QStringList({runtext::kDownloadFailedPrefix + "Patch2.2.0.zip" + runtext::kDownloadFailedSuffix +
                           "\r\r" + runtext::format(runtext::kArchiveNotOnServer, {"HTTP/1.1 404 Not Found"})}));
    EXPECT_FALSE(QFile::exists(install.file(QStringLiteral("a.txt"))));
    EXPECT_EQ(installedVer(), "Ver2.1.3");
    EXPECT_EQ(view.positions(), std::vector<int>({1, 2, 0}));
    // What the manifest said stays known to the front end.
    ASSERT_TRUE(engine->manifest().has_value());
    EXPECT_EQ(engine->downloads(), QStringList({"Patch2.1.4.zip", "Patch2.2.0.zip"}));
}

TEST_F(UpdateEngineTest, AnInterruptAfterTheLastDownloadStopsTheRunBeforeExtraction) {
    publish("[VerInfo]\r\nVer=2.2.0\r\n[FilesList]\r\nFile1=Patch2.2.0.zip\r\n",
            QStringLiteral("Patch2.2.0.zip"), {{"a.txt", "a"}});
    view.onDownloadFinished = [this](const QString&) { interrupt = true; };

    ASSERT_EQ(run(), UpdateRun::Outcome::EndedEarly);

    EXPECT_EQ(view.ui.boxTexts(),
              QStringList({runtext::kTransferFailurePrefix + "\r\r" + runtext::kUserInterrupted}));
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines()[0].endsWith(runtext::kTransferFailurePrefix + runtext::kUserInterrupted));
    EXPECT_FALSE(QFile::exists(install.file(QStringLiteral("a.txt"))));
    EXPECT_EQ(installedVer(), "Ver2.1.3");
}

TEST_F(UpdateEngineTest, AnErrorLeavesTheViewRestoredAndPassesThrough) {
    publish("[VerInfo]\r\nVer=2.2.0\r\n[FilesList]\r\nFile1=Patch2.2.0.zip\r\n");
    test::writeFile(release(QStringLiteral("Patch2.2.0.zip")), "<html>not an archive</html>");

    EXPECT_THROW(run(), Error);

    EXPECT_EQ(view.events().mid(view.events().size() - 2), QStringList({"progress 0", "idle"}));
    EXPECT_TRUE(view.ui.boxTexts().isEmpty());
    EXPECT_EQ(installedVer(), "Ver2.1.3");
}

// Running programs that hold files the update must replace (Windows tells
// them through its Restart Manager; here a stand-in does) are named before
// the commit. The person closes them and goes on; or gives up, and then the
// run ends as busy with the installation as it was, and the next run takes
// the archive it left, which matches its check, without fetching it again.
class HoldersTest : public UpdateEngineTest {
protected:
    void TearDown() override { sys::testing::pretendHolders({}); }

    // One archive, with its size and SHA-256 in the manifest.
    void publishChecked() {
        ASSERT_TRUE(published.publishArchive(QStringLiteral("Patch2.2.0.zip"),
                                             {{"Bin/held.dll", "new"}, {"new.txt", "n"}}));
        QFile archive(release(QStringLiteral("Patch2.2.0.zip")));
        ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
        const QByteArray bytes = archive.readAll();
        published.publishManifest(
            "[VerInfo]\r\nVer=2.2.0\r\n[FilesList]\r\nFile1=Patch2.2.0.zip\r\n[FilesHash]\r\nFile1=" +
            QByteArray::number(bytes.size()) + ' ' +
            QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() + "\r\n");
        test::writeFile(install.file(QStringLiteral("Bin/held.dll")), "old");
    }

    int archiveRequests() const {
        return static_cast<int>(server->requestedPaths().count(QStringLiteral("/DownLoad/VelmoraCost/Patch2.2.0.zip")));
    }

    QStringList asked;  // the files each question was about
};

TEST_F(HoldersTest, GivingUpEndsAsBusyAndTheNextRunNeedsNoDownload) {
    publishChecked();
    const QStringList programs{QStringLiteral("Velmora Cost 造价软件"), QStringLiteral("记事本")};
    sys::testing::pretendHolders([&](const QStringList& paths) {
        asked = paths;
        return programs;
    });
    view.ui.answerBoxes({kAnswerNo});

    ASSERT_EQ(run(), UpdateRun::Outcome::EndedEarly);

    const QString names = QStringLiteral("Velmora Cost 造价软件\r记事本");
    EXPECT_EQ(view.ui.boxTexts(), QStringList({runtext::format(runtext::kProgramsHoldFiles, {names}),
                                               runtext::format(runtext::kProgramsStillHoldFiles, {names})}));
    EXPECT_TRUE(asked.contains(install.file(QStringLiteral("Bin/held.dll")))) << asked.join(u' ').toStdString();
    EXPECT_FALSE(asked.contains(install.file(QStringLiteral("new.txt"))));
    EXPECT_FALSE(view.events().contains("commit"));
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines()[0].endsWith(runtext::format(runtext::kProgramsStillHoldFiles, {names})));
    EXPECT_EQ(test::readFile(install.file(QStringLiteral("Bin/held.dll"))), "old");
    EXPECT_FALSE(QFile::exists(install.file(QStringLiteral("new.txt"))));
    EXPECT_EQ(installedVer(), "Ver2.1.3");
    EXPECT_TRUE(QFile::exists(install.file(QStringLiteral("Patch2.2.0.zip"))));
    EXPECT_EQ(archiveRequests(), 1);

    // The programs are closed; the next run downloads nothing.
    sys::testing::pretendHolders([](const QStringList&) { return QStringList(); });
    ASSERT_EQ(run(), UpdateRun::Outcome::Completed);
    EXPECT_EQ(archiveRequests(), 1);
    EXPECT_EQ(test::readFile(install.file(QStringLiteral("Bin/held.dll"))), "new");
    EXPECT_EQ(installedVer(), "2.2.0");
}

TEST_F(HoldersTest, ClosingThemLetsTheUpdateGoOnAndAChangedArchiveIsFetchedAgain) {
    publishChecked();
    int questions = 0;
    sys::testing::pretendHolders([&](const QStringList&) {
        return ++questions == 1 ? QStringList{QStringLiteral("Velmora Cost 造价软件")} : QStringList();
    });
    // An archive under the listed name that is not the listed one.
    test::writeFile(install.file(QStringLiteral("Patch2.2.0.zip")), "something else");
    view.ui.answerBoxes({kAnswerYes});

    ASSERT_EQ(run(), UpdateRun::Outcome::Completed);

    EXPECT_EQ(questions, 2);
    EXPECT_EQ(archiveRequests(), 1);
    EXPECT_EQ(view.ui.boxTexts().size(), 2);  // the question, then the success
    EXPECT_EQ(test::readFile(install.file(QStringLiteral("Bin/held.dll"))), "new");
    EXPECT_EQ(installedVer(), "2.2.0");
}

// Transfers that end as a test says, for how the run tells the person of
// each way a transfer can end. A manifest fetch that ends Fetched leaves a
// manifest of one archive in its file.
class ScriptedTransfers : public Transfers {
public:
    explicit ScriptedTransfers(QString folder) : folder_(std::move(folder)) {}

    TransferResult manifest = TransferResult::fetched();
    TransferResult archive = TransferResult::fetched();

    TransferResult fetch(const TransferRequest& request) override {
        if (manifest.ok()) {
            test::writeFile(request.file, "[VerInfo]\r\nVer=2.2.0\r\n[FilesList]\r\n"
                                          "File1=Patch2.2.0.zip\r\n");
        }
        return manifest;
    }

    FetchedArchive fetchArchive(const QString& name, std::uint64_t) override {
        return {archive, folder_ + name};
    }

private:
    QString folder_;
};

struct TellingCase {
    const char* label;
    bool archive;  // the archive's download ends so; else the manifest's fetch
    TransferResult result;
    bool interrupted;
    QStringList boxes;  // every box, in order
    QStringList log;    // how each log line ends, in order
    enum class Then { EndsEarly, SilentAbort, Error } then;
};

void PrintTo(const TellingCase& row, std::ostream* os) {
    *os << row.label;
}

class TransferTellingTest : public ::testing::TestWithParam<TellingCase> {
protected:
    void SetUp() override {
        install.writeVersionFile("Ver=Ver2.1.3\r\nSoftWareTag=VelmoraCost\r\n");
    }

    // One run of the engine with the scripted transfers.
    UpdateRun::Outcome run() {
        const Installation installation = readInstallation(install.sysPath());
        UpdateRun engine(installation, view, transfers, interrupt);
        return engine.execute();
    }

    QStringList logLines() const { return install.errorLogLines(); }

    test::TestInstallation install;
    test::ScriptedView view;
    std::atomic<bool> interrupt{false};
    ScriptedTransfers transfers{install.sysPath()};
};

TEST_P(TransferTellingTest, TellsEachEndInItsOwnBoxesAndLogLines) {
    const TellingCase& row = GetParam();
    (row.archive ? transfers.archive : transfers.manifest) = row.result;
    interrupt = row.interrupted;

    switch (row.then) {
    case TellingCase::Then::EndsEarly:
        EXPECT_EQ(run(), UpdateRun::Outcome::EndedEarly);
        break;
    case TellingCase::Then::SilentAbort:
        EXPECT_THROW(run(), SilentAbort);
        break;
    case TellingCase::Then::Error:
        EXPECT_THAT([&] { run(); },
                    ::testing::Throws<Error>(::testing::AllOf(
                        ::testing::Not(
                            ::testing::WhenDynamicCastTo<const SilentAbort&>(::testing::_)),
                        test::ErrorMessage(row.result.reason))));
        break;
    }

    EXPECT_EQ(view.ui.boxTexts(), row.boxes);
    for (const auto& box : view.ui.boxes()) {
        EXPECT_EQ(box.caption, kBoxCaption);
        EXPECT_EQ(box.flags, kBoxError);
    }
    const QStringList log = logLines();
    ASSERT_EQ(log.size(), row.log.size()) << log.join(u'\n').toStdString();
    for (qsizetype i = 0; i < log.size(); ++i) {
        EXPECT_TRUE(log[i].endsWith(QStringLiteral(": ") + row.log[i])) << log[i].toStdString();
    }
    EXPECT_EQ(install.installedVer(), "Ver2.1.3");
}

std::vector<TellingCase> tellingCases() {
    using End = TransferResult::End;
    using Protocol = TransferResult::Protocol;
    using Then = TellingCase::Then;
    const auto overHttp = [](End end, const QString& reason) {
        return TransferResult::failed(end, reason, Protocol::Http);
    };
    const auto overFtp = [](End end, const QString& reason) {
        return TransferResult::failed(end, reason, Protocol::Ftp);
    };
    const auto beforeAny = [](End end, const QString& reason) {
        return TransferResult::failed(end, reason);
    };
    const QString prefix = runtext::kTransferFailurePrefix;
    const QString manifestBox = runtext::kManifestFailedBox + "\r\r";
    const QString manifestLog = runtext::kManifestFailedLog;
    const QString aborted = QStringLiteral("Operation aborted");
    const QString interrupted = runtext::kUserInterrupted;
    const QString unknown = QStringLiteral("不可识别的地址");
    const QString outside = QStringLiteral("文件名指向安装文件夹之外");
    const QString notFound = QStringLiteral("HTTP/1.1 404 Not Found");
    const QString noConnection = QStringLiteral("Couldn't connect to server");
    const QString reset = QStringLiteral("Recv failure: Connection reset by peer");
    const QString tooLarge = QStringLiteral("文件超过了 4096 字节，已停止下载");
    const QString ftpNotConnected = QStringLiteral("无法连接或登录 FTP 服务器");
    const QString ftpRefused = QStringLiteral("No such file or directory.");
    const QString noFolder =
        QStringLiteral("Cannot create file \"/i/missing/t.ini\". No such file or directory");
    const QString abortedFolder =
        QStringLiteral("Cannot create file \"/i/Operation aborted/t.ini\". No such file or directory");
    const QString notWritten =
        QStringLiteral("Cannot write file \"/i/Patch2.2.0.zip.part\". No space left on device");
    const QString failedDownload = runtext::kDownloadFailedPrefix + "Patch2.2.0.zip" +
                                   runtext::kDownloadFailedSuffix;
    // The log lines about a fetch end with its address.
    const QString base = QString::fromUtf8(kDownloadScheme) + "://" + QString::fromUtf8(kDownloadHost) +
                         "/DownLoad/VelmoraCost/";
    const QString atManifest = runtext::format(runtext::kAddressSuffix, {base + "VelmoraCostVersion.ini"});
    const QString atArchive = runtext::format(runtext::kAddressSuffix, {base + "Patch2.2.0.zip"});
    return {
        // The manifest: the transfer's own box first where it has one, then
        // the manifest's, whose reason after a silent abort is its text.
        {"ManifestRefusedOverHttp", false, overHttp(End::ServerRefused, notFound), false,
         {manifestBox + notFound}, {manifestLog + notFound + atManifest}, Then::EndsEarly},
        {"ManifestNotConnectedOverHttp", false, overHttp(End::NotConnected, noConnection), false,
         {manifestBox + noConnection}, {manifestLog + noConnection + atManifest}, Then::EndsEarly},
        {"ManifestUnknownAddress", false, beforeAny(End::UnknownAddress, unknown), false,
         {unknown, manifestBox + unknown}, {manifestLog + unknown + atManifest}, Then::EndsEarly},
        {"ManifestFileNotOpenedOverHttp", false, overHttp(End::FileNotOpened, noFolder), false,
         {prefix + "\r\r" + noFolder, manifestBox + aborted},
         {prefix + noFolder, manifestLog + aborted + atManifest}, Then::EndsEarly},
        {"ManifestLengthUnknownOverHttp", false, overHttp(End::LengthUnknown, notFound), false,
         {prefix + "\r\r" + notFound, manifestBox + aborted},
         {prefix + notFound, manifestLog + aborted + atManifest}, Then::EndsEarly},
        {"ManifestInterruptedOverHttp", false, overHttp(End::Interrupted, aborted), true,
         {prefix + "\r\r" + interrupted, manifestBox + aborted},
         {prefix + interrupted, manifestLog + aborted + atManifest}, Then::EndsEarly},
        // While interrupted, a text that holds "Operation aborted" reads as
        // the interrupt; any other is said as it is.
        {"ManifestFileNotOpenedWhileInterrupted", false, overHttp(End::FileNotOpened, noFolder), true,
         {prefix + "\r\r" + noFolder, manifestBox + aborted},
         {prefix + noFolder, manifestLog + aborted + atManifest}, Then::EndsEarly},
        {"ManifestFileNotOpenedAtAnAbortedFolder", false, overHttp(End::FileNotOpened, abortedFolder),
         true, {prefix + "\r\r" + interrupted, manifestBox + aborted},
         {prefix + interrupted, manifestLog + aborted + atManifest}, Then::EndsEarly},
        {"ManifestNotConnectedOverFtp", false, overFtp(End::NotConnected, ftpNotConnected), false,
         {manifestBox + ftpNotConnected}, {manifestLog + ftpNotConnected + atManifest},
         Then::EndsEarly},
        {"ManifestFailedOverFtp", false, overFtp(End::TransferFailed, "Connection Closed Gracefully."),
         false, {manifestBox + "Connection Closed Gracefully."},
         {manifestLog + "Connection Closed Gracefully." + atManifest}, Then::EndsEarly},
        {"ManifestFileNotOpenedOverFtp", false, overFtp(End::FileNotOpened, noFolder), false,
         {manifestBox + noFolder}, {manifestLog + noFolder + atManifest}, Then::EndsEarly},
        {"ManifestInterruptedOverFtp", false, overFtp(End::Interrupted, aborted), true,
         {manifestBox + aborted}, {manifestLog + aborted + atManifest}, Then::EndsEarly},
        // An archive: the run's own box for a failed download, and a log
        // line with the reason and the address; a transfer that could not
        // go on is told and ends the run.
        {"ArchiveRefusedOverHttp", true, overHttp(End::ServerRefused, notFound), false,
         {failedDownload}, {failedDownload + "：" + notFound + atArchive}, Then::EndsEarly},
        {"ArchiveNotConnectedOverHttp", true, overHttp(End::NotConnected, noConnection), false,
         {failedDownload}, {failedDownload + "：" + noConnection + atArchive}, Then::EndsEarly},
        {"ArchiveFailedOverHttp", true, overHttp(End::TransferFailed, reset), false,
         {failedDownload}, {failedDownload + "：" + reset + atArchive}, Then::EndsEarly},
        {"ArchiveUnusableOverHttp", true, overHttp(End::UnusableReply, tooLarge), false,
         {failedDownload}, {failedDownload + "：" + tooLarge + atArchive}, Then::EndsEarly},
        // Written by neither of HTTP's attempts: a failed download, where FTP
        // raises it.
        {"ArchiveFileNotWrittenOverHttp", true, overHttp(End::FileNotWritten, notWritten), false,
         {failedDownload}, {failedDownload + "：" + notWritten + atArchive}, Then::EndsEarly},
        {"ArchiveUnknownAddress", true, beforeAny(End::UnknownAddress, unknown), false,
         {unknown, failedDownload}, {failedDownload + "：" + unknown + atArchive}, Then::EndsEarly},
        {"ArchiveOutsideInstallation", true, beforeAny(End::OutsideInstallation, outside), false,
         {failedDownload}, {failedDownload + "：" + outside + atArchive}, Then::EndsEarly},
        {"ArchiveFileNotOpenedOverHttp", true, overHttp(End::FileNotOpened, noFolder), false,
         {prefix + "\r\r" + noFolder}, {prefix + noFolder}, Then::SilentAbort},
        {"ArchiveLengthUnknownOverHttp", true, overHttp(End::LengthUnknown, notFound), false,
         {prefix + "\r\r" + notFound}, {prefix + notFound}, Then::SilentAbort},
        {"ArchiveInterruptedOverHttp", true, overHttp(End::Interrupted, aborted), true,
         {prefix + "\r\r" + interrupted}, {prefix + interrupted}, Then::SilentAbort},
        {"ArchiveNotConnectedOverFtp", true, overFtp(End::NotConnected, ftpNotConnected), false,
         {failedDownload}, {failedDownload + "：" + ftpNotConnected + atArchive}, Then::EndsEarly},
        {"ArchiveFailedOverFtp", true, overFtp(End::TransferFailed, "Accept timed out."), false, {},
         {}, Then::Error},
        {"ArchiveRefusedOverFtp", true, overFtp(End::ServerRefused, ftpRefused), false, {}, {},
         Then::Error},
        {"ArchiveFileNotWrittenOverFtp", true, overFtp(End::FileNotWritten, notWritten), false, {},
         {}, Then::Error},
        {"ArchiveFileNotOpenedOverFtp", true, overFtp(End::FileNotOpened, noFolder), false, {}, {},
         Then::Error},
        {"ArchiveInterruptedOverFtp", true, overFtp(End::Interrupted, aborted), true, {}, {},
         Then::SilentAbort},
    };
}

INSTANTIATE_TEST_SUITE_P(Ends, TransferTellingTest, ::testing::ValuesIn(tellingCases()),
                         [](const auto& row) { return std::string(row.param.label); });

// The box comes first; a log that cannot be written then passes its error
// through, past the manifest's own box.
TEST_F(TransferTellingTest, AnUnwritableLogPassesThroughAfterTheBox) {
    ASSERT_TRUE(QDir().mkpath(install.file(QStringLiteral("Error.Log"))));
    transfers.manifest = TransferResult::failed(TransferResult::End::LengthUnknown, "Read timed out.",
                                                TransferResult::Protocol::Http);

    EXPECT_THROW(run(), InOutError);

    const QStringList boxes = view.ui.boxTexts();
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[0], runtext::kTransferFailurePrefix + "\r\rRead timed out.");
    EXPECT_TRUE(boxes[1].startsWith(runtext::kManifestFailedBox + "\r\r")) << boxes[1].toStdString();
}

}  // namespace
}  // namespace norvex
