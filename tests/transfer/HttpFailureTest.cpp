// The HTTP transfer's failure path, the interrupt and the silent server.
#include "ScriptedHttpServer.h"
#include "TestHost.h"
#include "platform/Errors.h"
#include "support/TestSupport.h"
#include "transfer/FailurePath.h"
#include "transfer/HttpClient.h"
#include "transfer/HttpDownload.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <cstdio>
#include <thread>

namespace norvex {
namespace {

using test::ScriptedHttpServer;
using Reply = ScriptedHttpServer::Reply;
using namespace std::chrono_literals;

const QString kPrefix = QStringLiteral("升级过程中出现了错误了,错误信息如下：");

TEST(HttpFailureTest, TheFixedTextsAreExact) {
    EXPECT_EQ(kTransferFailurePrefix.size(), 19);
    EXPECT_EQ(kTransferFailurePrefix[18], QChar(0xFF1A));
    EXPECT_EQ(kTransferFailurePrefix[11], u',');
}

TEST(HttpFailureTest, AMissingFolderIsReportedOnceAndNothingIsRequested) {
    ScriptedHttpServer server({Reply::ok("never sent")});
    test::TempFolder dir;
    test::TestHost t;
    HttpClient client;
    const QString target = dir.file("bin/Patch.zip");

    EXPECT_THROW(HttpDownLoad(client, t.host, server.url("/bin/Patch.zip"), target, false),
                 SilentAbort);

    const QString reason =
        QStringLiteral("Cannot create file \"%1\". No such file or directory").arg(target);
    const auto boxes = t.ui.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kPrefix + "\r\r" + reason);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("系统提示"));
    EXPECT_EQ(boxes[0].flags, kBoxError);
    EXPECT_EQ(t.log(), QStringList{kPrefix + reason});
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpFailureTest, AnInterruptEndsTheTransferAtOnceWithoutFallback) {
    Reply endless;
    endless.send = "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n" + QByteArray(4096, 'x');
    endless.hang = true;
    ScriptedHttpServer server({endless, Reply::ok("the fallback must not be asked")});
    test::TempFolder dir;
    test::TestHost t;
    std::atomic<bool> receiving{false};
    t.host.progress = [&](std::uint64_t received, std::uint64_t) {
        if (received > 0) {
            receiving = true;
        }
    };
    HttpClient client;

    QElapsedTimer sinceInterrupt;
    std::thread user([&] {
        for (int i = 0; i < 500 && !receiving; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        std::this_thread::sleep_for(200ms);
        sinceInterrupt.start();
        t.abort = true;
    });
    bool aborted = false;
    try {
        HttpDownLoad(client, t.host, server.url("/big.zip"), dir.file("big.zip"), false);
    } catch (const SilentAbort&) {
        aborted = true;
    }
    const qint64 elapsed = sinceInterrupt.isValid() ? sinceInterrupt.elapsed() : -1;
    user.join();

    std::printf("interrupt to end of transfer: %lld ms\n", static_cast<long long>(elapsed));
    EXPECT_TRUE(aborted);
    EXPECT_GE(elapsed, 0);
    EXPECT_LT(elapsed, 5000);
    EXPECT_EQ(t.ui.boxTexts(), QStringList{kPrefix + "\r\r" + QStringLiteral("已被用户中断")});
    EXPECT_EQ(t.log(), QStringList{kPrefix + QStringLiteral("已被用户中断")});
    EXPECT_EQ(server.requests().size(), 1u) << "no fallback after an interrupt";
}

TEST(HttpFailureTest, AnInterruptDuringTheFallbackIsReportedAsSuch) {
    Reply endless;
    endless.send = "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n" + QByteArray(4096, 'x');
    endless.hang = true;
    ScriptedHttpServer server({Reply::status("404 Not Found", ""), endless});
    test::TempFolder dir;
    dir.write("big.zip", "kept");
    test::TestHost t;
    HttpClient client;

    std::thread user([&] {
        for (int i = 0; i < 1000 && server.requests().size() < 2; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        std::this_thread::sleep_for(100ms);
        t.abort = true;
    });
    EXPECT_THROW(HttpDownLoad(client, t.host, server.url("/big.zip"), dir.file("big.zip"), false),
                 SilentAbort);
    user.join();
    EXPECT_EQ(t.ui.boxTexts(), QStringList{kPrefix + "\r\r" + QStringLiteral("已被用户中断")});
    EXPECT_EQ(dir.read("big.zip"), "kept") << "the fallback's partial file is dropped";
}

TEST(HttpFailureTest, AnInterruptBeforeTheTransferSendsNothing) {
    ScriptedHttpServer server({Reply::ok("x")});
    test::TempFolder dir;
    test::TestHost t;
    t.abort = true;
    HttpClient client;

    EXPECT_THROW(HttpDownLoad(client, t.host, server.url("/f"), dir.file("f"), false),
                 SilentAbort);
    EXPECT_EQ(t.ui.boxTexts(), QStringList{kPrefix + "\r\r" + QStringLiteral("已被用户中断")});
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpFailureTest, ASilentServerFailsTheAttemptAndTheFallbackDecides) {
    Reply silent;
    silent.send = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + QByteArray(10, 's');
    silent.hang = true;
    ScriptedHttpServer server({silent, Reply::ok(QByteArray(100, 'f'))});
    test::TempFolder dir;
    test::TestHost t;
    t.host.stallTimeout = 1s;
    HttpClient client;
    QElapsedTimer timer;
    timer.start();

    EXPECT_TRUE(HttpDownLoad(client, t.host, server.url("/p.zip"), dir.file("p.zip"), false));

    std::printf("stalled attempt and fallback took %lld ms\n",
                static_cast<long long>(timer.elapsed()));
    EXPECT_LT(timer.elapsed(), 30000);
    EXPECT_EQ(dir.read("p.zip"), QByteArray(100, 'f'));
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_TRUE(t.ui.boxes().empty());
}

TEST(HttpFailureTest, ASilentServerAlsoFailsTheFallback) {
    Reply silent;
    silent.send = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
    silent.hang = true;
    ScriptedHttpServer server({silent, silent});
    test::TempFolder dir;
    dir.write("p.zip", "kept");
    test::TestHost t;
    t.host.stallTimeout = 1s;
    HttpClient client;

    EXPECT_FALSE(HttpDownLoad(client, t.host, server.url("/p.zip"), dir.file("p.zip"), false));
    EXPECT_EQ(dir.read("p.zip"), "kept");
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(HttpFailureTest, AFailingErrorLogPassesThroughInsteadOfTheSilentAbort) {
    test::TempFolder dir;
    test::TestHost t;
    t.host.writeErrLog = [](const QString&) { throw InOutError(5); };
    HttpClient client;

    EXPECT_THROW(HttpDownLoad(client, t.host, "http://127.0.0.1:1/x", dir.file("no/x"), false),
                 InOutError);
    EXPECT_EQ(t.ui.boxes().size(), 1u) << "the box comes before the log line";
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
        try {
            HttpDownLoad(client, t.host, "http://127.0.0.1:1/x", target, false);
        } catch (const SilentAbort&) {
            const QString reason =
                QStringLiteral("Cannot open file \"%1\". Permission denied").arg(target);
            return t.ui.boxTexts() == QStringList{kPrefix + "\r\r" + reason} &&
                   t.log() == QStringList{kPrefix + reason};
        }
        return false;
    }));
    EXPECT_EQ(dir.read("ro.zip"), "read-only");
}

