// norvex-release's subcommands on small releases in temporary folders.

#include "ReleaseTool.h"

#include "ReleaseTexts.h"
#include "support/Release.h"
#include "support/TestSupport.h"
#include "version/IniFile.h"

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

const QString kKeys = QStringLiteral(NORVEX_RELEASE_KEYS_DIR);

QString publicKey(int n) {
    return QString::fromLatin1(test::readFile(kKeys + QStringLiteral("/test-key-%1.pub").arg(n)).trimmed());
}

QString privateKey(int n) {
    return kKeys + QStringLiteral("/test-key-%1.pem").arg(n);
}

// What a subcommand printed, and its exit code.
struct Printed {
    int code = -1;
    QString out;
    QString err;
};

Printed capture(const std::function<int(Streams)>& command) {
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    Printed printed;
    printed.code = command({out, err});
    const auto readBack = [](FILE* f) {
        std::fflush(f);
        std::rewind(f);
        QByteArray bytes;
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
            bytes.append(buffer, static_cast<qsizetype>(n));
        }
        std::fclose(f);
        return QString::fromUtf8(bytes);
    };
    printed.out = readBack(out);
    printed.err = readBack(err);
    return printed;
}

class ReleaseToolTest : public ::testing::Test {
public:
    void writeManifest(const QByteArray& ver, std::initializer_list<const char*> files) {
        QByteArray text = "; built by the nightly job\r\n[VerInfo]\r\n" + ver + "\r\n\r\n[FilesList]\r\n";
        int n = 0;
        for (const char* f : files) {
            text += "File" + QByteArray::number(++n) + "=" + f + "\r\n";
        }
        release.publishManifest(text);
    }

protected:
    void makeGoodRelease() {
        writeManifest("Ver=2.2.0", {"Patch2.1.4.zip", "Bin\\Patch2.2.0.zip"});
        ASSERT_TRUE(release.publishArchive(QStringLiteral("Patch2.1.4.zip"), {{"a.txt", "a"}}));
        ASSERT_TRUE(release.publishArchive(QStringLiteral("Bin/Patch2.2.0.zip"),
                                           {{"Bin/b.dll", QByteArray(70000, 'b')}}));
    }

public:
    test::Release release;
    test::TempFolder dir;  // anything else a test makes
};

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

    const Printed signed_ = capture([&](Streams io) { return sign(release.path(), privateKey(1), io); });
    ASSERT_EQ(signed_.code, kExitOk) << signed_.err.toStdString();

    const QByteArray after = test::readFile(release.path(QStringLiteral("VelmoraCostVersion.ini")));
    EXPECT_TRUE(after.startsWith(before)) << after.toStdString();  // FilesHash is added at the end
    const IniFile manifest(release.path(QStringLiteral("VelmoraCostVersion.ini")));
    EXPECT_EQ(manifest.readString("FilesHash", "File1", {}).section(u' ', 0, 0),
              QString::number(QFileInfo(release.path(QStringLiteral("Patch2.1.4.zip"))).size()));
    EXPECT_TRUE(QFile::exists(release.path(QStringLiteral("VelmoraCostVersion.ini.sig"))));

    EXPECT_EQ(capture([&](Streams io) { return verify(release.path(), publicKey(1), io); }).code, kExitOk);
    const Printed otherKey = capture([&](Streams io) { return verify(release.path(), publicKey(2), io); });
    EXPECT_EQ(otherKey.code, kExitFailed);
    EXPECT_TRUE(otherKey.err.contains(release::kReleaseWrongKey));

    // Signing again replaces the entries rather than adding a second set.
    ASSERT_EQ(capture([&](Streams io) { return sign(release.path(), privateKey(2), io); }).code, kExitOk);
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
    ASSERT_EQ(capture([&](Streams io) { return sign(release.path(), privateKey(1), io); }).code, kExitOk);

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
    const Printed printed = capture([&](Streams io) { return check(release.path(), {}, io); });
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

TEST_F(ReleaseToolTest, CheckWarnsOfSurprisingOrderAndShowsWhatAnInstallationWouldGet) {
    writeManifest("Ver=1.3.0", {"Patch1.2.10.zip", "Patch1.3.0.zip"});
    ASSERT_TRUE(release.publishArchive(QStringLiteral("Patch1.2.10.zip"), {{"a.txt", "a"}}));
    ASSERT_TRUE(release.publishArchive(QStringLiteral("Patch1.3.0.zip"), {{"b.txt", "b"}}));

    const Printed printed =
        capture([&](Streams io) { return check(release.path(), {QStringLiteral("Ver1.2.9")}, io); });

    EXPECT_EQ(printed.code, kExitOk) << printed.err.toStdString();
    // "1.3.0" reads as newer than "1.2.10", but the updater orders them the
    // other way round.
    EXPECT_TRUE(printed.err.contains(QStringLiteral("Ver=1.3.0 与 File1=Patch1.2.10.zip")))
        << printed.err.toStdString();
    EXPECT_TRUE(printed.out.contains(QStringLiteral("从版本 Ver1.2.9 升级：")));
    EXPECT_TRUE(printed.out.contains(QStringLiteral("将下载：Patch1.2.10.zip, Patch1.3.0.zip")))
        << printed.out.toStdString();
    EXPECT_TRUE(printed.out.contains(QStringLiteral("将记录的版本：1.3.0")));
}

TEST(PersonReadsTest, VersionsAreReadAsNumbers) {
    EXPECT_EQ(compareAsPersonReads(QStringLiteral("1.2.10"), QStringLiteral("1.3.0")), -1);
    EXPECT_EQ(compareAsPersonReads(QStringLiteral("Ver2.1.3"), QStringLiteral("Patch2.1.3.zip")), 0);
    EXPECT_EQ(compareAsPersonReads(QStringLiteral("1.0"), QStringLiteral("1.0.0")), 0);
    EXPECT_EQ(compareAsPersonReads(QStringLiteral("10.0"), QStringLiteral("9.9")), 1);
}

}  // namespace
}  // namespace norvex::release
