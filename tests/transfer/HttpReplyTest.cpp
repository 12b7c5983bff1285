// How the HTTP transfer reads replies: which bodies reach the file, and which
// replies hand the transfer over to the fallback.
#include "ScriptedHttpServer.h"
#include "TestHost.h"
#include "support/TestSupport.h"
#include "transfer/HttpClient.h"
#include "transfer/HttpDownload.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <ostream>

namespace norvex {
namespace {

using test::ScriptedHttpServer;
using Reply = ScriptedHttpServer::Reply;
using End = TransferResult::End;

// Marks the fallback's requests apart from the client's.
bool isFallbackRequest(const ScriptedHttpServer::Request& request) {
    // header() gives an optional, and a missing header compares unequal to the text. A request
    // therefore counts as the fallback's only when it carries both headers with exactly these
    // values.
    return request.header("Cache-Control") == "no-cache" && request.header("Pragma") == "no-cache";
}

// One reply, byte for byte as it goes over the wire, and the file contents it must produce. The
// close field matters where the end of the connection is the only mark of the body's end.
struct BodyCase {
    const char* name;
    QByteArray reply;
    bool close;
    QByteArray expected;
};

// Its name in the test list and in failure messages.
void PrintTo(const BodyCase& row, std::ostream* os) {
    *os << row.name;
}

class HttpBodyTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(HttpBodyTest, TheFileEndsHoldingExactlyTheBody) {
    Reply reply;
    reply.send = GetParam().reply;
    reply.close = GetParam().close;
    ScriptedHttpServer server({reply});
    test::TempFolder dir;
    // Longer than the longest body in the table, which has 400 bytes. A file that was overwritten
    // without being truncated would keep a tail of 'o' bytes and fail the comparison.
    dir.write("f.zip", QByteArray(1000, 'o'));  // an older, longer file
    test::TestHost t;
    HttpClient client;

    EXPECT_THAT(HttpDownLoad(client, t.host, {server.url("/f.zip"), dir.file("f.zip")}),
                test::Ended(End::Fetched));
    EXPECT_EQ(dir.read("f.zip"), GetParam().expected);
    EXPECT_EQ(server.requests().size(), 1u) << "the fallback was not needed";
    EXPECT_TRUE(t.ui.boxes().empty());
}

// Serves as both the body sent and the contents expected in the ContentLength400 row, so the two
// can't drift apart.
const QByteArray k400(400, 'n');

// The rows cover the three ways a body can end: by length, by the zero chunk (5 + 7 bytes make the
// 12 of "hello, world") and by the connection closing, the one row with close set. The two empty
// bodies must still clear the old file. BinaryBytes gives its lengths explicitly because its body
// begins with a NUL, at which a QByteArray built from the bare literal would stop.
INSTANTIATE_TEST_SUITE_P(
    Bodies, HttpBodyTest,
    ::testing::Values(
        BodyCase{"ContentLength400",
                 "HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n" + k400, false, k400},
        BodyCase{"Chunked",
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                 "5\r\nhello\r\n7\r\n, world\r\n0\r\n\r\n",
                 false, "hello, world"},
        BodyCase{"CloseDelimited", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end",
                 true, "until the end"},
        BodyCase{"ContinueIsPassedOver",
                 "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc",
                 false, "abc"},
        BodyCase{"EmptyBody", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, ""},
        BodyCase{"NoContent", "HTTP/1.1 204 No Content\r\n\r\n", false, ""},
        BodyCase{"BinaryBytes",
                 QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n") +
                     QByteArray("\x00\xff\r\n", 4),
                 false, QByteArray("\x00\xff\r\n", 4)}),
    [](const auto& row) { return std::string(row.param.name); });

struct StatusCase {
    const char* name;
    QByteArray status;
    // Complete header lines, each with its own CRLF; empty for none.
    QByteArray extraHeaders;
    QByteArray body;
};

// Its name in the test list and in failure messages.
void PrintTo(const StatusCase& row, std::ostream* os) {
    *os << row.name;
}

class HttpStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(HttpStatusTest, ANon2xxReplyLeavesNothingInTheFileAndGoesToTheFallback) {
    const StatusCase& c = GetParam();
    // Reply::status takes the body before the extra headers, the reverse of the field order in
    // StatusCase. Both are QByteArray, so swapping them would still compile.
    Reply failing = Reply::status(c.status, c.body, c.extraHeaders);
    // The fallback is refused too, with an error text of its own, so the empty file below rules
    // out both pages.
    ScriptedHttpServer server({failing, Reply::status("500 Internal Server Error", "FALLBACK-ERR")});
    test::TempFolder dir;
    test::TestHost t;
    HttpClient client;

