// norvex-release's subcommands on small releases in temporary folders.

#include "ReleaseFixture.h"
#include "ReleaseTexts.h"
#include "platform/crypto/Crypto.h"
#include "version/IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>

#include <sys/stat.h>

namespace norvex::release {
namespace {

TEST_F(ReleaseToolTest, KeygenWritesAPrivateKeyOnceAndPrintsThePublicKey) {
    const QString key = dir.file(QStringLiteral("vendor.pem"));
    const Printed made = capture([&](Streams io) { return keygen(key, io); });
    ASSERT_EQ(made.code, kExitOk) << made.err.toStdString();
    EXPECT_TRUE(test::readFile(key).startsWith("-----BEGIN PRIVATE KEY-----"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(key).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    EXPECT_EQ(QByteArray::fromBase64(made.out.trimmed().toLatin1()).size(), 32);

    const QByteArray first = test::readFile(key);
    const Printed again = capture([&](Streams io) { return keygen(key, io); });
    EXPECT_EQ(again.code, kExitFailed);
    EXPECT_EQ(test::readFile(key), first);
}

TEST_F(ReleaseToolTest, SignThenVerifyRoundTripsAndKeepsTheManifestsOtherBytes) {
    makeGoodRelease();
    const QByteArray before = test::readFile(release.path(QStringLiteral("VelmoraCostVersion.ini")));

    const Printed signed_ = signWith(1);
    ASSERT_EQ(signed_.code, kExitOk) << signed_.err.toStdString();

    const QByteArray after = test::readFile(release.path(QStringLiteral("VelmoraCostVersion.ini")));
    EXPECT_TRUE(after.startsWith(before)) << after.toStdString();  // [Release] and FilesHash go at the end
    const IniFile manifest(release.path(QStringLiteral("VelmoraCostVersion.ini")));
    EXPECT_EQ(manifest.readString("FilesHash", "File1", {}).section(u' ', 0, 0),
              QString::number(QFileInfo(release.path(QStringLiteral("Patch2.1.4.zip"))).size()));
    EXPECT_TRUE(QFile::exists(release.path(QStringLiteral("VelmoraCostVersion.ini.sig"))));

    EXPECT_EQ(capture([&](Streams io) { return verify(release.path(), publicKey(1), io); }).code, kExitOk);
    const Printed otherKey = capture([&](Streams io) { return verify(release.path(), publicKey(2), io); });
    EXPECT_EQ(otherKey.code, kExitFailed);
    EXPECT_TRUE(otherKey.err.contains(release::kReleaseWrongKey));

    // Signing again replaces the entries rather than adding a second set.
    ASSERT_EQ(signWith(2).code, kExitOk);
    EXPECT_EQ(test::readFile(release.path(QStringLiteral("VelmoraCostVersion.ini"))).count("File1="), 2);
    EXPECT_EQ(capture([&](Streams io) { return verify(release.path(), publicKey(2), io); }).code, kExitOk);

    test::writeFile(release.path(QStringLiteral("Patch2.1.4.zip")),
                    test::readFile(release.path(QStringLiteral("Patch2.1.4.zip"))) + "x");
    const Printed changed = capture([&](Streams io) { return verify(release.path(), publicKey(2), io); });
    EXPECT_EQ(changed.code, kExitFailed);
    EXPECT_TRUE(changed.err.contains(QStringLiteral("Patch2.1.4.zip"))) << changed.err.toStdString();
}

TEST_F(ReleaseToolTest, ASignedReleaseVerifiesWithAnIndependentImplementation) {
    makeGoodRelease();
    ASSERT_EQ(signWith(1).code, kExitOk);

    QProcess python;
    python.setProcessChannelMode(QProcess::MergedChannels);
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(NORVEX_RELEASE_TESTS_DIR "/verify_with_python.py"), release.path(),
                  publicKey(1)});
    ASSERT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAll().toStdString();

    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(NORVEX_RELEASE_TESTS_DIR "/verify_with_python.py"), release.path(),
                  publicKey(2)});
    ASSERT_TRUE(python.waitForFinished(60000));
    EXPECT_NE(python.exitCode(), 0);
}

