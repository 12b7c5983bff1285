// What the HTTP client puts on the wire, and what it keeps between transfers.
#include "ScriptedHttpServer.h"
#include "TestHost.h"
#include "support/TestSupport.h"
#include "transfer/HttpClient.h"
#include "transfer/HttpDownload.h"
#include "transfer/RequestTarget.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstdlib>

namespace norvex {
namespace {

using test::ScriptedHttpServer;
using Reply = ScriptedHttpServer::Reply;
using End = TransferResult::End;

// The address carries a query and a fragment, and the server's complete view of the request is
// compared, so an extra header fails the test just as a missing one does.
TEST(HttpRequestTest, SendsExactlyTheRequestLineAndTheThreeHeaders) {
    ScriptedHttpServer server({Reply::ok("body")});
    test::TempFolder dir;
    test::TestHost t;
    HttpClient client;

    EXPECT_THAT(HttpDownLoad(client, t.host,
                             {server.url("/DownLoad/Tag/file.zip?v=2#part"), dir.file("file.zip")}),
                test::Ended(End::Fetched));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    // The fragment stays with us; the query goes.
    EXPECT_EQ(request.requestLine(), "GET /DownLoad/Tag/file.zip?v=2 HTTP/1.1");
    // The port belongs in Host because the test server does not listen on the default port of
    // http.
    EXPECT_EQ(request.header("Host"), "127.0.0.1:" + QByteArray::number(server.port()));
    EXPECT_EQ(request.header("Accept"),
              "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    EXPECT_EQ(request.header("User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
    // Nothing else: no Connection, Range, Accept-Encoding, Cookie or credentials.
    std::vector<QByteArray> names = request.headerNames();
    // Sorted so that the order in which the headers are sent does not matter, only which ones
    // there are.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<QByteArray>{"Accept", "Host", "User-Agent"}));
    EXPECT_TRUE(request.head.endsWith("\r\n\r\n"));
    EXPECT_EQ(dir.read("file.zip"), "body");
}

// The same HttpClient makes both transfers. The first reply sets a cookie with Path=/, which
// covers /b.zip, so the second request has to return it, and over the same connection.
TEST(HttpRequestTest, KeepsTheConnectionAndTheCookiesForTheNextTransfer) {
    ScriptedHttpServer server({Reply::ok("first", "Set-Cookie: sid=abc123; Path=/\r\n"),
                               Reply::ok("second")});
    test::TempFolder dir;
    test::TestHost t;
    HttpClient client;

    EXPECT_THAT(HttpDownLoad(client, t.host, {server.url("/a.ini"), dir.file("a.ini")}),
                test::Ended(End::Fetched));
    EXPECT_THAT(HttpDownLoad(client, t.host, {server.url("/b.zip"), dir.file("b.zip")}),
                test::Ended(End::Fetched));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].header("Cookie").has_value());
    EXPECT_EQ(requests[1].header("Cookie"), "sid=abc123");
    EXPECT_EQ(requests[0].connection, requests[1].connection) << "the connection was not reused";
    EXPECT_EQ(dir.read("b.zip"), "second");
}

TEST(HttpRequestTest, CookiesLiveInTheClientOnly) {
    ScriptedHttpServer server({Reply::ok("first", "Set-Cookie: sid=abc123; Path=/\r\n"),
                               Reply::ok("second")});
    test::TempFolder dir;
    test::TestHost t;
    {
        // The inner scope destroys the first client before the second is made. The cookie would
        // have applied to /b too, so its absence there shows that it went away with its client.
        HttpClient client;
        EXPECT_THAT(HttpDownLoad(client, t.host, {server.url("/a"), dir.file("a")}),
                    test::Ended(End::Fetched));
    }
    HttpClient fresh;
    EXPECT_THAT(HttpDownLoad(fresh, t.host, {server.url("/b"), dir.file("b")}),
                test::Ended(End::Fetched));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[1].header("Cookie").has_value());
}

// Each non-ASCII character is sent as the escapes of its UTF-8 bytes: 造 becomes %E9%80%A0, and the
// blank %20. The slashes between the folders stay as they are.
TEST(HttpRequestTest, BlanksAndNonAsciiCharactersArePercentEncoded) {
    ScriptedHttpServer server({Reply::ok("x")});
    test::TempFolder dir;
    test::TestHost t;
    HttpClient client;

    EXPECT_THAT(HttpDownLoad(client, t.host,
                             {server.url(QStringLiteral("/DownLoad/造价 软件/补丁 1.zip")),
                              dir.file("p.zip")}),
                test::Ended(End::Fetched));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].requestLine(),
              "GET /DownLoad/%E9%80%A0%E4%BB%B7%20%E8%BD%AF%E4%BB%B6/"
              "%E8%A1%A5%E4%B8%81%201.zip HTTP/1.1");
}

