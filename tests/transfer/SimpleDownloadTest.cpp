// The fallback downloader on its own.
#include "ScriptedHttpServer.h"
#include "TestHost.h"
#include "support/TestSupport.h"
#include "transfer/SimpleDownload.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>

namespace norvex {
namespace {

using test::ScriptedHttpServer;
using Reply = ScriptedHttpServer::Reply;
using End = TransferResult::End;

// The body is a marker: a download that saved the redirect's own body instead of following it
// would show up in the content checks. A "{port}" in the location becomes the server's port when
// the reply is sent.
Reply redirect(const QByteArray& status, const QByteArray& location) {
    return Reply::status(status, "REDIRECT-BODY", "Location: " + location + "\r\n");
}

// Only the target may be left in the folder: no temporary file stays behind.
QStringList filesIn(const test::TempFolder& dir) {
    // QDir::Hidden is needed because a leftover whose name starts with a dot would otherwise go
    // unlisted.
    return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
}

// The first Location is a bare path, to be resolved against the address just asked, and the second
// a full address, so both forms are covered.
TEST(SimpleDownloadTest, FollowsRedirectsAndAsksForNoCachedCopy) {
    ScriptedHttpServer server({redirect("302 Found", "/b"),
                               redirect("301 Moved Permanently", "http://127.0.0.1:{port}/c"),
                               Reply::ok("the file")});
    test::TempFolder dir;
    // The old contents are 25 bytes and the new ones 8: writing over them without truncating would
    // leave a 17-byte tail.
    dir.write("f.zip", "older and longer contents");
    test::TestHost t;

    EXPECT_THAT(SimpleDownloadFile({server.url("/a"), dir.file("f.zip")}, t.host),
                test::Ended(End::Fetched));
    EXPECT_EQ(dir.read("f.zip"), "the file");
    EXPECT_EQ(filesIn(dir), QStringList{"f.zip"});
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].requestLine(), "GET /c HTTP/1.1");
    // The headers have to be on every hop, not only on the first request.
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("Cache-Control"), "no-cache");
        EXPECT_EQ(request.header("Pragma"), "no-cache");
    }
}

struct RefusedCase {
    const char* name;
    std::vector<Reply> replies;
    TransferResult::End end;  // what the result names as the cause
};

// Its name in the test list and in failure messages.
void PrintTo(const RefusedCase& row, std::ostream* os) {
    *os << row.name;
}

class SimpleDownloadRefusalTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(SimpleDownloadRefusalTest, LeavesTheTargetAsItWas) {
    ScriptedHttpServer server(GetParam().replies);
    test::TempFolder dir;
    dir.write("f.zip", "kept");
    test::TestHost t;

    EXPECT_THAT(SimpleDownloadFile({server.url("/a"), dir.file("f.zip")}, t.host),
                test::Ended(GetParam().end));
    EXPECT_EQ(dir.read("f.zip"), "kept");
    EXPECT_EQ(filesIn(dir), QStringList{"f.zip"});
}

// Twelve redirects, /r0 to /r11, then a good reply. A downloader without a limit below twelve
// would reach it and end as Fetched, failing the row.
std::vector<Reply> tooManyRedirects() {
    std::vector<Reply> replies;
    for (int i = 0; i < 12; ++i) {
        replies.push_back(redirect("302 Found", "/r" + QByteArray::number(i)));
    }
    replies.push_back(Reply::ok("too far"));
    return replies;
}

// Put together by hand because the announced length must not match the body: 10 bytes promised, 3
// sent, then the connection closes.
Reply cutShort() {
    Reply reply;
    reply.send = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc";
    reply.close = true;
    return reply;
}

