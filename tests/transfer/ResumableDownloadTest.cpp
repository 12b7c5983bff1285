// Resuming an archive download with Range and If-Range. The validator comes
// back from a file beside the partial one, which anything that can write the
// installation folder may have changed: it may become one header value and
// nothing more.
#include "ScriptedHttpServer.h"
#include "TestHost.h"
#include "platform/crypto/Crypto.h"
#include "platform/text/Diagnostics.h"
#include "support/TestSupport.h"
#include "transfer/Downloader.h"
#include "transfer/HttpClient.h"
#include "transfer/ResumableDownload.h"

#include <QFile>
#include <QLoggingCategory>
#include <QStringList>

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <ostream>
#include <vector>

namespace norvex {
namespace {

using test::ScriptedHttpServer;
using Reply = ScriptedHttpServer::Reply;
using End = TransferResult::End;

// The transfer layer's diagnostic lines while the object lives.
class TransferDiagnostics {
public:
    TransferDiagnostics() {
        const std::lock_guard<std::mutex> hold(mutex());
        lines().clear();
        QLoggingCategory::setFilterRules(QStringLiteral("norvex.transfer.info=true"));
        previous_ = qInstallMessageHandler(&collect);
    }
    ~TransferDiagnostics() {
        qInstallMessageHandler(previous_);
        QLoggingCategory::setFilterRules(QString());
    }
    TransferDiagnostics(const TransferDiagnostics&) = delete;
    TransferDiagnostics& operator=(const TransferDiagnostics&) = delete;

    QStringList taken() const {
        const std::lock_guard<std::mutex> hold(mutex());
        return lines();
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static QStringList& lines() {
        static QStringList l;
        return l;
    }
    static void collect(QtMsgType, const QMessageLogContext& context, const QString& text) {
        if (context.category != nullptr &&
            qstrcmp(context.category, lcTransfer().categoryName()) == 0) {
            const std::lock_guard<std::mutex> hold(mutex());
            lines().append(text);
        }
    }

    QtMessageHandler previous_ = nullptr;
};

struct PlantedValidator {
    const char* name;
    QByteArray bytes;  // what the side file holds
};

void PrintTo(const PlantedValidator& planted, std::ostream* os) {
    *os << planted.name;
}

class PlantedValidatorTest : public ::testing::TestWithParam<PlantedValidator> {};

// Each planted text would put a second line (or a cut-off value) into the
// request. It goes, with a word in the diagnostics, and the file is fetched
// from its first byte with no condition at all.
TEST_P(PlantedValidatorTest, IsDiscardedAndTheFileFetchedWhole) {
    ScriptedHttpServer server({Reply::ok("0123456789", "ETag: \"v2\"\r\n")});
    test::TempFolder dir;
    dir.write("f.zip.part", "01234");
    dir.write("f.zip.part.validator", GetParam().bytes);
    test::TestHost t;
    HttpClient client;
    TransferDiagnostics diagnostics;

    EXPECT_THAT(ResumeDownLoad(client, t.host, {server.url("/f.zip"), dir.file("f.zip.part")}),
                test::Ended(End::Fetched));

    EXPECT_EQ(dir.read("f.zip.part"), "0123456789");
    EXPECT_EQ(dir.read("f.zip.part.validator"), "\"v2\"\n") << "the reply's own, kept as always";
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u) << "no request smuggled in behind the first";
    EXPECT_EQ(requests[0].requestLine(), "GET /f.zip HTTP/1.1");
    EXPECT_FALSE(requests[0].header("If-Range").has_value());
    EXPECT_FALSE(requests[0].header("Range").has_value());
    EXPECT_FALSE(requests[0].head.toLower().contains("daemon")) << requests[0].head.toStdString();
    QByteArray bare = requests[0].head;
    bare.replace("\r\n", "");
    EXPECT_FALSE(bare.contains('\r') || bare.contains('\n') || bare.contains('\0'))
        << "every line of the head ends with CRLF";
    const QStringList lines = diagnostics.taken();
    ASSERT_EQ(lines.size(), 1) << lines.join(u'|').toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("validator")) &&
                lines[0].contains(QStringLiteral("discarded")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(server.url("/f.zip"))) << lines[0].toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    SideFiles, PlantedValidatorTest,
    ::testing::Values(PlantedValidator{"LineFeed", "\"x\"\ndaemon: y\n"},
                      PlantedValidator{"CarriageReturn", "\"x\"\rdaemon: y\n"},
                      PlantedValidator{"NulByte", QByteArrayLiteral("\"x\"\0daemon: y\n")},
                      PlantedValidator{"CrLfAndAHeader", "\"x\"\r\ndaemon: y\r\n"},
                      PlantedValidator{"CrLfTwiceAndARequest",
                                       "\"x\"\r\n\r\nGET /daemon HTTP/1.1\r\nHost: y\n"},
                      PlantedValidator{"Overlong", '"' + QByteArray(4000, 'a') + "\"\n"}),
    [](const auto& row) { return std::string(row.param.name); });

// The archive's SHA-256 comes out of the download itself, as its bytes are
// written, and the check trusts it instead of reading the file again. It
// must be the SHA-256 of what the partial file holds in the end: with the
// bytes held before when the download goes on from them, without any of
// them when it starts over. Nothing else is read back: the bytes held are
// read once when the download goes on from them, and an old file that the
// download starts over from is not read at all.
const QByteArray kArchive = test::randomBytes(200000, 5);
constexpr int kHeld = 70000;
// The validator, /proc/self/io itself: a few bytes.
constexpr qint64 kOtherReads = 16 * 1024;

struct DigestCase {
    const char* name;
    QByteArray held;  // the partial file before, with a validator beside it
    std::vector<Reply> replies;
    QByteArray firstRange;  // the Range header of the first request; empty: none
    qint64 readBack;        // bytes of the partial file read while downloading
};

// What this process has read with read() and its kin so far: on Linux, where
// the network's bytes (recv) do not count; nothing elsewhere.
std::optional<qint64> bytesReadSoFar() {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar: ")) {
            return line.mid(7).toLongLong();
        }
    }
    return std::nullopt;
}

