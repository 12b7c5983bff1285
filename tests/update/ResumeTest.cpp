// An archive download that is interrupted goes on where it stopped at the
// next run, unless the server's file changed or the server cannot say.

#include "EngineFixture.h"
#include "support/EventWait.h"
#include "platform/text/Errors.h"
#include "update/RunTexts.h"

#include <QFileInfo>

#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

namespace norvex {
namespace {

constexpr qsizetype kArchiveSize = 1024 * 1024;

class ResumeTest : public test::EngineFixture {
protected:
    void SetUp() override {}

    // A slow server (about two seconds for the archive) and a release of one
    // archive of random bytes, stored.
    void publishSlowly(bool serveRanges = true) {
        startServer(test::NginxServer::Scheme::Http, {}, 512 * 1024, serveRanges);
        publish("[VerInfo]\r\nVer=2.2.0\r\n[FilesList]\r\nFile1=Patch2.2.0.zip\r\n");
        publishArchive(1);
    }

    void publishArchive(quint32 seed) {
        ASSERT_TRUE(published.publishArchive(QStringLiteral("Patch2.2.0.zip"),
                                             {{"noise.bin", test::randomBytes(kArchiveSize, seed)}},
                                             test::makeZipWithInfoZip));
    }

    QString part() const { return install.file(QStringLiteral("Patch2.2.0.zip.part")); }

    // The first run, interrupted once about half of the archive has arrived.
    void interruptAtHalf() {
        view.onTransferProgress = [this](std::uint64_t received, std::uint64_t total) {
            if (total > 100000 && received > total / 2) {
                interrupt = true;
            }
        };
        // The transfer reports the interrupt and ends the run silently.
        EXPECT_THROW(run(), SilentAbort);
        view.onTransferProgress = {};
        interrupt = false;
        const qint64 held = QFileInfo(part()).size();
        ASSERT_GT(held, kArchiveSize / 3);
        ASSERT_LT(held, kArchiveSize);
        ASSERT_TRUE(QFile::exists(part() + QStringLiteral(".validator")));
        ASSERT_FALSE(QFile::exists(install.file(QStringLiteral("Patch2.2.0.zip"))));
        // nginx logs the cut request only once it notices the client gone,
        // at its next paced write: wait for that line, or the second run
        // would count it as its own.
        ASSERT_TRUE(test::waitUntil([this] {
            const auto all = server->requests();
            return std::any_of(all.cbegin(), all.cend(),
                               [](const auto& r) { return r.path.endsWith(QStringLiteral(".zip")); });
        }, std::chrono::seconds(10)));
    }

    // The archive's requests of the second run.
    std::vector<test::NginxServer::Request> secondRun(std::size_t before) const {
        std::vector<test::NginxServer::Request> archive;
        const auto all = server->requests();
        for (std::size_t i = before; i < all.size(); ++i) {
            if (all[i].path.endsWith(QStringLiteral(".zip"))) {
                archive.push_back(all[i]);
            }
        }
        return archive;
    }

    void expectInstalledAsServed() const {
        EXPECT_EQ(test::readFile(install.file(QStringLiteral("Patch2.2.0.zip"))),
                  test::readFile(release(QStringLiteral("Patch2.2.0.zip"))));
        EXPECT_FALSE(QFile::exists(part()));
        EXPECT_FALSE(QFile::exists(part() + QStringLiteral(".validator")));
        EXPECT_TRUE(QFile::exists(install.file(QStringLiteral("noise.bin"))));
        EXPECT_EQ(installedVer(), "2.2.0");
    }
};

// The byte line of a resumed download counts what is already on disk and
// shows the whole archive's size, not the rest's.
TEST_F(ResumeTest, AnInterruptedDownloadAsksForTheRestOnly) {
    publishSlowly();
    interruptAtHalf();
    const qint64 held = QFileInfo(part()).size();
    const std::size_t before = server->requests().size();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    view.onTransferProgress = [&](std::uint64_t received, std::uint64_t total) {
        progress.emplace_back(received, total);
    };

    ASSERT_EQ(run(), UpdateRun::Outcome::Completed);

    const auto requests = secondRun(before);
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].status, 206);
    EXPECT_EQ(requests[0].range, QStringLiteral("bytes=%1-").arg(held));
    expectInstalledAsServed();
    const auto whole = static_cast<std::uint64_t>(QFileInfo(release("Patch2.2.0.zip")).size());
    const auto archive = std::find_if(progress.cbegin(), progress.cend(),
                                      [&](const auto& p) { return p.second > 100000; });
    ASSERT_NE(archive, progress.cend());
    EXPECT_GE(archive->first, static_cast<std::uint64_t>(held));
    EXPECT_EQ(archive->second, whole);
    EXPECT_EQ(progress.back(), std::make_pair(whole, whole));
}

TEST_F(ResumeTest, AFileChangedOnTheServerStartsOver) {
    publishSlowly();
    interruptAtHalf();
    publishArchive(2);  // a new build of the same archive
    const std::size_t before = server->requests().size();

    ASSERT_EQ(run(), UpdateRun::Outcome::Completed);

    const auto requests = secondRun(before);
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].status, 200);  // If-Range did not match: all of it
    expectInstalledAsServed();
}

TEST_F(ResumeTest, AServerThatIgnoresRangesStartsOver) {
    publishSlowly(false);
    interruptAtHalf();
    const std::size_t before = server->requests().size();

    ASSERT_EQ(run(), UpdateRun::Outcome::Completed);

    const auto requests = secondRun(before);
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].status, 200);
    EXPECT_FALSE(requests[0].range.isEmpty());
    expectInstalledAsServed();
}

TEST_F(ResumeTest, APartialFileLongerThanTheArchiveStartsOver) {
    publishSlowly();
    interruptAtHalf();
    test::writeFile(part(), test::readFile(part()) + QByteArray(kArchiveSize, 'x'));
    const std::size_t before = server->requests().size();

    ASSERT_EQ(run(), UpdateRun::Outcome::Completed);

    const auto requests = secondRun(before);
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].status, 416);
    EXPECT_EQ(requests[1].status, 200);
    EXPECT_TRUE(requests[1].range.isEmpty());
    expectInstalledAsServed();
}

}  // namespace
}  // namespace norvex