struct TextCase {
    const char* text;
    bool aborted;
    const char16_t* shown;
};

// Its name in the test list and in failure messages.
void PrintTo(const TextCase& row, std::ostream* os) {
    *os << '"' << row.text << (row.aborted ? "\" aborted" : "\"");
}

class FailureTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(FailureTextTest, OnlyAnInterruptedAbortReadsAsTheUsersInterrupt) {
    EXPECT_EQ(userFailureText(QString::fromUtf8(GetParam().text), GetParam().aborted),
              QString::fromUtf16(GetParam().shown));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FailureTextTest,
    ::testing::Values(TextCase{"Operation aborted", true, u"已被用户中断"},
                      TextCase{"Socket: Operation aborted by peer", true, u"已被用户中断"},
                      TextCase{"Operation aborted", false, u"Operation aborted"},
                      TextCase{"operation aborted", true, u"operation aborted"},
                      TextCase{"Read timed out.", true, u"Read timed out."},
                      TextCase{"", true, u""}));

TEST(HttpFailureTest, TheFlagAloneDoesNotRewordAnotherFailure) {
    test::TempFolder dir;
    test::TestHost t;
    t.abort = true;
    HttpClient client;
    const QString target = dir.file("Operation aborted/x.zip");
    const QString other = dir.file("missing/x.zip");

    EXPECT_THROW(HttpDownLoad(client, t.host, "http://127.0.0.1:1/x", other, false), SilentAbort);
    EXPECT_THROW(HttpDownLoad(client, t.host, "http://127.0.0.1:1/x", target, false), SilentAbort);
    const QStringList texts = t.ui.boxTexts();
    ASSERT_EQ(texts.size(), 2);
    EXPECT_TRUE(texts[0].contains(other)) << "a file error is shown as it is";
    EXPECT_EQ(texts[1], kPrefix + "\r\r" + QStringLiteral("已被用户中断"));
}

}  // namespace
}  // namespace norvex