// A small release with one defect that `check` must find, and the words of
// its report.
struct DefectRow {
    const char* name;
    std::function<void(ReleaseToolTest&)> make;
    QString reported;
};

void PrintTo(const DefectRow& row, std::ostream* os) {
    *os << row.name;
}

class ReleaseDefectTest : public ReleaseToolTest, public ::testing::WithParamInterface<DefectRow> {};

TEST_P(ReleaseDefectTest, CheckFindsIt) {
    GetParam().make(*this);
    const Printed printed = capture([&](Streams io) { return check(release.path(), CheckOptions{}, io); });
    EXPECT_EQ(printed.code, kExitFailed) << printed.out.toStdString();
    EXPECT_TRUE(printed.err.contains(GetParam().reported)) << printed.err.toStdString();
}

void oneArchive(ReleaseToolTest& t, const test::ArchiveEntries& entries) {
    t.writeManifest("Ver=2.2.0", {"Patch2.2.0.zip"});
    ASSERT_TRUE(t.release.publishArchive(QStringLiteral("Patch2.2.0.zip"), entries));
}

INSTANTIATE_TEST_SUITE_P(
    Releases, ReleaseDefectTest,
    ::testing::Values(
        DefectRow{"ArchiveMissing",
                  [](ReleaseToolTest& fixture) { fixture.writeManifest("Ver=2.2.0", {"Patch2.2.0.zip"}); },
                  QStringLiteral("Patch2.2.0.zip 不存在")},
        DefectRow{"NotAnArchive",
                  [](ReleaseToolTest& fixture) {
                      fixture.writeManifest("Ver=2.2.0", {"Patch2.2.0.zip"});
                      test::writeFile(fixture.release.path(QStringLiteral("Patch2.2.0.zip")),
                                      "<html>404</html>");
                  },
                  QStringLiteral("无法打开压缩文件")},
        DefectRow{"AbsoluteName", [](ReleaseToolTest& fixture) { oneArchive(fixture, {{"/etc/profile", "x"}}); },
                  QStringLiteral("名称是绝对路径")},
        DefectRow{"ClimbingName", [](ReleaseToolTest& fixture) { oneArchive(fixture, {{"Bin/../../x.dll", "x"}}); },
                  QStringLiteral("名称中含有“..”")},
        DefectRow{"RepeatedName",
                  [](ReleaseToolTest& fixture) { oneArchive(fixture, {{"a.txt", "1"}, {"a.txt", "2"}}); },
                  QStringLiteral("重名的条目")},
        DefectRow{"Encrypted",
                  [](ReleaseToolTest& fixture) {
                      fixture.writeManifest("Ver=2.2.0", {"Patch2.2.0.zip"});
                      test::writeFile(fixture.dir.file(QStringLiteral("a.txt")), "secret");
                      QProcess::execute(QStringLiteral("zip"),
                                        {QStringLiteral("-q"), QStringLiteral("-j"), QStringLiteral("-P"),
                                         QStringLiteral("pw"),
                                         fixture.release.path(QStringLiteral("Patch2.2.0.zip")),
                                         fixture.dir.file(QStringLiteral("a.txt"))});
                  },
                  QStringLiteral("条目已加密")},
        DefectRow{"UnsupportedMethod",
                  [](ReleaseToolTest& fixture) {
                      fixture.writeManifest("Ver=2.2.0", {"Patch2.2.0.zip"});
                      QProcess::execute(
                          QStringLiteral("/usr/bin/python3"),
                          {QStringLiteral("-c"),
                           QStringLiteral("import sys, zipfile\n"
                                          "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_LZMA) as z:\n"
                                          "    z.writestr('a.txt', 'lzma')\n"),
                           fixture.release.path(QStringLiteral("Patch2.2.0.zip"))});
                  },
                  QStringLiteral("不支持压缩方法 14")},
        DefectRow{"ListedPathLeavesTheInstallation",
                  [](ReleaseToolTest& fixture) { fixture.writeManifest("Ver=2.2.0", {"..\\Patch2.2.0.zip"}); },
                  QStringLiteral("会落到安装文件夹之外")},
        DefectRow{"EntryInTheWorkFolder",
                  [](ReleaseToolTest& fixture) { oneArchive(fixture, {{".norvex-update/journal", "{}"}}); },
                  QStringLiteral("工作文件夹 .norvex-update")},
        DefectRow{"ListedInTheWorkFolder",
                  [](ReleaseToolTest& fixture) {
                      fixture.writeManifest("Ver=2.2.0", {".norvex-update\\Patch2.2.0.zip"});
                  },
                  QStringLiteral("工作文件夹 .norvex-update")},
        DefectRow{"NoVersion",
                  [](ReleaseToolTest& fixture) {
                      fixture.writeManifest("Build=7", {"Patch2.2.0.zip"});
                      ASSERT_TRUE(fixture.release.publishArchive(QStringLiteral("Patch2.2.0.zip"),
                                                                 {{"a.txt", "a"}}));
                  },
                  release::kReleaseNoVersion}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ReleaseToolTest, CheckFindsTheTrapOfASurprisingOrderAndShowsWhatAnInstallationWouldGet) {
    writeManifest("Ver=1.3.0", {"Patch1.2.10.zip", "Patch1.3.0.zip"});
    ASSERT_TRUE(release.publishArchive(QStringLiteral("Patch1.2.10.zip"), {{"a.txt", "a"}}));
    ASSERT_TRUE(release.publishArchive(QStringLiteral("Patch1.3.0.zip"), {{"b.txt", "b"}}));

    // An installation at 1.2.10 (the version Patch1.2.10.zip brings) would
    // download nothing and record 1.3.0: found without being asked, so
    // sign refuses the release and check fails it.
    const QString trap = QStringLiteral("版本 1.2.10 的安装（装过 Patch1.2.10.zip）升级时不会下载任何升级文件，"
                                        "却会把版本记录为 1.3.0");
    const Printed signing = signWith(1);
    EXPECT_EQ(signing.code, kExitFailed);
    EXPECT_TRUE(signing.err.contains(trap)) << signing.err.toStdString();

    const Printed printed = checkWith(1, {QStringLiteral("Ver1.2.9")});

    EXPECT_EQ(printed.code, kExitFailed) << printed.err.toStdString();
    EXPECT_TRUE(printed.err.contains(trap)) << printed.err.toStdString();
    // "1.3.0" reads as newer than "1.2.10", but the updater orders them the
    // other way round.
    EXPECT_TRUE(printed.err.contains(QStringLiteral("Ver=1.3.0 与 File1=Patch1.2.10.zip")))
        << printed.err.toStdString();
    EXPECT_TRUE(printed.out.contains(QStringLiteral("从版本 Ver1.2.9 升级：")));
    EXPECT_TRUE(printed.out.contains(QStringLiteral("将下载：Patch1.2.10.zip, Patch1.3.0.zip")))
        << printed.out.toStdString();
    EXPECT_TRUE(printed.out.contains(QStringLiteral("将记录的版本：1.3.0")));
}

// The walk-through writes each release's manifest anew, so the archive of the
// version installations were brought to is no longer listed: sign remembers
// what it signed in the folder, and the next release is judged for it.
TEST_F(ReleaseToolTest, ANewManifestIsJudgedForTheVersionSignedBeforeIt) {
    writeManifest("Ver=1.10", {"Patch1.10.zip"});
    ASSERT_TRUE(release.publishArchive(QStringLiteral("Patch1.10.zip"), {{"a.txt", "1.10"}}));
    const Printed first = signWith(1);
    ASSERT_EQ(first.code, kExitOk) << first.err.toStdString();
    ASSERT_EQ(first.code, signWith(1).code);  // re-signed: 1.10 is still what installations are at

    // 2.0 reads as older than 1.10 to the updater: from 1.10 nothing would
    // be downloaded and 2.0 recorded.
    writeManifest("Ver=2.0", {"Patch2.0.zip"});
    ASSERT_TRUE(release.publishArchive(QStringLiteral("Patch2.0.zip"), {{"a.txt", "2.0"}}));
    const QByteArray unsigned_ = manifest();
    const QString trap = QStringLiteral("上次签名发布的版本 1.10 的安装升级时不会下载任何升级文件，却会把版本记录为 2.0");
    const Printed refused = signWith(1);
    EXPECT_EQ(refused.code, kExitFailed);
    EXPECT_TRUE(refused.err.contains(trap)) << refused.err.toStdString();
    EXPECT_EQ(manifest(), unsigned_);
    const Printed checked = checkWith(1);
    EXPECT_EQ(checked.code, kExitFailed);
    EXPECT_TRUE(checked.err.contains(trap)) << checked.err.toStdString();

    // Named so that the updater reads it as newer, the release downloads its
    // archive from 1.10 and is signed; then it is the version judged.
    writeManifest("Ver=1.20", {"Patch1.20.zip"});
    ASSERT_TRUE(release.publishArchive(QStringLiteral("Patch1.20.zip"), {{"a.txt", "1.20"}}));
    const Printed fixed = signWith(1);
    EXPECT_EQ(fixed.code, kExitOk) << fixed.err.toStdString();
    writeManifest("Ver=2.0", {"Patch2.0.zip"});
    EXPECT_TRUE(signWith(1).err.contains(
        QStringLiteral("上次签名发布的版本 1.20 的安装升级时不会下载任何升级文件，却会把版本记录为 2.0")));
    // The history stays with the vendor: the upload names the manifest and
    // its signature, and the first rsync leaves out whatever starts with the
    // manifest's name.
    EXPECT_TRUE(QFileInfo(release.path(QStringLiteral("VelmoraCostVersion.ini.history"))).isFile());
}

// The lines sign adds end like the file's own, and what it replaces keeps
// its place: a manifest kept with LF is not signed with CRLF inside it.
TEST_F(ReleaseToolTest, SignKeepsTheManifestsLineEnds) {
    ASSERT_TRUE(release.publishArchive(QStringLiteral("Patch2.2.0.zip"), {{"a.txt", "a"}}));
    struct Case {
        const char* name;
        QByteArray manifest;
        QByteArray eol;
    };
    const Case cases[] = {
        {"LF", "[VerInfo]\nVer=2.2.0\n\n[FilesList]\nFile1=Patch2.2.0.zip\n", "\n"},
        {"CRLF", "[VerInfo]\r\nVer=2.2.0\r\n\r\n[FilesList]\r\nFile1=Patch2.2.0.zip\r\n", "\r\n"},
        {"LF without a final line end", "[VerInfo]\nVer=2.2.0\n[FilesList]\nFile1=Patch2.2.0.zip", "\n"},
        {"UTF-8 with a byte-order mark, both sections there already",
         "\xEF\xBB\xBF[VerInfo]\nVer=2.2.0\n[Release]\nSerial=4\n[FilesList]\nFile1=Patch2.2.0.zip\n"
         "[FilesHash]\nFile1=1 00\n",
         "\n"},
    };
    const SignOptions at = [] {
        SignOptions options;
        options.tag = kTag;
        options.now = QDateTime(QDate(2026, 12, 14), QTime(9, 15, 30), Qt::UTC);
        return options;
    }();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        release.publishManifest(c.manifest);
        const Printed signed_ = signWith(1, at);
        ASSERT_EQ(signed_.code, kExitOk) << signed_.err.toStdString();

        const QByteArray after = manifest();
        EXPECT_EQ(after.count(c.eol), after.count('\n')) << after.toStdString();
        if (c.eol == "\n") {
            EXPECT_FALSE(after.contains('\r')) << after.toStdString();
        }
        // What comes before the first line sign changes stays byte for byte.
        const qsizetype untouched = c.manifest.contains("Serial=") ? c.manifest.indexOf("Serial=")
                                                                  : c.manifest.indexOf("[FilesList]");
        EXPECT_TRUE(after.startsWith(c.manifest.left(untouched))) << after.toStdString();
        EXPECT_EQ(after.count("[Release]"), 1);
        EXPECT_EQ(after.count("File1="), 2);  // in FilesList and FilesHash, once each
        const IniSnapshot ini = IniSnapshot::parse(after);
        EXPECT_EQ(ini.readString("Release", "Serial", {}), QStringLiteral("20261214091530000"));
        EXPECT_EQ(ini.readString("Release", "SoftWareTag", {}), kTag);
        EXPECT_EQ(ini.readString("FilesHash", "File1", {}).section(u' ', 0, 0),
                  QString::number(QFileInfo(release.path(QStringLiteral("Patch2.2.0.zip"))).size()));
        EXPECT_EQ(capture([&](Streams io) { return verify(release.path(), publicKey(1), io); }).code, kExitOk);
    }
}

