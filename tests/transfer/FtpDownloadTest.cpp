// The FTP transfer against pyftpdlib.
#include "FtpTestServer.h"
#include "TestHost.h"
#include "support/ErrorMatchers.h"
#include "support/TestSupport.h"
#include "transfer/FtpDownload.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>

namespace norvex {
namespace {

using End = TransferResult::End;
using test::ContainsText;
using test::FtpTestServer;
using test::StartsWithText;
using ::testing::AllOf;
using ::testing::Ne;
using ::testing::Not;

QByteArray archiveBytes(int size) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) {
        // Every byte value, CR and LF included, must arrive unchanged.
        bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    }
    return bytes;
}

bool sent(const QStringList& commands, const QString& line) {
    return commands.contains(line);
}

bool sentStartingWith(const QStringList& commands, const QString& start) {
    for (const QString& command : commands) {
        if (command.startsWith(start)) {
            return true;
        }
    }
    return false;
}

TEST(FtpDownloadTest, AnonymousLoginInActiveBinaryMode) {
    FtpTestServer server;
    const QByteArray data = archiveBytes(70000);
    server.addFile("f.zip", data);
    test::TempFolder dir;
    test::TestHost t;

    EXPECT_THAT(FtpDownLoad(t.host, {server.url("/f.zip"), dir.file("f.zip")}),
                test::Ended(End::Fetched));

    EXPECT_EQ(dir.read("f.zip"), data);
    EXPECT_EQ(t.bytesToTransfer.load(), 70000u);
    const QStringList commands = server.commands();
    EXPECT_TRUE(sent(commands, "USER anonymous")) << commands.join(" | ").toStdString();
    EXPECT_TRUE(sent(commands, "PASS guest@norvex"));
    EXPECT_TRUE(sent(commands, "CWD /"));
    EXPECT_TRUE(sent(commands, "TYPE I"));
    EXPECT_TRUE(sent(commands, "SIZE f.zip"));
    EXPECT_TRUE(sentStartingWith(commands, "PORT 127,0,0,1,"));
    EXPECT_FALSE(sentStartingWith(commands, "PASV"));
    EXPECT_FALSE(sentStartingWith(commands, "EPRT"));
    EXPECT_TRUE(sent(commands, "RETR f.zip"));
    EXPECT_TRUE(sent(commands, "QUIT"));
    EXPECT_TRUE(t.ui.boxes().empty());
}

// A data connection that drips (100 bytes a second) fails after the stall
// limit, as an HTTP transfer does, instead of waiting for the person.
TEST(FtpDownloadTest, ADataConnectionThatDripsFailsAfterTheStallLimit) {
    FtpTestServer server({}, 100);
    server.addFile("f.zip", archiveBytes(70000));
    test::TempFolder dir;
    test::TestHost t;
    t.host.stallTimeout = std::chrono::seconds(2);  // 60 s in the program
    QElapsedTimer clock;
    clock.start();

    EXPECT_THAT(FtpDownLoad(t.host, {server.url("/f.zip"), dir.file("f.zip")}),
                test::Ended(End::TransferFailed));

    std::cout << "[ figure ] the dripping FTP transfer ended after " << clock.elapsed() << " ms\n";
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_LT(QFileInfo(dir.file("f.zip")).size(), 70000);
}

TEST(FtpDownloadTest, AControlConnectionClosedByTheServerIsSaidPlainly) {
    FtpTestServer server({}, 0, QStringLiteral("RETR"));
    server.addFile("f.zip", archiveBytes(1000));
    test::TempFolder dir;
    test::TestHost t;
    EXPECT_THAT(FtpDownLoad(t.host, {server.url("/f.zip"), dir.file("f.zip")}),
                test::Ended(End::TransferFailed, QStringLiteral("Connection Closed Gracefully.")));
}