// The client goes through the proxy the environment names for http://
// (http_proxy), asking it for the whole address, and through none for the
// name it never reads (HTTP_PROXY) or the installation's "none".
TEST(HttpRequestTest, TheClientGoesThroughTheProxyChosenForTheAddress) {
    // The two servers answer with different texts, so the files' contents tell which way a
    // transfer went.
    ScriptedHttpServer proxy({Reply::ok("from the proxy")});
    ScriptedHttpServer server({Reply::ok("direct"), Reply::ok("direct")});
    const QByteArray proxyUrl = proxy.url("").toUtf8();
    test::TempFolder dir;
    test::TestHost t;

    // Each variable is set before its client is made and removed only after that client's
    // transfers, so the test holds whether the environment is read at construction or at the
    // transfer. An inherited no_proxy list could exempt the address, hence the removal of both
    // spellings.
    setenv("http_proxy", proxyUrl.constData(), 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    HttpClient client;
    // Names under .invalid are reserved and never resolve, so this transfer can succeed only if
    // the proxy is asked to fetch the address.
    const TransferResult proxied =
        HttpDownLoad(client, t.host, {"http://updates.example.invalid/f.zip", dir.file("f")});
    // http_proxy is still set at this point, so it is the "none" given to the constructor that
    // keeps this transfer away from the proxy.
    HttpClient refusing({}, QStringLiteral("none"));
    const TransferResult direct = HttpDownLoad(refusing, t.host, {server.url("/g"), dir.file("g")});
    unsetenv("http_proxy");
    setenv("HTTP_PROXY", proxyUrl.constData(), 1);
    HttpClient upperCase;
    const TransferResult notRead = HttpDownLoad(upperCase, t.host, {server.url("/h"), dir.file("h")});
    // The environment is put in order before the checks, because a failing ASSERT leaves the test
    // at once and the variable would then reach later tests in the same process.
    unsetenv("HTTP_PROXY");

    EXPECT_THAT(proxied, test::Ended(End::Fetched));
    EXPECT_EQ(dir.read("f"), "from the proxy");
    const auto requests = proxy.requests();
    // One request at the proxy and two at the server account for all three transfers.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].requestLine(), "GET http://updates.example.invalid/f.zip HTTP/1.1");
    EXPECT_THAT(direct, test::Ended(End::Fetched));
    EXPECT_THAT(notRead, test::Ended(End::Fetched));
    EXPECT_EQ(dir.read("h"), "direct");
    EXPECT_EQ(server.requests().size(), 2u);
}

// The address is UTF-16, so cases can hold any character directly; expected is the ASCII form that
// goes on the wire.
struct EncodingCase {
    const char16_t* address;
    const char* expected;
};

// Its name in the test list and in failure messages.
void PrintTo(const EncodingCase& row, std::ostream* os) {
    *os << '"' << QString::fromUtf16(row.address).toStdString() << '"';
}

class RequestTargetTest : public ::testing::TestWithParam<EncodingCase> {};

// Calls the encoder directly, without a server or a transfer, so a failure here points at the
// encoding alone.
TEST_P(RequestTargetTest, EncodesOnlyWhatCannotGoRaw) {
    EXPECT_EQ(encodeRequestTarget(QString::fromUtf16(GetParam().address)),
              QByteArray(GetParam().expected));
}

// Characters with a meaning in the address, such as ?, = and &, stay raw, while é becomes its two
// UTF-8 bytes %C3%A9 and the control characters tab and DEL become %09 and %7F. An existing %20
// must not turn into %2520. The last cases show that nothing is tidied up: capitals, a missing
// path and a double slash come out unchanged.
INSTANTIATE_TEST_SUITE_P(
    Addresses, RequestTargetTest,
    ::testing::Values(
        EncodingCase{u"http://h/DownLoad/Tag/Patch2.1.3.zip", "http://h/DownLoad/Tag/Patch2.1.3.zip"},
        EncodingCase{u"http://h:8080/a b.zip", "http://h:8080/a%20b.zip"},
        EncodingCase{u"http://h/补丁.zip", "http://h/%E8%A1%A5%E4%B8%81.zip"},
        // Escapes already there keep their meaning.
        EncodingCase{u"http://h/a%20b.zip", "http://h/a%20b.zip"},
        EncodingCase{u"http://h/q?name=a b&x=é", "http://h/q?name=a%20b&x=%C3%A9"},
        EncodingCase{u"http://h/a\tb\x7f", "http://h/a%09b%7F"},
        // The host is left to libcurl.
        EncodingCase{u"http://h", "http://h"},
        EncodingCase{u"HTTP://H/X", "HTTP://H/X"},
        EncodingCase{u"http://h//Patch.zip", "http://h//Patch.zip"}));

}  // namespace
}  // namespace norvex