// A serial no one has to look up: the signing's time (yyyyMMddhhmmsszzz, UTC),
// or one above the manifest's when that is higher. A new manifest made from
// scratch after releases with small serials (the old default counted from 1)
// still gets one above them all.
TEST_F(ReleaseToolTest, SignTakesTheSerialFromTheClockAndDatesTheExpiryFromNow) {
    makeGoodRelease();
    SignOptions options;
    options.now = QDateTime(QDate(2026, 3, 1), QTime(8, 30, 5), Qt::UTC);
    const auto signedAs = [&](const char* serial, const char* expires) {
        const Printed printed = signWith(1, options);
        ASSERT_EQ(printed.code, kExitOk) << printed.err.toStdString();
        const IniSnapshot ini = IniSnapshot::parse(manifest());
        EXPECT_EQ(ini.readString("Release", "Serial", {}), QLatin1String(serial));
        EXPECT_EQ(ini.readString("Release", "Expires", {}), QLatin1String(expires));
        EXPECT_EQ(ini.readString("Release", "SoftWareTag", {}), kTag);
    };
    signedAs("20260301083005000", "2026-03-31T08:30:05Z");  // the first: the clock, and thirty days
    options.tag = QStringLiteral("");                    // from now on the tag already there
    options.expiresInDays = 7;
    signedAs("20260301083005001", "2026-03-08T08:30:05Z");  // again at the same moment: one more
    options.now = options.now.addDays(7);                // the weekly re-signing
    signedAs("20260308083005000", "2026-03-15T08:30:05Z");
    options.serial = 30000000000000000;
    signedAs("30000000000000000", "2026-03-15T08:30:05Z");
    options.serial.reset();
    signedAs("30000000000000001", "2026-03-15T08:30:05Z");  // above the clock: one more
    options.serial = 30000000000000001;  // the same serial again is accepted by installations
    signedAs("30000000000000001", "2026-03-15T08:30:05Z");

    // A lower one would be refused by every installation that saw it.
    const QMap<QString, QByteArray> before = everyFile();
    options.serial = 5;
    const Printed back = signWith(1, options);
    EXPECT_EQ(back.code, kExitFailed);
    EXPECT_TRUE(back.err.contains(QStringLiteral("--serial 5 小于升级配置文件中原有的 Serial=30000000000000001")))
        << back.err.toStdString();
    EXPECT_EQ(everyFile(), before);

    // The next release, from a manifest written anew after releases signed
    // with small serials: above them, with nothing to look up.
    writeManifest("Ver=2.3.0", {"Patch2.1.4.zip", "Bin\\Patch2.2.0.zip"});
    options.serial.reset();
    options.tag = kTag;
    options.now = QDateTime(QDate(2026, 4, 1), QTime(10, 0, 0), Qt::UTC);
    signedAs("20260401100000000", "2026-04-08T10:00:00Z");
}