// The port is read as an integer conversion reads it.
TEST(FtpDownloadTest, APortWithASignOrBlanksBeforeItIsRead) {
    FtpTestServer server;
    server.addFile("f.zip", archiveBytes(500));
    for (const QString& port : {QStringLiteral("+%1"), QStringLiteral(" %1"), QStringLiteral("0%1")}) {
        test::TempFolder dir;
        test::TestHost t;
        const QString address =
            QStringLiteral("ftp://127.0.0.1:") + port.arg(server.port()) + QStringLiteral("/f.zip");
        EXPECT_THAT(FtpDownLoad(t.host, {address, dir.file("f.zip")}), test::Ended(End::Fetched))
            << address.toStdString();
        EXPECT_EQ(dir.read("f.zip"), archiveBytes(500));
    }
}

TEST(FtpDownloadTest, UserAndPasswordAndAFileInASubFolder) {
    FtpTestServer server({"alice:s3cret"});
    server.addFile("a/b/f.zip", "in a folder");
    test::TempFolder dir;
    dir.write("f.zip", QByteArray(5000, 'o'));  // longer than the data
    test::TestHost t;

    EXPECT_THAT(FtpDownLoad(t.host, {server.url("/a/b/f.zip", "alice:s3cret"), dir.file("f.zip")}),
                test::Ended(End::Fetched));

    EXPECT_EQ(dir.read("f.zip"), "in a folder");
    const QStringList commands = server.commands();
    EXPECT_TRUE(sent(commands, "USER alice"));
    EXPECT_TRUE(sent(commands, "CWD /a/b"));
    EXPECT_TRUE(sent(commands, "RETR f.zip"));
}

TEST(FtpDownloadTest, AUserWithoutPasswordIsAskedForOne) {
    FtpTestServer server({"alice:s3cret"});
    server.addFile("f.zip", "asked");
    test::TempFolder dir;
    test::TestHost t;
    t.ui.answerInputs({QStringLiteral("s3cret")});

    EXPECT_THAT(FtpDownLoad(t.host, {server.url("/f.zip", "alice"), dir.file("f.zip")}),
                test::Ended(End::Fetched));
    EXPECT_EQ(dir.read("f.zip"), "asked");
    ASSERT_EQ(t.ui.inputs().size(), 1u);
    EXPECT_EQ(t.ui.inputs()[0].prompt, QStringLiteral("请输入登陆ftp密码"));
}

TEST(FtpDownloadTest, ResumesFromTheLocalFilesLength) {
    FtpTestServer server;
    const QByteArray data = archiveBytes(3000);
    server.addFile("f.zip", data);
    test::TempFolder dir;
    dir.write("f.zip", data.left(1000));
    test::TestHost t;

    EXPECT_THAT(FtpDownLoad(t.host, {.address = server.url("/f.zip"), .file = dir.file("f.zip"),
                                     .resume = true}),
                test::Ended(End::Fetched));
    EXPECT_EQ(dir.read("f.zip"), data);
    EXPECT_TRUE(sent(server.commands(), "REST 1000"));
}

TEST(FtpDownloadTest, AMissingFileFailsWithTheServersTextAndKeepsTheLocalFile) {
    FtpTestServer server;
    test::TempFolder dir;
    dir.write("f.zip", "kept as it was");
    test::TestHost t;

    // Not an interrupt, but pyftpdlib's refusal of CWD to a folder that is
    // not there.
    EXPECT_THAT(FtpDownLoad(t.host, {server.url("/d/missing.zip"), dir.file("f.zip")}),
                test::Ended(End::ServerRefused, ContainsText("No such file or directory")));
    EXPECT_EQ(dir.read("f.zip"), "kept as it was");
}

TEST(FtpDownloadTest, ARefusedRetrievalFailsAndLeavesTheSizeUnknown) {
    FtpTestServer server;
    server.addFile("d/other.zip", "x");
    test::TempFolder dir;
    dir.write("f.zip", "kept as it was");
    test::TestHost t;

    // The server's text, not its code.
    EXPECT_THAT(FtpDownLoad(t.host, {server.url("/d/missing.zip"), dir.file("f.zip")}),
                test::Ended(End::ServerRefused, AllOf(Ne(QString()), Not(StartsWithText("550")))));
    EXPECT_EQ(t.bytesToTransfer.load(), 4294967295u);
    EXPECT_EQ(dir.read("f.zip"), "kept as it was");
}

