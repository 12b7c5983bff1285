/*
 * Runs one request through a TransferCore to each of four ends (success, error page, refused
 * write, interrupt), then sends a second request on the same curl handle without the core. The
 * row's flags set up the sink and the abort flag before the request; the result of perform() then
 * goes back to the core to be judged. The sink's call count, taken between the two requests, shows
 * whether a callback stayed behind. A separate table checks how status lines are parsed.
 */
#include "transfer/TransferCore.h"

#include "ScriptedHttpServer.h"
#include "transfer/TransferRunner.h"
#include "transfer/curl/CurlEasy.h"
#include "transfer/curl/CurlMulti.h"
#include "transfer/curl/CurlUrl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace norvex {
namespace {

using test::ScriptedHttpServer;
using Reply = ScriptedHttpServer::Reply;

// Counts every call the core makes into it.
class CountingSink : public TransferCore::Sink {
public:
    bool refuse = false;
    QByteArray body;
    int calls = 0;

    // The bytes are kept even when the write is refused, which is why the RefusedWrite row expects
    // "body" in the sink although its transfer fails.
    bool write(const char* data, std::size_t length) override {
        ++calls;
        body.append(data, static_cast<qsizetype>(length));
        return !refuse;
    }
    void replyStarted(long) override { ++calls; }
    void headerLine(const QByteArray&) override { ++calls; }
};

// reply, refuse and abort are the inputs; succeeded and body are what the test expects of them.
struct EndRow {
    const char* label;
    Reply reply;
    bool refuse = false;
    bool abort = false;
    bool succeeded = false;
    QByteArray body;  // what reached the sink
};

void PrintTo(const EndRow& row, std::ostream* os) {
    *os << row.label;
}

class TransferCoreEndTest : public ::testing::TestWithParam<EndRow> {};

// However a request ends, the handle keeps nothing of it: a later transfer on
// the same handle reaches neither the core nor the sink.
TEST_P(TransferCoreEndTest, LeavesNothingOfTheRequestInTheHandle) {
    const EndRow& row = GetParam();
    ScriptedHttpServer server({row.reply, Reply::status("200 OK", {})});
    curl::CurlEasy easy;
    curl::CurlMulti multi;
    curl::CurlUrl url;
    ASSERT_EQ(url.set(CURLUPART_URL, server.url(QStringLiteral("/a")).toUtf8()), CURLUE_OK);
    // Already set before the request starts in the Interrupted row, so that row expects no body at
    // all.
    std::atomic<bool> abort{row.abort};
    TransferRunner runner(abort, std::chrono::seconds(10), {});
    CountingSink sink;
    sink.refuse = row.refuse;
    TransferCore core(easy, TransferCore::Protocol::Http);

    const TransferRunner::Result result = core.perform(url, multi, runner, sink);
    EXPECT_EQ(core.succeeded(result), row.succeeded);
    // Only the sink's own refusal may set this: the error page and the interrupt fail too, but
    // must not be reported as a refused write.
    EXPECT_EQ(core.writeRefused(), row.refuse);
    EXPECT_EQ(sink.body, row.body);

    // A plain HEAD on the same handle, past the core.
    const int callsBefore = sink.calls;
    const QByteArray later = server.url(QStringLiteral("/later")).toUtf8();
    curl_easy_setopt(easy.get(), CURLOPT_URL, later.constData());
    curl_easy_setopt(easy.get(), CURLOPT_NOBODY, 1L);
    // Core and sink are still alive here, so a leftover callback would raise the count. A HEAD has
    // no body, but its header lines would be enough to do that.
    EXPECT_EQ(curl_easy_perform(easy.get()), CURLE_OK);
    EXPECT_EQ(sink.calls, callsBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, TransferCoreEndTest,
    ::testing::Values(EndRow{"Success", Reply::ok("body"), false, false, true, "body"},
                      // An error page's body is read and dropped.
                      EndRow{"ErrorPage", Reply::status("404 Not Found", "page"), false, false, false, {}},
                      EndRow{"RefusedWrite", Reply::ok("body"), true, false, false, "body"},
                      EndRow{"Interrupted", Reply::ok("body"), false, true, false, {}}),
    [](const auto& row) { return std::string(row.param.label); });

// Zero stands for a line without a readable code. The code must follow the first space directly:
// "HTTP/2 200" gives 200, while two spaces before 200 give 0.
TEST(TransferCoreTest, ReadsTheStatusCodeOfAStatusLine) {
    const struct {
        QByteArray line;
        long code;
    } cases[] = {
        {"HTTP/1.1 404 Not Found", 404}, {"HTTP/2 200", 200},  {"HTTP/1.1 206 Partial Content", 206},
        {"HTTP/1.1 abc", 0},             {"HTTP/1.1", 0},      {"HTTP/1.1  200 OK", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TransferCore::statusCode(c.line), c.code) << c.line.constData();
    }
}

}  // namespace
}  // namespace norvex