// A private key handed to verify or check by mistake is named for what it
// is, and nothing of it is printed.
TEST_F(ReleaseToolTest, APrivateKeyGivenAsThePublicOneIsNeverPrinted) {
    makeGoodRelease();
    ASSERT_EQ(signWith(1).code, kExitOk);
    const QByteArray pem = test::readFile(privateKey(1));
    const QString pemText = QString::fromLatin1(pem);
    const QList<std::pair<const char*, std::function<int(Streams)>>> cases = {
        {"verify, the key file", [&](Streams io) { return verify(release.path(), privateKey(1), io); }},
        {"verify, the key's text", [&](Streams io) { return verify(release.path(), pemText, io); }},
        {"check, the key file",
         [&](Streams io) {
             CheckOptions options;
             options.publicKey = privateKey(1);
             return check(release.path(), options, io);
         }},
    };
    for (const auto& [name, command] : cases) {
        SCOPED_TRACE(name);
        const Printed printed = capture(command);
        EXPECT_EQ(printed.code, kExitFailed);
        EXPECT_TRUE(printed.err.contains(QStringLiteral("私钥"))) << printed.err.toStdString();
        EXPECT_TRUE(printed.err.contains(QStringLiteral("需要的是公钥"))) << printed.err.toStdString();
        EXPECT_FALSE(printed.all().contains(QStringLiteral("-----"))) << printed.all().toStdString();
        for (const QByteArray& line : pem.split('\n')) {
            if (!line.isEmpty() && !line.startsWith("-----")) {
                EXPECT_FALSE(printed.all().contains(QString::fromLatin1(line))) << printed.all().toStdString();
                // nor a piece of it long enough to mean something
                EXPECT_FALSE(printed.all().contains(QString::fromLatin1(line.mid(8, 16))));
            }
        }
    }

    // An empty key file (a failed keygen's redirect) is called so, not "wrong key".
    dir.write(QStringLiteral("empty.pub"), {});
    const Printed empty =
        capture([&](Streams io) { return verify(release.path(), dir.file(QStringLiteral("empty.pub")), io); });
    EXPECT_EQ(empty.code, kExitFailed);
    EXPECT_TRUE(empty.err.contains(QStringLiteral("中没有公钥"))) << empty.err.toStdString();
}

