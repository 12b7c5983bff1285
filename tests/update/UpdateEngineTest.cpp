// The update run on its own, with no window: a scripted view, real transfers
// and nginx serving a release. This binary links Qt Core only.

#include "EngineFixture.h"
#include "platform/Errors.h"
#include "transfer/FailurePath.h"
#include "update/RunTexts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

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

TEST_F(UpdateEngineTest, ArchivesOfEarlierRunsAreFetchedAgainFirst) {
    publish(kTwoArchives, QStringLiteral("Patch2.1.4.zip"), {{"a.txt", "a"}});
    ASSERT_TRUE(published.publishArchive(QStringLiteral("Patch2.2.0.zip"), {{"b.txt", "b"}}));

    ASSERT_EQ(run({QStringLiteral("Patch2.2.0.zip")}), UpdateRun::Outcome::Completed);

    EXPECT_EQ(engine->downloads(),
              QStringList({"Patch2.2.0.zip", "Patch2.1.4.zip", "Patch2.2.0.zip"}));
    EXPECT_TRUE(view.events().contains("progress 1/12"));
    EXPECT_EQ(server->requestedPaths().count(QStringLiteral("/DownLoad/VelmoraCost/Patch2.2.0.zip")), 2);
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

    EXPECT_EQ(view.ui.boxTexts(), QStringList({runtext::kDownloadFailedPrefix + "Patch2.2.0.zip" +
                                               runtext::kDownloadFailedSuffix}));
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
              QStringList({kTransferFailurePrefix + "\r\r" + kUserInterrupted}));
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines()[0].endsWith(kTransferFailurePrefix + kUserInterrupted));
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

}  // namespace
}  // namespace norvex