    EXPECT_THAT(HttpDownLoad(client, t.host, {server.url("/p.zip"), dir.file("p.zip")}),
                test::Ended(End::ServerRefused));

    // The file this call created stays, empty: no byte of either error page.
    EXPECT_EQ(dir.read("p.zip"), "");
    const auto requests = server.requests();
    // Has to stop the test on a wrong count, because the lines below index into the list.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(isFallbackRequest(requests[0]));
    EXPECT_TRUE(isFallbackRequest(requests[1]));
    // The fallback asks for the original path. In the redirect rows this also shows that the
    // client did not go to /elsewhere itself.
    EXPECT_EQ(requests[1].requestLine(), "GET /p.zip HTTP/1.1");
    EXPECT_TRUE(t.ui.boxes().empty());
}

// Redirects and 304 are treated like the 4xx and 5xx rows: for the first attempt any of these
// statuses is a failure that the fallback has to settle.
INSTANTIATE_TEST_SUITE_P(
    Statuses, HttpStatusTest,
    ::testing::Values(
        StatusCase{"MovedPermanently", "301 Moved Permanently", "Location: /elsewhere\r\n",
                   "ERROR-PAGE-301"},
        StatusCase{"Found", "302 Found", "Location: /elsewhere\r\n", "ERROR-PAGE-302"},
        StatusCase{"NotModified", "304 Not Modified", "", ""},
        StatusCase{"Unauthorized", "401 Unauthorized", "WWW-Authenticate: Basic realm=\"x\"\r\n",
                   "ERROR-PAGE-401"},
        StatusCase{"NotFound", "404 Not Found", "", "ERROR-PAGE-404"},
        StatusCase{"ServerError", "500 Internal Server Error", "", "ERROR-PAGE-500"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(HttpReplyTest, TheFallbackSVerdictReplacesTheFile) {
    ScriptedHttpServer server({Reply::status("404 Not Found", "ERROR-PAGE"),
                               Reply::ok("from the fallback")});
    test::TempFolder dir;
    // These 41 bytes against the fallback's 17 would leave a tail of 24 if the file were not cut
    // to the new length.
    dir.write("p.zip", "old contents that are longer than the new");
    test::TestHost t;
    HttpClient client;

    EXPECT_THAT(HttpDownLoad(client, t.host, {server.url("/p.zip"), dir.file("p.zip")}),
                test::Ended(End::Fetched));
    EXPECT_EQ(dir.read("p.zip"), "from the fallback");
}

TEST(HttpReplyTest, ABodyCutShortFailsTheAttempt) {
    Reply cut;
    // Half of the announced 100 bytes, then the connection closes. The early close must count as a
    // failure, not as the end of the body. The fallback's bytes then replace the 50 already
    // received; appended to them they would make 150.
    cut.send = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + QByteArray(50, 'h');
    cut.close = true;
    ScriptedHttpServer server({cut, Reply::ok(QByteArray(100, 'w'))});
    test::TempFolder dir;
    test::TestHost t;
    HttpClient client;

    EXPECT_THAT(HttpDownLoad(client, t.host, {server.url("/p.zip"), dir.file("p.zip")}),
                test::Ended(End::Fetched));
    EXPECT_EQ(dir.read("p.zip"), QByteArray(100, 'w'));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(isFallbackRequest(requests[1]));
}

TEST(HttpReplyTest, AChunkedBodyCutShortFailsTheAttempt) {
    Reply cut;
    // One whole chunk, but the closing zero chunk never comes. With this framing a closed
    // connection does not end the body, unlike in the CloseDelimited row above.
    cut.send = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n";
    cut.close = true;
    ScriptedHttpServer server({cut, Reply::status("503 Service Unavailable", "")});
    test::TempFolder dir;
    test::TestHost t;
    HttpClient client;

    // The end is TransferFailed although the fallback was answered with a 503; two refusing
    // statuses in a row give ServerRefused in HttpStatusTest.
    EXPECT_THAT(HttpDownLoad(client, t.host, {server.url("/p.zip"), dir.file("p.zip")}),
                test::Ended(End::TransferFailed));
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(HttpReplyTest, AnUnreachableServerLeavesItToTheFallback) {
    // A port that was just in use and is closed now refuses connections.
    ScriptedHttpServer server({});
    const QString address = server.url("/p.zip");
    server.stop();
    test::TempFolder dir;
    test::TestHost t;
    HttpClient client;

    EXPECT_THAT(HttpDownLoad(client, t.host, {address, dir.file("p.zip")}),
                test::Ended(End::NotConnected));
    // The file is created before the connection is tried, so its existence alone does not show
    // that anything was fetched.
    EXPECT_TRUE(QFile::exists(dir.file("p.zip"))) << "the file this call created stays";
    EXPECT_TRUE(t.ui.boxes().empty());
}

TEST(HttpReplyTest, AnErrorPageIsNotReportedAsProgress) {
    // The sizes tell the two bodies apart: the real one has 5 bytes, so any reported count above 5
    // would come from the 5000-byte error page.
    ScriptedHttpServer server({Reply::status("404 Not Found", QByteArray(5000, 'e')),
                               Reply::ok("12345")});
    test::TempFolder dir;
    test::TestHost t;
    std::vector<std::uint64_t> received;
    t.host.progress = [&](std::uint64_t bytes, std::uint64_t) { received.push_back(bytes); };
    HttpClient client;

    EXPECT_THAT(HttpDownLoad(client, t.host, {server.url("/p.zip"), dir.file("p.zip")}),
                test::Ended(End::Fetched));
    ASSERT_FALSE(received.empty());
    for (const std::uint64_t bytes : received) {
        EXPECT_LE(bytes, 5u);
    }
    EXPECT_EQ(received.back(), 5u);
}

TEST(HttpReplyTest, ProgressIsReportedAtMostTenTimesASecond) {
    Reply slow;
    slow.send = "HTTP/1.1 200 OK\r\nContent-Length: 50000\r\n\r\n";
    // Fifty pieces of 1000 bytes add up to the announced 50000. One report per piece would make 50
    // calls, which the limit below would catch in a transfer of a second or two.
    for (int i = 0; i < 50; ++i) {
        slow.parts.push_back({QByteArray(1000, 'p'), 0.01});
    }
    ScriptedHttpServer server({slow});
    test::TempFolder dir;
    test::TestHost t;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    t.host.progress = [&](std::uint64_t received, std::uint64_t total) {
        reports.emplace_back(received, total);
    };
    HttpClient client;
    QElapsedTimer timer;
    timer.start();

    EXPECT_THAT(HttpDownLoad(client, t.host, {server.url("/p.zip"), dir.file("p.zip")}),
                test::Ended(End::Fetched));

    const double seconds = static_cast<double>(timer.elapsed()) / 1000.0;
    ASSERT_FALSE(reports.empty());
    // Ten reports a second plus two to spare, for a first and a last one that fall outside the
    // spacing. A transfer of 0.5 s may make 0.5 * 10 + 2 = 7 reports.
    EXPECT_LE(static_cast<double>(reports.size()), seconds * 10.0 + 2.0);
    // The throttle must not swallow the last report: whoever shows progress has to see the full
    // count reached.
    EXPECT_EQ(reports.back(), std::make_pair(std::uint64_t{50000}, std::uint64_t{50000}));
    for (std::size_t i = 1; i < reports.size(); ++i) {
        // Strictly rising, so the closing report may not repeat a count that was already given.
        EXPECT_LT(reports[i - 1].first, reports[i].first);
    }
}

}  // namespace
}  // namespace norvex