TEST(FtpDownloadTest, ARefusedLoginIsAQuietFalse) {
    FtpTestServer server({"alice:s3cret"});
    server.addFile("f.zip", "x");
    test::TempFolder dir;
    dir.write("f.zip", "kept");
    test::TestHost t;

    EXPECT_THAT(FtpDownLoad(t.host, {server.url("/f.zip", "alice:wrong"), dir.file("f.zip")}),
                test::Ended(End::NotConnected, QStringLiteral("无法连接或登录 FTP 服务器")));
    EXPECT_EQ(dir.read("f.zip"), "kept");
    EXPECT_TRUE(t.ui.boxes().empty());
}

class FtpConnectionStepTest : public ::testing::TestWithParam<const char*> {};

TEST_P(FtpConnectionStepTest, FailsQuietlyAndLeavesANewFileEmpty) {
    test::TempFolder dir;
    test::TestHost t;
    EXPECT_THAT(FtpDownLoad(t.host, {QString::fromUtf8(GetParam()), dir.file("f.zip")}),
                test::Ended(End::NotConnected));
    EXPECT_EQ(dir.read("f.zip"), "");
    EXPECT_TRUE(t.ui.boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Addresses, FtpConnectionStepTest,
                         ::testing::Values("ftp://127.0.0.1:x/f.zip", "ftp://127.0.0.1:/f.zip",
                                           "ftp://127.0.0.1", "ftp://127.0.0.1:21",
                                           "ftps://127.0.0.1/f.zip", "ftp://127.0.0.1:0/f.zip",
                                           "ftp://127.0.0.1:65536/f.zip", "ftp://:21/f.zip",
                                           "ftp://127.0.0.1:1/f.zip"));

TEST(FtpDownloadTest, AClosedServerIsAQuietFalse) {
    FtpTestServer server;
    const QString address = server.url("/f.zip");
    server.stop();
    test::TempFolder dir;
    test::TestHost t;
    EXPECT_THAT(FtpDownLoad(t.host, {address, dir.file("f.zip")}), test::Ended(End::NotConnected));
}

TEST(FtpDownloadTest, AnAddressEndingWithASlashNamesNoFile) {
    FtpTestServer server;
    server.addFile("d/f.zip", "x");
    test::TempFolder dir;
    test::TestHost t;
    EXPECT_THAT(FtpDownLoad(t.host, {server.url("/d/"), dir.file("f.zip")}),
                test::Ended(End::ServerRefused));
    EXPECT_EQ(dir.read("f.zip"), "") << "no folder listing in the file";
}

TEST(FtpDownloadTest, AnUnopenableLocalFileFailsBeforeAnyNetwork) {
    test::TempFolder dir;
    test::TestHost t;
    EXPECT_THAT(FtpDownLoad(t.host, {"ftp://u@127.0.0.1:1/f.zip", dir.file("missing/f.zip")}),
                test::Ended(End::FileNotOpened, StartsWithText("Cannot create file")));
    EXPECT_TRUE(t.ui.inputs().empty()) << "nothing asked before the file is open";
}

TEST(FtpDownloadTest, ControlCharactersInTheCredentialsAreRefused) {
    FtpTestServer server({"alice:s3cret"});
    server.addFile("f.zip", "x");
    test::TempFolder dir;
    test::TestHost t;
    t.ui.answerInputs({QStringLiteral("s3cret\r\nDELE f.zip")});
    EXPECT_THAT(FtpDownLoad(t.host, {server.url("/f.zip", "alice"), dir.file("f.zip")}),
                test::Ended(End::NotConnected));
    EXPECT_FALSE(sentStartingWith(server.commands(), "DELE"));
}

TEST(FtpDownloadTest, AnInterruptEndsTheTransferSilently) {
    FtpTestServer server;
    server.addFile("f.zip", "x");
    test::TempFolder dir;
    dir.write("f.zip", "kept");
    test::TestHost t;
    t.abort = true;
    EXPECT_THAT(FtpDownLoad(t.host, {server.url("/f.zip"), dir.file("f.zip")}),
                test::Ended(End::Interrupted));
    EXPECT_EQ(dir.read("f.zip"), "kept");
    EXPECT_TRUE(t.ui.boxes().empty());
}

}  // namespace
}  // namespace norvex