// An error status from the server counts as ServerRefused; a redirect not followed, a body cut
// short or no reply at all counts as TransferFailed. The row names become test names, so they hold
// only letters.
INSTANTIATE_TEST_SUITE_P(
    Refusals, SimpleDownloadRefusalTest,
    ::testing::Values(
        RefusedCase{"RedirectToFtp", {redirect("302 Found", "ftp://127.0.0.1:{port}/f.zip")},
                    End::TransferFailed},
        RefusedCase{"RedirectToFile", {redirect("301 Moved Permanently", "file:///etc/passwd")},
                    End::TransferFailed},
        RefusedCase{"ServerError", {Reply::status("500 Internal Server Error", "ERR")},
                    End::ServerRefused},
        RefusedCase{"NotFound", {Reply::status("404 Not Found", "ERR")}, End::ServerRefused},
        RefusedCase{"TooManyRedirects", tooManyRedirects(), End::TransferFailed},
        RefusedCase{"CutShort", {cutShort()}, End::TransferFailed},
        RefusedCase{"NoAnswer", {}, End::TransferFailed}),
    [](const auto& row) { return std::string(row.param.name); });

// A link planted under the name is replaced by the file, never written
// through: what it leads to may lie outside the installation.
TEST(SimpleDownloadTest, ALinkUnderTheNameIsReplacedNotWrittenThrough) {
    ScriptedHttpServer server({Reply::ok("the file")});
    test::TempFolder dir;
    test::TempFolder outside;
    outside.write("victim", "untouched");
    // Asserted, since without the link the checks below would pass without testing anything.
    ASSERT_TRUE(test::makeLink(outside.file("victim"), dir.file("f.zip")));
    test::TestHost t;

    EXPECT_THAT(SimpleDownloadFile({server.url("/a"), dir.file("f.zip")}, t.host),
                test::Ended(End::Fetched));
    EXPECT_EQ(outside.read("victim"), "untouched");
    EXPECT_FALSE(QFileInfo(dir.file("f.zip")).isSymLink());
    EXPECT_EQ(dir.read("f.zip"), "the file");
    EXPECT_EQ(filesIn(dir), QStringList{"f.zip"});
}

TEST(SimpleDownloadTest, AMissingFolderOrABadAddressIsAPlainNo) {
    test::TempFolder dir;
    test::TestHost t;
    // The missing folder is what gets reported, not the connection.
    EXPECT_THAT(SimpleDownloadFile({"http://127.0.0.1:1/x", dir.file("none/f.zip")}, t.host),
                test::Ended(End::FileNotOpened));
    // The bracket opens an IPv6 host and is never closed, so the address cannot be parsed.
    EXPECT_THAT(SimpleDownloadFile({"http://[bad/x", dir.file("f.zip")}, t.host),
                test::Ended(End::NotConnected));
    EXPECT_THAT(SimpleDownloadFile({"ftp://127.0.0.1:1/x", dir.file("f.zip")}, t.host),
                test::Ended(End::TransferFailed));
    EXPECT_FALSE(QFile::exists(dir.file("f.zip")));
}

TEST(SimpleDownloadTest, UsesTheProxyTheEnvironmentNames) {
    ScriptedHttpServer proxy({Reply::ok("via the proxy")});
    const QByteArray proxyUrl = proxy.url("").toUtf8();
    setenv("http_proxy", proxyUrl.constData(), 1);
    // Either variable could exempt the host from the proxy.
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    test::TempFolder dir;
    test::TestHost t;
    // Names under .invalid never resolve, so only the proxy can deliver this file.
    const TransferResult result =
        SimpleDownloadFile({"http://updates.example.invalid/f.zip", dir.file("f.zip")}, t.host);
    // The environment belongs to the whole process: cleared before the checks, so that later tests
    // in it do not go through this proxy.
    unsetenv("http_proxy");

    EXPECT_THAT(result, test::Ended(End::Fetched));
    EXPECT_EQ(dir.read("f.zip"), "via the proxy");
    const auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    // A client talking to a proxy puts the full address in the request line, where a direct
    // request has only the path.
    EXPECT_EQ(requests[0].requestLine(), "GET http://updates.example.invalid/f.zip HTTP/1.1");
}

}  // namespace
}  // namespace norvex
