// Servers that answer badly on purpose: each fetch ends with a clear failure
// (or, where the protocol allows, with exactly the bytes it should) within
// bounded time and memory, writing nothing but its own file. Each case
// prints what it cost.

#include "ScriptedHttpServer.h"
#include "TestHost.h"
#include "transfer/HttpClient.h"
#include "transfer/HttpDownload.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <ostream>

namespace norvex {
namespace {

using namespace std::chrono_literals;
using test::ScriptedHttpServer;
using Reply = ScriptedHttpServer::Reply;
using Part = ScriptedHttpServer::Part;

constexpr std::uint64_t kLimit = 1024 * 1024;

struct HostileServer {
    const char* label;
    std::vector<Reply> replies;  // for the attempt and the fallback
    // What the file holds afterwards when the fetch may succeed; empty: it
    // must fail.
    QByteArray expected = {};
};

void PrintTo(const HostileServer& row, std::ostream* os) {
    *os << row.label;
}

Reply endlessBody() {
    Reply reply;
    reply.send = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    reply.endless = Part{QByteArray(64 * 1024, 'e'), 0.0};
    return reply;
}

Reply endlessHeaders() {
    Reply reply;
    reply.send = "HTTP/1.1 200 OK\r\n";
    reply.endless = Part{"X-Filler: and on and on\r\n", 0.001};
    return reply;
}

Reply drip() {
    Reply reply;
    reply.send = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
    reply.endless = Part{"d", 0.3};
    return reply;
}

// Exactly these bytes, then the connection stays open or is closed.
Reply raw(const QByteArray& bytes, bool close = false) {
    Reply reply;
    reply.send = bytes;
    reply.close = close;
    return reply;
}

// A header line with a NUL byte in it; the size comes from the literal itself.
Reply withNul() {
    static const char kReply[] = "HTTP/1.1 200 OK\r\nX-Nul: a\0b\r\nContent-Length: 2\r\n\r\nok";
    return raw(QByteArray(kReply, sizeof kReply - 1));
}

Reply megabyteHeader() {
    return raw("HTTP/1.1 200 OK\r\nX-Big: " + QByteArray(1024 * 1024, 'h') + "\r\nContent-Length: 2\r\n\r\nok");
}

Reply redirectLoop() {
    return Reply::status("302 Found", {}, "Location: http://127.0.0.1:{port}/loop\r\n");
}

class HostileServerTest : public ::testing::TestWithParam<HostileServer> {};

TEST_P(HostileServerTest, EndsClearlyWithinBounds) {
    const HostileServer& c = GetParam();
    ScriptedHttpServer server(c.replies);
    test::TempFolder dir;
    QDir().mkpath(dir.file(QStringLiteral("inst")));
    const QString file = dir.file(QStringLiteral("inst/p.zip"));
    test::TestHost t;
    t.host.stallTimeout = 2s;  // 60 s in the program
    HttpClient client;

    const test::PeakMemory memory;
    QElapsedTimer clock;
    clock.start();
    const TransferResult result =
        HttpDownLoad(client, t.host, {server.url(QStringLiteral("/p.zip")), file, kLimit});
    const bool fetched = result.ok();
    const QString& why = result.reason;
    const qint64 took = clock.elapsed();
    std::cout << "[ figure ] " << c.label << ": " << took << " ms, peak memory "
              << memory.aboveBaselineMiB() << " MiB above " << memory.baselineMiB()
              << " MiB; " << (fetched ? "fetched" : "failed: " + why.toStdString()) << "\n";

    EXPECT_LT(took, 30000);
    if (c.expected.isEmpty()) {
        EXPECT_FALSE(fetched);
    } else {
        EXPECT_TRUE(fetched) << why.toStdString();
        EXPECT_EQ(test::readFile(file), c.expected);
    }
    EXPECT_LE(QFileInfo(file).size(), static_cast<qint64>(kLimit));
    // Nothing beside the file, here or a level up.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"inst"}));
    QStringList inside = QDir(dir.file(QStringLiteral("inst")))
                             .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    inside.removeAll(QStringLiteral("p.zip"));
    EXPECT_TRUE(inside.isEmpty()) << inside.join(u' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Servers, HostileServerTest,
    ::testing::Values(
        HostileServer{"EndlessBodyWithoutLength", {endlessBody(), endlessBody()}},
        // Only what Content-Length says is the body; the rest is not the file.
        HostileServer{"BodyLongerThanItsLength",
                      {raw("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello and more", true),
                       Reply::ok("hello")},
                      "hello"},
        HostileServer{"EndlessHeaders", {endlessHeaders(), endlessHeaders()}},
        HostileServer{"HeaderLineOfAMegabyte",
                      {megabyteHeader(), megabyteHeader()}},
        HostileServer{"ADripOfOneByteAtATime", {drip(), drip()}},
        // The fallback follows redirects, a few.
        HostileServer{"RedirectLoopInTheFallback",
                      {Reply::status("500 Internal Server Error", "no"), redirectLoop(), redirectLoop(),
                       redirectLoop(), redirectLoop(), redirectLoop(), redirectLoop(), redirectLoop(),
                       redirectLoop(), redirectLoop(), redirectLoop(), redirectLoop(), redirectLoop()}},
        // Never asked for, so never decoded: the file holds the bytes sent.
        HostileServer{"GzipThatWasNotAskedFor",
                      {Reply::ok(QByteArray::fromHex("1f8b08000000000000034bcbcf07002165738c03000000"),
                                 "Content-Encoding: gzip\r\n")},
                      QByteArray::fromHex("1f8b08000000000000034bcbcf07002165738c03000000")},
        HostileServer{"NulBytesInTheHeaders",
                      {withNul(), withNul()}}),
    [](const auto& row) { return std::string(row.param.label); });

}  // namespace
}  // namespace norvex
