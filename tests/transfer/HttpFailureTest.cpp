// The HTTP transfer's failure path, the interrupt and the silent server. How
// the person is told of each end is the engine's (UpdateEngineTest).
#include "ScriptedHttpServer.h"
#include "TestHost.h"
#include "support/ErrorMatchers.h"
#include "support/TestSupport.h"
#include "transfer/HttpClient.h"
#include "transfer/HttpDownload.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>


#include <chrono>
#include <cstdio>
#include <thread>

namespace norvex {
namespace {

using End = TransferResult::End;
using test::ScriptedHttpServer;
using Reply = ScriptedHttpServer::Reply;
using namespace std::chrono_literals;

// The reason text that the three interrupt tests below expect beside End::Interrupted.
const QString kAborted = QStringLiteral("Operation aborted");

TEST(HttpFailureTest, AMissingFolderStopsTheTransferAndNothingIsRequested) {
    // The server would answer if asked, so its empty request list shows that the target file is
    // opened before anything is sent. No line here creates the folder "bin", which is why the open
    // fails.
    ScriptedHttpServer server({Reply::ok("never sent")});
    test::TempFolder dir;
    test::TestHost t;
    HttpClient client;
    const QString target = dir.file("bin/Patch.zip");

    EXPECT_THAT(HttpDownLoad(client, t.host, {server.url("/bin/Patch.zip"), target}),
                test::Ended(End::FileNotOpened, QStringLiteral("Cannot create file \"%1\". No such file "
                                                         "or directory")
                                              .arg(target)));
    EXPECT_TRUE(t.ui.boxes().empty());
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpFailureTest, AnInterruptEndsTheTransferAtOnceWithoutFallback) {
    Reply endless;
    // Announces 100000000 bytes, delivers 4096 and then goes quiet with the connection open. The
    // transfer can't complete, so a prompt end has to come from the interrupt.
    endless.send = "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n" + QByteArray(4096, 'x');
    endless.hang = true;
    ScriptedHttpServer server({endless, Reply::ok("the fallback must not be asked")});
    test::TempFolder dir;
    test::TestHost t;
    // Atomic because the progress callback sets it while the other thread polls it.
    std::atomic<bool> receiving{false};
    t.host.progress = [&](std::uint64_t received, std::uint64_t) {
        if (received > 0) {
            receiving = true;
        }
    };
    HttpClient client;

    QElapsedTimer sinceInterrupt;
    std::thread user([&] {
        // Waits for the first body byte, but for 500 rounds of 10 ms at most, about 5 s. If no
        // progress is ever reported the flag is still raised, and the test fails on its
        // expectations instead of hanging.
        for (int i = 0; i < 500 && !receiving; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        // Gives the 4096 bytes time to be consumed. The interrupt then has to be noticed while no
        // data arrives, not just when the next piece comes in.
        std::this_thread::sleep_for(200ms);
        // The clock starts before the flag is raised, so the measured time covers the whole
        // reaction to it.
        sinceInterrupt.start();
        t.abort = true;
    });
    const TransferResult result =
        HttpDownLoad(client, t.host, {server.url("/big.zip"), dir.file("big.zip")});
    // Read before join(), so that waiting for the thread is not counted. If the transfer ended
    // before the flag was raised, the clock is not running yet and -1 makes the EXPECT_GE below
    // fail.
    const qint64 elapsed = sinceInterrupt.isValid() ? sinceInterrupt.elapsed() : -1;
    user.join();

    std::printf("interrupt to end of transfer: %lld ms\n", static_cast<long long>(elapsed));
    EXPECT_THAT(result, test::Ended(End::Interrupted, kAborted));
    EXPECT_GE(elapsed, 0);
    EXPECT_LT(elapsed, 5000);
    EXPECT_TRUE(t.ui.boxes().empty());
    EXPECT_EQ(server.requests().size(), 1u) << "no fallback after an interrupt";
}

TEST(HttpFailureTest, AnInterruptDuringTheFallbackIsReportedAsSuch) {
    Reply endless;
    endless.send = "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n" + QByteArray(4096, 'x');
    endless.hang = true;
    // The 404 uses up the first attempt, so the endless reply goes to the fallback and the
    // interrupt lands there.
    ScriptedHttpServer server({Reply::status("404 Not Found", ""), endless});
    test::TempFolder dir;
    dir.write("big.zip", "kept");
    test::TestHost t;
    HttpClient client;

    std::thread user([&] {
        // A second request on the server's list means that the fallback has started. The wait is
        // bounded at 1000 rounds of 10 ms, about 10 s.
        for (int i = 0; i < 1000 && server.requests().size() < 2; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        std::this_thread::sleep_for(100ms);
        t.abort = true;
    });
    const TransferResult result =
        HttpDownLoad(client, t.host, {server.url("/big.zip"), dir.file("big.zip")});
    user.join();
    EXPECT_THAT(result, test::Ended(End::Interrupted, kAborted));
    EXPECT_EQ(dir.read("big.zip"), "kept") << "the fallback's partial file is dropped";
}

TEST(HttpFailureTest, AnInterruptBeforeTheTransferSendsNothing) {
    ScriptedHttpServer server({Reply::ok("x")});
    test::TempFolder dir;
    test::TestHost t;
    // Raised before the call, so the transfer has to look at the flag before it sends its first
    // request.
    t.abort = true;
    HttpClient client;

    EXPECT_THAT(HttpDownLoad(client, t.host, {server.url("/f"), dir.file("f")}),
                test::Ended(End::Interrupted, kAborted));
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpFailureTest, ASilentServerFailsTheAttemptAndTheFallbackDecides) {
    Reply silent;
    // Ten of the 100 announced bytes arrive, then nothing more on an open connection. Only the
    // stall timeout set below can tell this from a slow server.
    silent.send = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + QByteArray(10, 's');
    silent.hang = true;
    ScriptedHttpServer server({silent, Reply::ok(QByteArray(100, 'f'))});
    test::TempFolder dir;
    test::TestHost t;
    t.host.stallTimeout = 1s;
    HttpClient client;
    QElapsedTimer timer;
    timer.start();

    const TransferResult result =
        HttpDownLoad(client, t.host, {server.url("/p.zip"), dir.file("p.zip")});

    EXPECT_THAT(result, test::Ended(End::Fetched));
    EXPECT_TRUE(result.byFallback);
    std::printf("stalled attempt and fallback took %lld ms\n",
                static_cast<long long>(timer.elapsed()));
    EXPECT_LT(timer.elapsed(), 30000);
    // All 100 bytes are the fallback's. If the ten 's' bytes of the stalled attempt had stayed in
    // front, the contents would differ.
    EXPECT_EQ(dir.read("p.zip"), QByteArray(100, 'f'));
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_TRUE(t.ui.boxes().empty());
}

TEST(HttpFailureTest, ASilentServerAlsoFailsTheFallback) {
    Reply silent;
    silent.send = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
    silent.hang = true;
    // Both requests meet the same silence, so the fallback has to apply the stall timeout as well;
    // otherwise this test would not end.
    ScriptedHttpServer server({silent, silent});
    test::TempFolder dir;
    dir.write("p.zip", "kept");
    test::TestHost t;
    // The expected reason below names the wait as 1 second, so this value and that text have to
    // change together.
    t.host.stallTimeout = 1s;
    HttpClient client;

    EXPECT_THAT(HttpDownLoad(client, t.host, {server.url("/p.zip"), dir.file("p.zip")}),
                test::Ended(End::TransferFailed, QStringLiteral("Read timed out.（服务器 1 秒没有送来任何数据）")));
    EXPECT_EQ(dir.read("p.zip"), "kept");
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(HttpFailureTest, AnUnwritableFileIsReportedWithTheSystemsReason) {
    // Runs without root's rights, which would open the file anyway.
    test::TempFolder dir;
    dir.write("ro.zip", "read-only");
    QFile::setPermissions(dir.file("ro.zip"), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    const QString target = dir.file("ro.zip");
    EXPECT_TRUE(test::runUnprivileged([&] {
        test::TestHost t;
        HttpClient client;
        // Nothing needs to listen at this address: opening the file fails first, and a connection
        // attempt would give another end than FileNotOpened.
        const TransferResult result =
            HttpDownLoad(client, t.host, {"http://127.0.0.1:1/x", target});
        // An existing file that may not be written is reported as "Cannot open file", while a file
        // in a missing folder gives "Cannot create file". The lambda folds both checks into its
        // return value, which the EXPECT_TRUE outside judges.
        return result.end == End::FileNotOpened &&
               result.reason ==
                   QStringLiteral("Cannot open file \"%1\". Permission denied").arg(target);
    }));
    EXPECT_EQ(dir.read("ro.zip"), "read-only");
}

// A file that cannot be opened is said as it is, also while the interrupt
// flag is set (how the person reads a text that happens to hold "Operation
// aborted" is the engine's rule: runtext::userFailureText).
TEST(HttpFailureTest, TheFlagAloneDoesNotRewordAnotherFailure) {
    test::TempFolder dir;
    test::TestHost t;
    t.abort = true;
    HttpClient client;
    // The folder's name puts the abort phrase into the failure text by way of the path. Code that
    // recognised an interrupt by searching the text would take this failure for one; the end must
    // stay FileNotOpened.
    const QString target = dir.file("Operation aborted/x.zip");
    const QString other = dir.file("missing/x.zip");

    // Neither folder exists, so both opens fail while the flag is up. With a file that can be
    // opened the same flag gives End::Interrupted, so the open comes first and its failure wins.
    EXPECT_THAT(HttpDownLoad(client, t.host, {"http://127.0.0.1:1/x", other}),
                test::Ended(End::FileNotOpened, test::StartsWithText("Cannot create file \"" + other)));
    EXPECT_THAT(HttpDownLoad(client, t.host, {"http://127.0.0.1:1/x", target}),
                test::Ended(End::FileNotOpened, test::StartsWithText("Cannot create file \"" + target)));
}

}  // namespace
}  // namespace norvex
