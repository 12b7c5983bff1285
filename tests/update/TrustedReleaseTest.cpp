// Signed manifests, archive checks and HTTPS, through the engine.

#include "EngineFixture.h"
#include "ReleaseTool.h"
#include "platform/crypto/Crypto.h"
#include "update/RunTexts.h"
#include "version/ReleaseChecks.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace norvex {
namespace {

// The macro has to be a string literal, since it is joined with the file name at compile time.
// Keys 1 and 2 appear as trusted keys in these tests, key 3 only as a foreign signer.
QString testKey(int n) {
    return QStringLiteral(NORVEX_RELEASE_KEYS_DIR "/test-key-%1.pem").arg(n);
}

// Signing as the vendor does, under the product's tag.
release::SignOptions signedWith(int key) {
    release::SignOptions options;
    options.keyFile = testKey(key);
    options.tag = QStringLiteral("VelmoraCost");
    return options;
}

// The PEM file holds the signing key; a test hands just its public half to the engine as a trusted
// key.
QByteArray publicKeyOf(int n) {
    return crypto::SigningKey::fromPem(test::readFile(testKey(n))).publicKey();
}

// A test sets trustedKeys, publishes, may then damage the release folder, and runs the engine.
// With trustedKeys left alone, the run goes ahead without a signature.
class TrustedReleaseTest : public test::EngineFixture {
protected:
    // Version 2.2.0 in two archives, signed with the given key by the release
    // tool, as a vendor publishes it.
    void publishSigned(int key = 1) {
        publish("[VerInfo]\r\nVer=2.2.0\r\n[FilesList]\r\nFile1=Patch2.1.4.zip\r\nFile2=Patch2.2.0.zip\r\n",
                QStringLiteral("Patch2.1.4.zip"), {{"one.txt", "1"}});
        ASSERT_TRUE(published.publishArchive(QStringLiteral("Patch2.2.0.zip"),
                                             {{"two.txt", QByteArray(50000, 'x')}}));
        // Signing comes last because the signature covers the manifest's exact bytes and the
        // archives must already be in place for their checks. A later change to either is what the
        // tamper rows rely on.
        signRelease(key);
    }

    // The tool's normal output goes to /dev/null while its errors still reach the test log. The
    // method returns void because ASSERT_EQ leaves it with a plain return.
    void signRelease(int key) {
        FILE* quiet = std::fopen("/dev/null", "w");
        ASSERT_EQ(release::sign(release(), signedWith(key), {quiet, stderr}), release::kExitOk);
        std::fclose(quiet);
    }

    // Requests for the manifest and its signature are expected even in a refused run. Taking them
    // out leaves an empty list when no archive was asked for.
    QStringList archiveRequests() const {
        QStringList paths = server->requestedPaths();
        paths.removeAll(QStringLiteral("/DownLoad/VelmoraCost/VelmoraCostVersion.ini"));
        paths.removeAll(QStringLiteral("/DownLoad/VelmoraCost/VelmoraCostVersion.ini.sig"));
        return paths;
    }