TEST_F(ReleaseToolTest, VerifyNamesLineEndsWhenConvertingThemBackWouldMatch) {
    ASSERT_TRUE(release.publishArchive(QStringLiteral("Patch2.2.0.zip"), {{"a.txt", "a"}}));
    const QByteArray lf = "[VerInfo]\nVer=2.2.0\n[FilesList]\nFile1=Patch2.2.0.zip\n";
    QByteArray crlf = lf;
    crlf.replace("\n", "\r\n");
    struct Case {
        const char* name;
        QByteArray signedText;
        std::function<QByteArray(QByteArray)> change;
        QString said;
    };
    const Case cases[] = {
        {"CRLF turned into LF", crlf, [](QByteArray b) { return b.replace("\r\n", "\n"); },
         QStringLiteral("换行符从 LF 改回 CRLF")},
        {"LF turned into CRLF", lf, [](QByteArray b) { return b.replace("\n", "\r\n"); },
         QStringLiteral("换行符从 CRLF 改回 LF")},
        {"a version edited", lf, [](QByteArray b) { return b.replace("Ver=2.2.0", "Ver=2.2.1"); },
         kReleaseWrongKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        release.publishManifest(c.signedText);
        ASSERT_EQ(signWith(1).code, kExitOk);
        release.publishManifest(c.change(manifest()));

        const Printed verified =
            capture([&](Streams io) { return verify(release.path(), publicKey(1), io); });
        EXPECT_EQ(verified.code, kExitFailed);
        EXPECT_TRUE(verified.err.contains(c.said)) << verified.err.toStdString();
        const Printed checked = checkWith(1);
        EXPECT_EQ(checked.code, kExitFailed);
        EXPECT_TRUE(checked.err.contains(c.said)) << checked.err.toStdString();
        if (c.said == kReleaseWrongKey) {
            EXPECT_FALSE(verified.err.contains(QStringLiteral("换行符")));
        }
    }
}

// keygen writes the private key and the public key file whole, or nothing
// at all: never a file a later step could take for a key.
TEST_F(ReleaseToolTest, KeygenWritesEveryFileOrNone) {
    dir.write(QStringLiteral("taken.pub"), "an older key\n");
    struct Case {
        const char* name;
        QString keyFile;
        QString publicFile;
        QString said;
    };
    const Case cases[] = {
        {"the key's folder is missing", dir.file(QStringLiteral("keys/vendor.pem")),
         dir.file(QStringLiteral("vendor.pub")), QStringLiteral("keys 不存在")},
        {"the public key's folder is missing", dir.file(QStringLiteral("vendor.pem")),
         dir.file(QStringLiteral("pub/vendor.pub")), QStringLiteral("pub 不存在")},
        {"the public key file exists", dir.file(QStringLiteral("vendor.pem")),
         dir.file(QStringLiteral("taken.pub")), QStringLiteral("taken.pub 已经存在")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        const Printed made = capture([&](Streams io) { return keygen(c.keyFile, io, c.publicFile); });
        EXPECT_EQ(made.code, kExitFailed);
        EXPECT_TRUE(made.err.contains(c.said)) << made.err.toStdString();
        EXPECT_TRUE(made.out.isEmpty()) << made.out.toStdString();
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
        EXPECT_EQ(dir.read(QStringLiteral("taken.pub")), "an older key\n");
    }

    const QString key = dir.file(QStringLiteral("vendor.pem"));
    const QString pub = dir.file(QStringLiteral("vendor.pub"));
    const Printed made = capture([&](Streams io) { return keygen(key, io, pub); });
    ASSERT_EQ(made.code, kExitOk) << made.err.toStdString();
    const QByteArray printed = made.out.trimmed().toLatin1();
    EXPECT_EQ(test::readFile(pub), printed + '\n');
    EXPECT_EQ(crypto::SigningKey::fromPem(test::readFile(key)).publicKey().toBase64(), printed);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Hidden | QDir::Files).size(), 3);  // no temporary file left
}

