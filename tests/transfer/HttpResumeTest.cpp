// Resuming an HTTP transfer: HEAD for the length, then the rest.
#include "ScriptedHttpServer.h"
#include "TestHost.h"
#include "platform/Errors.h"
#include "support/TestSupport.h"
#include "transfer/HttpClient.h"
#include "transfer/HttpDownload.h"

#include <gtest/gtest.h>

namespace norvex {
namespace {

using test::ScriptedHttpServer;
using Reply = ScriptedHttpServer::Reply;

const QString kPrefix = QStringLiteral("升级过程中出现了错误了,错误信息如下：");

Reply headReply(int length) {
    Reply reply;
    reply.send = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n";
    return reply;
}

TEST(HttpResumeTest, FetchesFromTheLastByteHeldToTheAnnouncedEnd) {
    Reply partial = Reply::status("206 Partial Content", "efghij",
                                  "Content-Range: bytes 4-9/10\r\n");
    ScriptedHttpServer server({headReply(10), partial});
    test::TempFolder dir;
    dir.write("f.zip", "abcde");
    test::TestHost t;
    HttpClient client;

    EXPECT_TRUE(HttpDownLoad(client, t.host, server.url("/f.zip"), dir.file("f.zip"), true));
    EXPECT_EQ(dir.read("f.zip"), "abcdefghij");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].requestLine(), "HEAD /f.zip HTTP/1.1");
    EXPECT_FALSE(requests[0].header("Range").has_value());
    EXPECT_EQ(requests[1].requestLine(), "GET /f.zip HTTP/1.1");
    EXPECT_EQ(requests[1].header("Range"), "bytes=4-9");
}

TEST(HttpResumeTest, AWholeBodyInsteadOfTheRangeReplacesTheFile) {
    ScriptedHttpServer server({headReply(10), Reply::ok("0123456789")});
    test::TempFolder dir;
    dir.write("f.zip", "abcde");
    test::TestHost t;
    HttpClient client;

    EXPECT_TRUE(HttpDownLoad(client, t.host, server.url("/f.zip"), dir.file("f.zip"), true));
    EXPECT_EQ(dir.read("f.zip"), "0123456789");
}

TEST(HttpResumeTest, AnEmptyFileIsFetchedWhole) {
    ScriptedHttpServer server({headReply(3), Reply::ok("abc")});
    test::TempFolder dir;
    test::TestHost t;
    HttpClient client;

    EXPECT_TRUE(HttpDownLoad(client, t.host, server.url("/f.zip"), dir.file("f.zip"), true));
    EXPECT_EQ(dir.read("f.zip"), "abc");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[1].header("Range").has_value());
}

TEST(HttpResumeTest, AFailedHeadIsReportedAndAborts) {
    ScriptedHttpServer server({Reply::status("404 Not Found", ""), Reply::ok("not asked")});
    test::TempFolder dir;
    dir.write("f.zip", "abcde");
    test::TestHost t;
    HttpClient client;

    EXPECT_THROW(HttpDownLoad(client, t.host, server.url("/f.zip"), dir.file("f.zip"), true),
                 SilentAbort);
    EXPECT_EQ(t.ui.boxTexts(), QStringList{kPrefix + "\r\rHTTP/1.1 404 Not Found"});
    EXPECT_EQ(t.log(), QStringList{kPrefix + "HTTP/1.1 404 Not Found"});
    EXPECT_EQ(server.requests().size(), 1u) << "no GET and no fallback";
    EXPECT_EQ(dir.read("f.zip"), "abcde");
}

TEST(HttpResumeTest, AFailedRangedGetFallsBackToTheWholeFile) {
    ScriptedHttpServer server({headReply(10),
                               Reply::status("416 Range Not Satisfiable", ""),
                               Reply::ok("0123456789")});
    test::TempFolder dir;
    dir.write("f.zip", "abcde");
    test::TestHost t;
    HttpClient client;

    EXPECT_TRUE(HttpDownLoad(client, t.host, server.url("/f.zip"), dir.file("f.zip"), true));
    EXPECT_EQ(dir.read("f.zip"), "0123456789");
    EXPECT_EQ(server.requests().size(), 3u);
}

}  // namespace
}  // namespace norvex