    // Nothing of the release installed, the version as it was, one box and
    // one log line holding `text`.
    void expectRefused(const QString& text) {
        EXPECT_EQ(run(), UpdateRun::Outcome::EndedEarly);
        const QStringList boxes = view.ui.boxTexts();
        // An ASSERT, since boxes[0] below must not be read from an empty list; the log lines are
        // guarded the same way.
        ASSERT_EQ(boxes.size(), 1) << boxes.join(u'|').toStdString();
        EXPECT_TRUE(boxes[0].contains(text)) << boxes[0].toStdString();
        ASSERT_EQ(logLines().size(), 1);
        EXPECT_TRUE(logLines()[0].contains(text)) << logLines()[0].toStdString();
        EXPECT_FALSE(QFile::exists(install.file(QStringLiteral("one.txt"))));
        EXPECT_FALSE(QFile::exists(install.file(QStringLiteral("two.txt"))));
        // The fixture's old version carries the prefix "Ver" and the release's "2.2.0" does not,
        // so the comparison also tells which of the two wrote the entry.
        EXPECT_EQ(installedVer(), "Ver2.1.3");
    }
};

TEST_F(TrustedReleaseTest, ASignedReleaseUpdates) {
    trustedKeys = {publicKeyOf(1)};
    publishSigned();

    ASSERT_EQ(run(), UpdateRun::Outcome::Completed) << view.ui.boxTexts().join(u'|').toStdString();

    EXPECT_EQ(test::readFile(install.file(QStringLiteral("two.txt"))), QByteArray(50000, 'x'));
    EXPECT_EQ(installedVer(), "2.2.0");
    // Shows that the signature was really fetched, not just that the update went through.
    EXPECT_TRUE(server->requestedPaths().contains(
        QStringLiteral("/DownLoad/VelmoraCost/VelmoraCostVersion.ini.sig")));
}

// The release is signed with the second key only, so a check that stopped at the first trusted key
// would fail here.
TEST_F(TrustedReleaseTest, EitherOfTwoTrustedKeysWillDo) {
    trustedKeys = {publicKeyOf(1), publicKeyOf(2)};
    publishSigned(2);
    ASSERT_EQ(run(), UpdateRun::Outcome::Completed);
    EXPECT_EQ(installedVer(), "2.2.0");
}

// What goes wrong with a signed release on its way to the customer, and the
// words the refusal must carry.
struct TamperRow {
    // Also becomes the last part of the test's name, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    // Gets the folder of the release after it was signed with key 1.
    std::function<void(const QString& releaseFolder)> tamper;
    QString text;
    bool downloadsArchives;  // whether the refusal comes after the downloads
};

void PrintTo(const TamperRow& row, std::ostream* os) {
    *os << row.name;
}

// Flips the lowest bit of one byte, which always changes it and keeps the file's length. A
// negative position counts from the end: -30 in a file of 200 bytes means byte 170. The position
// must lie within the file.
void changeByte(const QString& path, qsizetype at) {
    QByteArray bytes = test::readFile(path);
    bytes[at < 0 ? bytes.size() + at : at] = static_cast<char>(bytes[at < 0 ? bytes.size() + at : at] ^ 1);
    test::writeFile(path, bytes);
}

const QString kManifest = QStringLiteral("/VelmoraCostVersion.ini");
const QString kSignature = QStringLiteral("/VelmoraCostVersion.ini.sig");

// The fixture is already a GoogleTest test class, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class TamperedReleaseTest : public TrustedReleaseTest,
                            public ::testing::WithParamInterface<TamperRow> {};

TEST_P(TamperedReleaseTest, IsRefusedWithNothingInstalled) {
    trustedKeys = {publicKeyOf(1)};
    publishSigned();
    // Must follow publishSigned, or the signature and checks would be made from the damaged files
    // and match them.
    GetParam().tamper(release());

    expectRefused(GetParam().text);

    if (GetParam().downloadsArchives) {
        // The archive that failed is gone, so nobody installs it by hand.
        EXPECT_FALSE(QFile::exists(install.file(QStringLiteral("Patch2.2.0.zip"))));
    } else {
        // A refusal over the manifest or its signature has to come before the first archive
        // request.
        EXPECT_TRUE(archiveRequests().isEmpty()) << archiveRequests().join(u' ').toStdString();
    }
}

// The rows follow the order of the checks: signature first, then archives. In the manifest text
// that publishSigned writes, byte 17 is the middle digit of "2.2.0", so the flip reads "2.3.0",
// still a well-formed version that only the signature can expose.
INSTANTIATE_TEST_SUITE_P(
    Releases, TamperedReleaseTest,
    ::testing::Values(
        TamperRow{"ManifestChangedByOneByte",
                  [](const QString& r) { changeByte(r + kManifest, 17); },
                  runtext::kSignatureNoTrustedKey, false},
        TamperRow{"SignedByAnotherKey",
                  [](const QString& r) {
                      // Signs the finished release again, now with key 3, which the test does not
                      // trust.
                      FILE* quiet = std::fopen("/dev/null", "w");
                      release::sign(r, signedWith(3), {quiet, quiet});
                      std::fclose(quiet);
                  },
                  runtext::kSignatureNoTrustedKey, false},
        TamperRow{"SignatureMissing", [](const QString& r) { QFile::remove(r + kSignature); },
                  QStringLiteral("服务器上没有找到签名文件"), false},
        TamperRow{"SignatureEmpty", [](const QString& r) { test::writeFile(r + kSignature, {}); },
                  QStringLiteral("服务器上没有找到签名文件"), false},
        TamperRow{"SignatureTruncated",
                  [](const QString& r) {
                      // Forty bytes remain, so the file counts as malformed; an empty one, in the
                      // row above, is reported like a missing one.
                      test::writeFile(r + kSignature, test::readFile(r + kSignature).first(40));
                  },
                  QStringLiteral("的格式不正确"), false},
        TamperRow{"ArchiveChangedByOneByte",
                  [](const QString& r) { changeByte(r + "/Patch2.2.0.zip", 100); },
                  QStringLiteral("升级文件 Patch2.2.0.zip 没有通过校验"), true},
        TamperRow{"ArchiveLongerThanItsCheck",
                  [](const QString& r) {
                      // The original bytes stay intact and eight more follow, so a check that read
                      // only the expected length would miss them.
                      test::writeFile(r + "/Patch2.2.0.zip",
                                      test::readFile(r + "/Patch2.2.0.zip") + "appended");
                  },
                  QStringLiteral("升级文件 Patch2.2.0.zip 没有通过校验"), true},
        TamperRow{"ArchiveWithoutACheck",
                  [](const QString& r) {
                      QByteArray manifest = test::readFile(r + kManifest);
                      // Lists a third archive that has no check. It is refused before any
                      // download, so the file need not exist on the server.
                      manifest.replace("File2=Patch2.2.0.zip\r\n",
                                       "File2=Patch2.2.0.zip\r\nFile3=Patch2.2.1.zip\r\n");
                      test::writeFile(r + kManifest, manifest);
                      // Signed as it stands: the signature is fine, the check is missing.
                      const crypto::SigningKey key =
                          crypto::SigningKey::fromPem(test::readFile(testKey(1)));
                      // Signs the same bytes that were just written. Otherwise the run would stop
                      // at the signature and never reach the missing check.
                      test::writeFile(r + kSignature, formatSignatureFile(key.sign(manifest)));
                  },
                  QStringLiteral("升级文件 Patch2.2.1.zip 没有校验信息"), false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(TrustedReleaseTest, WithoutKeysAnArchiveStillMeetsTheChecksTheManifestHas) {
    publishSigned();
    // No trusted keys are set, so the missing signature does not matter; the refusal comes from
    // the checks that signing left in the manifest.
    QFile::remove(release() + kSignature);
    changeByte(release() + "/Patch2.2.0.zip", -30);

    expectRefused(QStringLiteral("升级文件 Patch2.2.0.zip 没有通过校验"));
}

TEST_F(TrustedReleaseTest, WithoutKeysOrChecksAReleaseUpdatesAsAlways) {
    // Published without signRelease, so the manifest carries neither signature nor checks, and the
    // update still completes.
    publish("[VerInfo]\r\nVer=2.2.0\r\n[FilesList]\r\nFile1=Patch2.2.0.zip\r\n",
            QStringLiteral("Patch2.2.0.zip"), {{"two.txt", "2"}});
    ASSERT_EQ(run(), UpdateRun::Outcome::Completed);
    EXPECT_EQ(installedVer(), "2.2.0");
}

class HttpsReleaseTest : public TrustedReleaseTest {
protected:
    // Replaces the fixture's set-up with nothing, so the test can start the server itself with
    // HTTPS.
    void SetUp() override {}
};

TEST_F(HttpsReleaseTest, APrivateAuthorityIsTrustedOnlyWithCaFile) {
    startServer(test::NginxServer::Scheme::Https);
    publish("[VerInfo]\r\nVer=2.2.0\r\n[FilesList]\r\nFile1=Patch2.2.0.zip\r\n",
            QStringLiteral("Patch2.2.0.zip"), {{"two.txt", "2"}});
    ASSERT_TRUE(server->url(QString()).startsWith(QStringLiteral("https://")));

    // The version file names no CAFile yet, so the run fails at the manifest, its first request,
    // and the old version stays.
    EXPECT_EQ(run(), UpdateRun::Outcome::EndedEarly);
    ASSERT_EQ(view.ui.boxTexts().size(), 1);
    EXPECT_TRUE(view.ui.boxTexts()[0].startsWith(runtext::kManifestFailedBox));
    EXPECT_EQ(installedVer(), "Ver2.1.3");

    // The same installation with the authority's certificate named.
    install.writeVersionFile("Ver=Ver2.1.3\r\nSoftWareTag=VelmoraCost\r\nDownloadHost=" +
                             server->url(QString()).toUtf8() + "\r\nCAFile=" +
                             server->certificatePath().toUtf8() + "\r\n");
    // Server and release are the ones from the refused run; only the version file was rewritten in
    // between.
    EXPECT_EQ(run(), UpdateRun::Outcome::Completed);
    EXPECT_EQ(installedVer(), "2.2.0");
    EXPECT_EQ(test::readFile(install.file(QStringLiteral("two.txt"))), "2");
}

}  // namespace
}  // namespace norvex