void PrintTo(const DigestCase& row, std::ostream* os) {
    *os << row.name;
}

Reply partialReply(int from, const QByteArray& extraHeaders = {}) {
    return Reply::status("206 Partial Content", kArchive.mid(from),
                         "Content-Range: bytes " + QByteArray::number(from) + '-' +
                             QByteArray::number(kArchive.size() - 1) + '/' +
                             QByteArray::number(kArchive.size()) + "\r\n" + extraHeaders);
}

std::vector<DigestCase> digestCases() {
    const QByteArray stale = test::randomBytes(kHeld, 9);  // of an older build
    const QByteArray range = "bytes=" + QByteArray::number(kHeld) + '-';
    return {
        {"Fresh", {}, {Reply::ok(kArchive, "ETag: \"v1\"\r\n")}, {}, 0},
        {"GoesOnFromThePartialFile", kArchive.left(kHeld), {partialReply(kHeld)}, range, kHeld},
        {"WholeFileInsteadOfTheRest", stale, {Reply::ok(kArchive)}, range, 0},
        {"RangeRefused", stale + stale + stale,
         {Reply::status("416 Range Not Satisfiable", ""), Reply::ok(kArchive)},
         "bytes=" + QByteArray::number(3 * kHeld) + '-', 0},
        {"AnotherRange", stale, {partialReply(0), Reply::ok(kArchive)}, range, 0},
        {"ByTheFallback", {}, {Reply::status("503 Service Unavailable", ""), Reply::ok(kArchive)}, {}, 0},
        {"ByTheFallbackAfterAResume", stale,
         {Reply::status("503 Service Unavailable", ""), Reply::ok(kArchive)}, range, 0},
    };
}

class ArchiveDigestTest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(ArchiveDigestTest, IsTheSha256OfThePartialFileAsItEnds) {
    const DigestCase& row = GetParam();
    ScriptedHttpServer server(row.replies);
    test::TempFolder dir;
    if (!row.held.isEmpty()) {
        dir.write("f.zip.part", row.held);
        dir.write("f.zip.part.validator", "\"v1\"\n");
    }
    test::TestHost t;
    Downloader downloader(t.host, dir.sysPath(), server.url("/"));
    const std::optional<qint64> readBefore = bytesReadSoFar();

    const FetchedArchive archive = downloader.DownAFileResuming("f.zip", 0);

    const std::optional<qint64> readAfter = bytesReadSoFar();
    ASSERT_THAT(archive.result(), test::Ended(End::Fetched));
    if (readBefore && readAfter) {
        EXPECT_GE(*readAfter - *readBefore, row.readBack);
        EXPECT_LT(*readAfter - *readBefore, row.readBack + kOtherReads);
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), row.replies.size()) << "as the case meant";
    EXPECT_EQ(requests[0].header("Range").value_or(QByteArray()), row.firstRange);
    ASSERT_EQ(dir.read("f.zip.part"), kArchive);
    ASSERT_TRUE(archive.sha256().has_value());
    EXPECT_EQ(archive.sha256()->toHex(), crypto::sha256(kArchive).toHex());
}

INSTANTIATE_TEST_SUITE_P(Downloads, ArchiveDigestTest, ::testing::ValuesIn(digestCases()),
                         [](const auto& row) { return std::string(row.param.name); });

// A download cut off in the middle (both attempts fail) goes on at the next
// fetch, in another file object: the digest covers what the first one wrote
// and what the second one adds.
TEST(ArchiveDigestTest, CoversTheBytesOfACutDownloadAndOfItsResumption) {
    Reply cut;
    cut.send = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(kArchive.size()) +
               "\r\nETag: \"v1\"\r\n\r\n" + kArchive.left(kHeld);
    cut.close = true;
    ScriptedHttpServer server(
        {cut, Reply::status("503 Service Unavailable", ""), partialReply(kHeld, "ETag: \"v1\"\r\n")});
    test::TempFolder dir;
    test::TestHost t;
    Downloader downloader(t.host, dir.sysPath(), server.url("/"));

    const FetchedArchive first = downloader.DownAFileResuming("f.zip", 0);
    ASSERT_THAT(first.result(), test::Ended(End::TransferFailed));
    EXPECT_FALSE(first.sha256().has_value());
    ASSERT_EQ(dir.read("f.zip.part"), kArchive.left(kHeld));

    const FetchedArchive second = downloader.DownAFileResuming("f.zip", 0);
    ASSERT_THAT(second.result(), test::Ended(End::Fetched));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].header("Range"), "bytes=" + QByteArray::number(kHeld) + '-');
    ASSERT_EQ(dir.read("f.zip.part"), kArchive);
    ASSERT_TRUE(second.sha256().has_value());
    EXPECT_EQ(second.sha256()->toHex(), crypto::sha256(kArchive).toHex());
}

}  // namespace
}  // namespace norvex
