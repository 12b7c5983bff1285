// check --url: a release checked where the customers fetch it, against a
// real nginx serving the release folder.

#include "ReleaseFixture.h"

#include "ReleaseTexts.h"
#include "support/NginxServer.h"

#include <QFile>

#include <functional>
#include <memory>

namespace norvex::release {
namespace {

class ServedReleaseTest : public ReleaseToolTest {
public:
    void SetUp() override {
        makeGoodRelease();
        ASSERT_EQ(signWith(1).code, kExitOk);
    }

    Printed checkServed(const QString& url) {
        CheckOptions options;
        options.url = url;
        options.publicKey = publicKey(1);
        return capture([&](Streams io) { return check({}, options, io); });
    }

    QString servedUrl() {
        if (!server) {
            server = std::make_unique<test::NginxServer>(release.www().path());
        }
        return server->url(QStringLiteral("/DownLoad/VelmoraCost/"));
    }

    std::unique_ptr<test::NginxServer> server;
};

struct ServedRow {
    const char* name;
    // What goes wrong on the server after the release was signed; returns the
    // address to check.
    std::function<QString(ServedReleaseTest&)> breakIt;
    int code;
    QStringList said;  // each on stderr; empty: stderr says no error
};

// A delta of Bin/Patch2.2.0.zip against an installation of the release
// before, and the release signed again with it.
void addDelta(ServedReleaseTest& t) {
    test::writeFile(t.dir.file(QStringLiteral("installed/Bin/b.dll")), QByteArray(69000, 'b') + "2.1.4");
    DeltaOptions options;
    options.tree = t.dir.file(QStringLiteral("installed"));
    const Printed made =
        capture([&](Streams io) { return delta(t.release.path(QStringLiteral("Bin/Patch2.2.0.zip")), options, io); });
    ASSERT_EQ(made.code, kExitOk) << made.err.toStdString();
    ASSERT_EQ(t.signWith(1).code, kExitOk);
}

class ServedReleaseTable : public ServedReleaseTest, public ::testing::WithParamInterface<ServedRow> {};

TEST_P(ServedReleaseTable, CheckFetchesTheReleaseAsCustomersDoAndNamesWhatIsWrongByItsAddress) {
    const ServedRow& row = GetParam();
    const QString url = row.breakIt(*this);
    const Printed printed = checkServed(url);

    EXPECT_EQ(printed.code, row.code) << printed.all().toStdString();
    for (const QString& text : row.said) {
        EXPECT_TRUE(printed.err.contains(text)) << printed.err.toStdString();
    }
    if (row.said.isEmpty()) {
        EXPECT_FALSE(printed.err.contains(kReleaseDefect)) << printed.err.toStdString();
        EXPECT_TRUE(printed.out.contains(QStringLiteral("检查了 2 个升级文件：0 个错误"))) << printed.out.toStdString();
    }
    // Never the temporary folder the release was fetched into.
    EXPECT_FALSE(printed.all().contains(QStringLiteral("/tmp/"))) << printed.all().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Served, ServedReleaseTable,
    ::testing::Values(
        ServedRow{"Complete", [](ServedReleaseTest& fixture) { return fixture.servedUrl(); }, kExitOk, {}},
        ServedRow{"CompleteWithADelta",
                  [](ServedReleaseTest& fixture) {
                      addDelta(fixture);
                      return fixture.servedUrl();
                  },
                  kExitOk,
                  {}},
        // The delta fetched like the archives: one the upload left out is
        // named by its address.
        ServedRow{"DeltaMissing",
                  [](ServedReleaseTest& fixture) {
                      addDelta(fixture);
                      QFile::remove(fixture.release.path(QStringLiteral("Bin/Patch2.2.0.delta.zip")));
                      return fixture.servedUrl();
                  },
                  kExitFailed,
                  {QStringLiteral("服务器上没有 http://127.0.0.1:"),
                   QStringLiteral("/DownLoad/VelmoraCost/Bin/Patch2.2.0.delta.zip（"), QStringLiteral("404")}},
        // Made again after signing: the served copy is checked whole, as a
        // folder's would be.
        ServedRow{"DeltaChangedAfterSigning",
                  [](ServedReleaseTest& fixture) {
                      addDelta(fixture);
                      test::writeFile(fixture.dir.file(QStringLiteral("installed/Bin/b.dll")), QByteArray(70000, 'c'));
                      DeltaOptions options;
                      options.tree = fixture.dir.file(QStringLiteral("installed"));
                      EXPECT_EQ(capture([&](Streams io) {
                                    return delta(fixture.release.path(QStringLiteral("Bin/Patch2.2.0.zip")), options, io);
                                }).code,
                                kExitOk);
                      return fixture.servedUrl();
                  },
                  kExitFailed,
                  {format(kReleaseDeltaDiffers, {QStringLiteral("Bin\\Patch2.2.0.delta.zip")})}},
        // A failed upload: the archive never reached the server.
        ServedRow{"ArchiveMissing",
                  [](ServedReleaseTest& fixture) {
                      QFile::remove(fixture.release.path(QStringLiteral("Bin/Patch2.2.0.zip")));
                      return fixture.servedUrl();
                  },
                  kExitFailed,
                  {QStringLiteral("服务器上没有 http://127.0.0.1:"),
                   QStringLiteral("/DownLoad/VelmoraCost/Bin/Patch2.2.0.zip（"), QStringLiteral("404")}},
        // Rebuilt after signing, the same size: only its SHA-256 tells.
        ServedRow{"ArchiveChangedAfterSigning",
                  [](ServedReleaseTest& fixture) {
                      QFile file(fixture.release.path(QStringLiteral("Patch2.1.4.zip")));
                      EXPECT_TRUE(file.open(QIODevice::ReadWrite));
                      file.seek(file.size() - 1);
                      file.write("\x01");
                      file.close();
                      return fixture.servedUrl();
                  },
                  kExitFailed,
                  {format(kReleaseArchiveDiffers, {QStringLiteral("Patch2.1.4.zip")})}},
        // Uploaded with converted line ends: the signature no longer matches.
        ServedRow{"ManifestChangedAfterSigning",
                  [](ServedReleaseTest& fixture) {
                      QByteArray text = fixture.manifest();
                      text.replace("\r\n", "\n");
                      fixture.release.publishManifest(text);
                      return fixture.servedUrl();
                  },
                  kExitFailed,
                  {QStringLiteral("CRLF")}},
        ServedRow{"ServerDown",
                  [](ServedReleaseTest&) {
                      static test::RefusingPort refusing;
                      return QStringLiteral("http://127.0.0.1:%1/DownLoad/VelmoraCost/").arg(refusing.port());
                  },
                  kExitFailed,
                  {QStringLiteral("无法从服务器取得 http://127.0.0.1:"),
                   QStringLiteral("/DownLoad/VelmoraCost/VelmoraCostVersion.ini：")}}),
    [](const auto& row) { return std::string(row.param.name); });

// The rules see the served copy as they see the folder: an archive rebuilt
// after signing is named as differing from its FilesHash entry, in the same
// words.
TEST_F(ServedReleaseTest, AnArchiveRebuiltAfterSigningIsReportedAsTheFolderCheckReportsIt) {
    QFile file(release.path(QStringLiteral("Patch2.1.4.zip")));
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("appended");
    file.close();
    const QString differs = format(kReleaseArchiveDiffers, {QStringLiteral("Patch2.1.4.zip")});
    ASSERT_TRUE(checkWith(1).err.contains(differs));

    const Printed served = checkServed(servedUrl());

    EXPECT_EQ(served.code, kExitFailed);
    EXPECT_TRUE(served.err.contains(differs)) << served.err.toStdString();
}

TEST(ServedReleaseOptionsTest, OnlyHttpAndHttpsAreFetched) {
    CheckOptions options;
    options.url = QStringLiteral("ftp://127.0.0.1/DownLoad/VelmoraCost/");
    const Printed printed = capture([&](Streams io) { return check({}, options, io); });
    EXPECT_NE(printed.code, kExitOk);
    EXPECT_TRUE(printed.err.contains(QStringLiteral("--url 需要 http:// 或 https:// 开头的地址"))) << printed.err.toStdString();
}

}  // namespace
}  // namespace norvex::release