// The program itself: --version, and the options whose values it judges.
TEST_F(ReleaseToolTest, TheCommandLineJudgesSignsOptions) {
    makeGoodRelease();
    const auto run = [](const QStringList& arguments) {
        QProcess process;
        process.start(QStringLiteral(NORVEX_RELEASE_BINARY), arguments);
        EXPECT_TRUE(process.waitForFinished(60000));
        return Printed{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                       QString::fromUtf8(process.readAllStandardError())};
    };
    const Printed version = run({QStringLiteral("--version")});
    EXPECT_EQ(version.code, kExitOk);
    EXPECT_EQ(version.out, QStringLiteral("norvex-release " NORVEX_PROJECT_VERSION "\n"));

    const QStringList signing = {QStringLiteral("sign"), release.path(), QStringLiteral("--key"), privateKey(1)};
    const QMap<QString, QByteArray> before = everyFile();
    struct Case {
        QStringList extra;
        int code;
        QString said;
    };
    const Case cases[] = {
        {{"--tag", "VelmoraCost", "--serial", "0"}, kExitUsage, QStringLiteral("--serial")},
        {{"--tag", "VelmoraCost", "--serial", "012"}, kExitUsage, QStringLiteral("--serial")},
        {{"--tag", "VelmoraCost", "--expires-in", "0"}, kExitUsage, QStringLiteral("--expires-in")},
        {{"--tag", "VelmoraCost", "--expires-in", "soon"}, kExitUsage, QStringLiteral("--expires-in")},
        {{"--tag", ""}, kExitUsage, QStringLiteral("--tag")},
        {{"--tag", "Velmora/Cost"}, kExitFailed, QStringLiteral("--tag")},
        {{}, kExitFailed, QStringLiteral("--tag")},  // no tag in the manifest, none given
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra.join(u' ').toStdString());
        const Printed printed = run(signing + c.extra);
        EXPECT_EQ(printed.code, c.code) << printed.err.toStdString();
        EXPECT_TRUE(printed.err.contains(c.said)) << printed.err.toStdString();
        EXPECT_EQ(everyFile(), before);
    }
    EXPECT_EQ(run(signing + QStringList{"--tag", "VelmoraCost", "--serial", "3", "--expires-in", "90"}).code,
              kExitOk);
    EXPECT_EQ(IniSnapshot::parse(manifest()).readString("Release", "Serial", {}), QStringLiteral("3"));
}

TEST(PersonReadsTest, VersionsAreReadAsNumbers) {
    EXPECT_EQ(compareAsPersonReads(QStringLiteral("1.2.10"), QStringLiteral("1.3.0")), -1);
    EXPECT_EQ(compareAsPersonReads(QStringLiteral("Ver2.1.3"), QStringLiteral("Patch2.1.3.zip")), 0);
    EXPECT_EQ(compareAsPersonReads(QStringLiteral("1.0"), QStringLiteral("1.0.0")), 0);
    EXPECT_EQ(compareAsPersonReads(QStringLiteral("10.0"), QStringLiteral("9.9")), 1);
}

}  // namespace
}  // namespace norvex::release
