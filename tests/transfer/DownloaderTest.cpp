// The dispatcher: protocol codes, unknown schemes, and where listed files go.
#include "FtpTestServer.h"
#include "ScriptedHttpServer.h"
#include "TestHost.h"
#include "platform/crypto/Crypto.h"
#include "support/ErrorMatchers.h"
#include "support/TestSupport.h"
#include "transfer/Downloader.h"
#include "transfer/FileAddressing.h"

#include <QDir>

#include <gtest/gtest.h>

#include <ostream>

namespace norvex {
namespace {

using End = TransferResult::End;
using test::ScriptedHttpServer;
using Reply = ScriptedHttpServer::Reply;

struct ProtCase {
    const char* url;
    int code;
};

// Its name in the test list and in failure messages.
void PrintTo(const ProtCase& row, std::ostream* os) {
    *os << '"' << row.url << '"';
}

class GetProtTest : public ::testing::TestWithParam<ProtCase> {};

TEST_P(GetProtTest, LooksOnlyAtTheFirstLetters) {
    EXPECT_EQ(GetProt(QString::fromUtf8(GetParam().url)), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, GetProtTest,
    ::testing::Values(ProtCase{"http://h/a", 1}, ProtCase{"HTTP://h/a", 1}, ProtCase{"Http://h", 1},
                      ProtCase{"https://h/a", 1}, ProtCase{"httpfoo", 1}, ProtCase{"http", 1},
                      ProtCase{"ftp://h/a", 2}, ProtCase{"FTP://h/a", 2}, ProtCase{"ftps://h", 2},
                      ProtCase{"ftp", 2}, ProtCase{" http://h", 0}, ProtCase{"", 0},
                      ProtCase{"htt", 0}, ProtCase{"file:///etc/passwd", 0},
                      ProtCase{"gopher://h", 0},
                      // Only ASCII letters fold: the Kelvin sign is not a "k".
                      ProtCase{"\xef\xbd\x88ttp://h", 0}));

class UnknownSchemeTest : public ::testing::TestWithParam<const char*> {};

// The caller shows the text in a box of its own.
TEST_P(UnknownSchemeTest, EndsAsAnUnknownAddressWithNothingTried) {
    test::TempFolder dir;
    test::TestHost t;
    Downloader downloader(t.host, dir.sysPath(), "http://127.0.0.1:1/DownLoad/Tag/");

    EXPECT_THAT(downloader.MyDownLoad({QString::fromUtf8(GetParam()), dir.file("f")}),
                test::Ended(End::UnknownAddress, QStringLiteral("不可识别的地址")));

    EXPECT_TRUE(t.ui.boxes().empty());
    EXPECT_FALSE(QFile::exists(dir.file("f")));
}

INSTANTIATE_TEST_SUITE_P(Addresses, UnknownSchemeTest,
                         ::testing::Values(" http://127.0.0.1/f", "", "file:///etc/passwd",
                                           "gopher://127.0.0.1/f", "mailto:x@y"));

struct MappingCase {
    const char* name;
    const char* address;  // after MyURL
    const char* local;    // after strSysPath
};

// Its name in the test list and in failure messages.
void PrintTo(const MappingCase& row, std::ostream* os) {
    *os << '"' << row.name << '"';
}

class ListedNameTest : public ::testing::TestWithParam<MappingCase> {};

TEST_P(ListedNameTest, MapsToTheServerAndTheInstallation) {
    const QString myUrl = "http://dl.example/DownLoad/Tag/";
    const QString sysPath = "/opt/product/";
    const QString name = QString::fromUtf8(GetParam().name);
    EXPECT_TRUE(staysInsideInstallation(name));
    EXPECT_EQ(serverAddressOf(myUrl, name), myUrl + QString::fromUtf8(GetParam().address));
    EXPECT_EQ(localPathOf(sysPath, name), sysPath + QString::fromUtf8(GetParam().local));
}

INSTANTIATE_TEST_SUITE_P(
    Names, ListedNameTest,
    ::testing::Values(MappingCase{"Patch2.1.3.zip", "Patch2.1.3.zip", "Patch2.1.3.zip"},
                      MappingCase{"bin\\Patch.zip", "bin/Patch.zip", "bin/Patch.zip"},
                      MappingCase{"\\Patch.zip", "/Patch.zip", "Patch.zip"},
                      MappingCase{"a/b.zip", "a/b.zip", "a/b.zip"},
                      MappingCase{"a\\..\\b.zip", "a/../b.zip", "b.zip"},
                      MappingCase{"a b\\补丁 1.zip", "a b/补丁 1.zip", "a b/补丁 1.zip"},
                      MappingCase{"..patch.zip", "..patch.zip", "..patch.zip"}));

class RefusedNameTest : public ::testing::TestWithParam<const char*> {};

TEST_P(RefusedNameTest, IsRefusedBeforeAnyRequest) {
    ScriptedHttpServer server({Reply::ok("must not be fetched")});
    test::TempFolder dir;
    QDir(dir.path()).mkpath("inst/sub");
    test::TestHost t;
    Downloader downloader(t.host, dir.file("inst") + u'/', server.url("/DownLoad/Tag/"));
    const QString name = QString::fromUtf8(GetParam());

    EXPECT_FALSE(staysInsideInstallation(name));
    EXPECT_THAT(downloader.DownAFile(name),
                test::Ended(End::OutsideInstallation, QStringLiteral("文件名指向安装文件夹之外")));
    EXPECT_THAT(downloader.DownAFileResuming(name, 0).result(), test::Ended(End::OutsideInstallation));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(t.ui.boxes().empty()) << "the caller reports the failed download";
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{});
}

INSTANTIATE_TEST_SUITE_P(Names, RefusedNameTest,
                         ::testing::Values("..\\evil.zip", "../evil.zip", "sub\\..\\..\\evil.zip",
                                           "a/./../../evil.zip", "..", "C:\\evil.zip",
                                           "c:evil.zip", "\\\\server\\share\\evil.zip",
                                           "//server/share/evil.zip",
                                           ".norvex-update\\journal", ".NORVEX-Update/lock",
                                           "sub\\..\\.norvex-update\\stage\\x.zip"));

// How the engine tells a failure depends on its cause and on the protocol
// that ran, so every failure through the dispatcher names both, resumed or
// not.
struct NamedEndCase {
    const char* name;
    const char* base;
    const char* entry;
    bool resuming;
    bool interrupted;
    End end;
    TransferResult::Protocol protocol;
};

// Its name in the test list and in failure messages.
void PrintTo(const NamedEndCase& row, std::ostream* os) {
    *os << row.name;
}

class NamedEndTest : public ::testing::TestWithParam<NamedEndCase> {};

TEST_P(NamedEndTest, NamesTheCauseAndTheProtocol) {
    const NamedEndCase& row = GetParam();
    test::TempFolder dir;
    test::TestHost t;
    t.abort = row.interrupted;
    Downloader downloader(t.host, dir.sysPath(), QString::fromUtf8(row.base));
    const QString entry = QString::fromUtf8(row.entry);

    const TransferResult result =
        row.resuming ? downloader.DownAFileResuming(entry, 0).result() : downloader.DownAFile(entry);

    EXPECT_THAT(result, ::testing::AllOf(test::Ended(row.end), test::Over(row.protocol)));
    EXPECT_TRUE(t.ui.boxes().empty());
}

constexpr const char* kClosedHttp = "http://127.0.0.1:1/DownLoad/Tag/";
constexpr const char* kClosedFtp = "ftp://127.0.0.1:1/DownLoad/Tag/";

INSTANTIATE_TEST_SUITE_P(
    Failures, NamedEndTest,
    ::testing::Values(
        NamedEndCase{"HttpNotConnected", kClosedHttp, "f.zip", false, false, End::NotConnected,
                     TransferResult::Protocol::Http},
        NamedEndCase{"HttpResumedNotConnected", kClosedHttp, "f.zip", true, false,
                     End::NotConnected, TransferResult::Protocol::Http},
        NamedEndCase{"HttpInterrupted", kClosedHttp, "f.zip", false, true, End::Interrupted,
                     TransferResult::Protocol::Http},
        NamedEndCase{"HttpResumedInterrupted", kClosedHttp, "f.zip", true, true, End::Interrupted,
                     TransferResult::Protocol::Http},
        NamedEndCase{"HttpFileNotOpened", kClosedHttp, "missing\\f.zip", false, false,
                     End::FileNotOpened, TransferResult::Protocol::Http},
        NamedEndCase{"HttpResumedFileNotOpened", kClosedHttp, "missing\\f.zip", true, false,
                     End::FileNotOpened, TransferResult::Protocol::Http},
        NamedEndCase{"FtpNotConnected", kClosedFtp, "f.zip", false, false, End::NotConnected,
                     TransferResult::Protocol::Ftp},
        NamedEndCase{"FtpResumedNotConnected", kClosedFtp, "f.zip", true, false, End::NotConnected,
                     TransferResult::Protocol::Ftp},
        NamedEndCase{"FtpInterrupted", kClosedFtp, "f.zip", false, true, End::Interrupted,
                     TransferResult::Protocol::Ftp},
        NamedEndCase{"FtpFileNotOpened", kClosedFtp, "missing\\f.zip", true, false,
                     End::FileNotOpened, TransferResult::Protocol::Ftp},
        NamedEndCase{"UnknownAddress", "gopher://127.0.0.1/", "f.zip", true, false,
                     End::UnknownAddress, TransferResult::Protocol::None},
        NamedEndCase{"OutsideInstallation", kClosedHttp, "..\\f.zip", true, false,
                     End::OutsideInstallation, TransferResult::Protocol::None}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(DownloaderTest, DownAFileFetchesUnderTheBaseAddressIntoTheInstallation) {
    ScriptedHttpServer server({Reply::ok("patch"), Reply::ok("root patch")});
    test::TempFolder dir;
    QDir(dir.path()).mkpath("bin");
    test::TestHost t;
    Downloader downloader(t.host, dir.sysPath(), server.url("/DownLoad/Tag/"));

    EXPECT_THAT(downloader.DownAFile("bin\\Patch.zip"), test::Ended(End::Fetched));
    EXPECT_THAT(downloader.DownAFile("\\Root.zip"), test::Ended(End::Fetched));

    EXPECT_EQ(dir.read("bin/Patch.zip"), "patch");
    EXPECT_EQ(dir.read("Root.zip"), "root patch");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].requestLine(), "GET /DownLoad/Tag/bin/Patch.zip HTTP/1.1");
    EXPECT_EQ(requests[1].requestLine(), "GET /DownLoad/Tag//Root.zip HTTP/1.1");
}

TEST(DownloaderTest, MyDownLoadHandsHttpAddressesInAnyCaseToTheHttpTransfer) {
    ScriptedHttpServer server({Reply::ok("one"), Reply::ok("two")});
    test::TempFolder dir;
    test::TestHost t;
    Downloader downloader(t.host, dir.sysPath(), "http://127.0.0.1:1/DownLoad/Tag/");
    const QString address = server.url("/f.zip");

    EXPECT_THAT(downloader.MyDownLoad({QString(address).replace("http://", "HTTP://"),
                                       dir.file("a.zip")}),
                test::Ended(End::Fetched));
    EXPECT_THAT(downloader.MyDownLoad({QString(address).replace("http://", "Http://"),
                                       dir.file("b.zip")}),
                test::Ended(End::Fetched));
    EXPECT_EQ(dir.read("a.zip"), "one");
    EXPECT_EQ(dir.read("b.zip"), "two");
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(DownloaderTest, MyDownLoadHandsFtpAddressesToTheFtpTransfer) {
    test::FtpTestServer server;
    server.addFile("f.zip", "over ftp");
    test::TempFolder dir;
    test::TestHost t;
    Downloader downloader(t.host, dir.sysPath(), "http://127.0.0.1:1/DownLoad/Tag/");

    EXPECT_THAT(downloader.MyDownLoad({server.url("/f.zip").replace("ftp://", "FTP://"),
                                       dir.file("f.zip")}),
                test::Ended(End::Fetched));
    EXPECT_EQ(dir.read("f.zip"), "over ftp");
}

// An archive over FTP starts over, and is hashed as it is written like one
// over HTTP: the longer partial file of an earlier try counts for nothing.
TEST(DownloaderTest, AnArchiveOverFtpCarriesTheSha256OfWhatArrived) {
    test::FtpTestServer server;
    server.addFile("f.zip", "over ftp");
    test::TempFolder dir;
    dir.write("f.zip.part", "an older and longer try");
    test::TestHost t;
    Downloader downloader(t.host, dir.sysPath(), server.url("/"));

    const FetchedArchive archive = downloader.DownAFileResuming("f.zip", 0);

    ASSERT_THAT(archive.result(), test::Ended(End::Fetched));
    ASSERT_EQ(dir.read("f.zip.part"), "over ftp");
    ASSERT_TRUE(archive.sha256().has_value());
    EXPECT_EQ(archive.sha256()->toHex(), crypto::sha256("over ftp").toHex());
}

// The caller reports it (box and log line) and ends the run.
TEST(DownloaderTest, AFileThatCannotBeCreatedStopsTheTransfer) {
    test::TempFolder dir;
    test::TestHost t;
    Downloader downloader(t.host, dir.sysPath(), "http://127.0.0.1:1/DownLoad/Tag/");
    EXPECT_THAT(downloader.DownAFile("missing\\Patch.zip"),
                test::Ended(End::FileNotOpened, test::StartsWithText("Cannot create file")));
    EXPECT_TRUE(t.ui.boxes().empty());
}

}  // namespace
}  // namespace norvex
