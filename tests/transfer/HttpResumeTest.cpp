// Resuming an HTTP transfer: HEAD for the length, then the rest.
#include "ScriptedHttpServer.h"
#include "TestHost.h"
#include "support/TestSupport.h"
#include "transfer/HttpClient.h"
#include "transfer/HttpDownload.h"

#include <gtest/gtest.h>

namespace norvex {
namespace {

using test::ScriptedHttpServer;
using Reply = ScriptedHttpServer::Reply;

using End = TransferResult::End;

// Members not named here keep their defaults. Designated initializers have to follow the order in
// which TransferRequest declares its members.
TransferRequest resuming(const QString& address, const QString& file) {
    return {.address = address, .file = file, .resume = true};
}

// Headers only, since a reply to HEAD announces a length but carries no body. Reply::ok would send
// body bytes after it.
Reply headReply(int length) {
    Reply reply;
    reply.send = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n";
    return reply;
}

TEST(HttpResumeTest, FetchesFromTheLastByteHeldToTheAnnouncedEnd) {
    // The file holds 5 bytes, offsets 0 to 4, and the range starts at the last of them: 4, up to
    // 10 - 1 = 9. The six bytes sent therefore begin with the 'e' already held, which must be
    // overwritten; appending would give "abcdeefghij".
    Reply partial = Reply::status("206 Partial Content", "efghij",
                                  "Content-Range: bytes 4-9/10\r\n");
    ScriptedHttpServer server({headReply(10), partial});
    test::TempFolder dir;
    dir.write("f.zip", "abcde");
    test::TestHost t;
    HttpClient client;

    EXPECT_THAT(HttpDownLoad(client, t.host, resuming(server.url("/f.zip"), dir.file("f.zip"))),
                test::Ended(End::Fetched));
    EXPECT_EQ(dir.read("f.zip"), "abcdefghij");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].requestLine(), "HEAD /f.zip HTTP/1.1");
    EXPECT_FALSE(requests[0].header("Range").has_value());
    EXPECT_EQ(requests[1].requestLine(), "GET /f.zip HTTP/1.1");
    EXPECT_EQ(requests[1].header("Range"), "bytes=4-9");
}

TEST(HttpResumeTest, AWholeBodyInsteadOfTheRangeReplacesTheFile) {
    // A 200 in place of a 206 means that the body starts at byte 0. Written at the resume offset
    // 4, it would give "abcd0123456789".
    ScriptedHttpServer server({headReply(10), Reply::ok("0123456789")});
    test::TempFolder dir;
    dir.write("f.zip", "abcde");
    test::TestHost t;
    HttpClient client;

    EXPECT_THAT(HttpDownLoad(client, t.host, resuming(server.url("/f.zip"), dir.file("f.zip"))),
                test::Ended(End::Fetched));
    EXPECT_EQ(dir.read("f.zip"), "0123456789");
}

TEST(HttpResumeTest, AnEmptyFileIsFetchedWhole) {
    // No file is written beforehand, so there is no last byte to start from. The HEAD is still
    // sent, but the GET goes out without a Range.
    ScriptedHttpServer server({headReply(3), Reply::ok("abc")});
    test::TempFolder dir;
    test::TestHost t;
    HttpClient client;

    EXPECT_THAT(HttpDownLoad(client, t.host, resuming(server.url("/f.zip"), dir.file("f.zip"))),
                test::Ended(End::Fetched));
    EXPECT_EQ(dir.read("f.zip"), "abc");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[1].header("Range").has_value());
}

// The caller reports it (box and log line) and ends the run.
TEST(HttpResumeTest, AFailedHeadStopsTheTransfer) {
    ScriptedHttpServer server({Reply::status("404 Not Found", ""), Reply::ok("not asked")});
    test::TempFolder dir;
    dir.write("f.zip", "abcde");
    test::TestHost t;
    HttpClient client;

    // Unlike a 404 to a plain GET, a 404 to the HEAD does not lead to the fallback. The reason is
    // the server's status line, and the bytes held stay as they were for a later try.
    EXPECT_THAT(HttpDownLoad(client, t.host, resuming(server.url("/f.zip"), dir.file("f.zip"))),
                test::Ended(End::LengthUnknown, QStringLiteral("HTTP/1.1 404 Not Found")));
    EXPECT_TRUE(t.ui.boxes().empty());
    EXPECT_EQ(server.requests().size(), 1u) << "no GET and no fallback";
    EXPECT_EQ(dir.read("f.zip"), "abcde");
}

TEST(HttpResumeTest, AFailedRangedGetFallsBackToTheWholeFile) {
    // Three replies for three requests: the HEAD, the ranged GET that is refused, and the
    // fallback. The last brings the whole file, so its body must replace the five bytes held and
    // not follow them.
    ScriptedHttpServer server({headReply(10),
                               Reply::status("416 Range Not Satisfiable", ""),
                               Reply::ok("0123456789")});
    test::TempFolder dir;
    dir.write("f.zip", "abcde");
    test::TestHost t;
    HttpClient client;

    EXPECT_THAT(HttpDownLoad(client, t.host, resuming(server.url("/f.zip"), dir.file("f.zip"))),
                test::Ended(End::Fetched));
    EXPECT_EQ(dir.read("f.zip"), "0123456789");
    EXPECT_EQ(server.requests().size(), 3u);
}

}  // namespace
}  // namespace norvex
