// Resuming an archive download with Range and If-Range. The validator comes
// back from a file beside the partial one, which anything that can write the
// installation folder may have changed: it may become one header value and
// nothing more.
#include "ScriptedHttpServer.h"
#include "TestHost.h"
#include "platform/text/Diagnostics.h"
#include "support/TestSupport.h"
#include "transfer/HttpClient.h"
#include "transfer/ResumableDownload.h"

#include <QLoggingCategory>
#include <QStringList>

#include <gtest/gtest.h>

#include <mutex>
#include <ostream>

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

}  // namespace
}  // namespace norvex
