// Broken releases as vendors made them: each is reported by check with a
// line of its own, and sign either refuses it, writing nothing, or (where
// signing is the cure) repairs it so that check then passes.

#include "ReleaseFixture.h"
#include "ReleaseTexts.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace norvex::release {
namespace {

struct BrokenRow {
    const char* name;
    std::function<void(ReleaseToolTest&)> make;
    QString checkSays;
    QString signSays;  // empty: signing again repairs it
    QStringList from = {};
    QString tag = kTag;  // what sign is given; empty: none
};

void PrintTo(const BrokenRow& row, std::ostream* os) {
    *os << row.name;
}

// Whether one line of the text holds both.
bool aLineHolds(const QString& text, const QString& label, const QString& words) {
    const QStringList lines = text.split(u'\n');
    return std::any_of(lines.begin(), lines.end(),
                       [&](const QString& line) { return line.startsWith(label) && line.contains(words); });
}

class BrokenReleaseTest : public ReleaseToolTest, public ::testing::WithParamInterface<BrokenRow> {};

TEST_P(BrokenReleaseTest, CheckReportsItAndSignRefusesOrRepairsIt) {
    const BrokenRow& row = GetParam();
    row.make(*this);
    if (HasFatalFailure()) {
        return;
    }
    const Printed checked = checkWith(1, row.from);
    EXPECT_EQ(checked.code, kExitFailed) << checked.out.toStdString();
    EXPECT_TRUE(aLineHolds(checked.err, kReleaseDefect, row.checkSays)) << checked.err.toStdString();

    const QMap<QString, QByteArray> before = everyFile();
    SignOptions options;
    options.fromVersions = row.from;
    options.tag = row.tag.isEmpty() ? QStringLiteral("") : row.tag;
    const Printed signed_ = signWith(1, options);
    if (!row.signSays.isEmpty()) {
        EXPECT_EQ(signed_.code, kExitFailed);
        EXPECT_TRUE(aLineHolds(signed_.err, {}, row.signSays)) << signed_.err.toStdString();
        EXPECT_TRUE(signed_.out.isEmpty()) << signed_.out.toStdString();
        EXPECT_EQ(everyFile(), before);
    } else {
        ASSERT_EQ(signed_.code, kExitOk) << signed_.err.toStdString();
        const Printed again = checkWith(1, row.from);
        EXPECT_EQ(again.code, kExitOk) << again.err.toStdString();
    }
}

void signedGoodRelease(ReleaseToolTest& t) {
    t.makeGoodRelease();
    const Printed signed_ = t.signWith(1);
    ASSERT_EQ(signed_.code, kExitOk) << signed_.err.toStdString();
}

// A good release, signed, and then its manifest edited.
std::function<void(ReleaseToolTest&)> editedAfterSigning(std::function<void(QByteArray&)> edit) {
    return [edit](ReleaseToolTest& t) {
        signedGoodRelease(t);
        QByteArray text = t.manifest();
        edit(text);
        t.release.publishManifest(text);
    };
}

std::function<void(ReleaseToolTest&)> listing(const QByteArray& ver, const QList<QByteArray>& files) {
    return [ver, files](ReleaseToolTest& t) {
        QByteArray text = "[VerInfo]\r\n" + ver + "\r\n[FilesList]\r\n";
        for (qsizetype i = 0; i < files.size(); ++i) {
            text += "File" + QByteArray::number(i + 1) + '=' + files[i] + "\r\n";
        }
        t.release.publishManifest(text);
        for (const QByteArray& file : files) {
            if (file.startsWith("Patch")) {
                ASSERT_TRUE(t.release.publishArchive(QString::fromLatin1(file), {{"a.txt", file}}));
            }
        }
    };
}

void replaceIn(QByteArray& text, const char* pattern, const QByteArray& by) {
    const QRegularExpressionMatch found = QRegularExpression(QString::fromLatin1(pattern)).match(
        QString::fromLatin1(text));
    ASSERT_TRUE(found.hasMatch()) << pattern;
    text.replace(found.capturedStart(), found.capturedLength(), by);
}

// A release whose one archive holds entries.
std::function<void(ReleaseToolTest&)> archiveHolding(const test::ArchiveEntries& entries) {
    return [entries](ReleaseToolTest& t) {
        t.writeManifest("Ver=2.2.0", {"Patch2.2.0.zip"});
        ASSERT_TRUE(t.release.publishArchive(QStringLiteral("Patch2.2.0.zip"), entries));
    };
}

// What check and sign both say of an entry of that archive: the archive,
// the entry and why.
BrokenRow entryRefused(const char* name, const test::ArchiveEntries& entries, const QString& entry,
                       const QString& reason) {
    const QString says = QStringLiteral("Patch2.2.0.zip 中的 %1：%2").arg(entry, reason);
    return BrokenRow{name, archiveHolding(entries), says, says};
}

void copyTestKeyTo(const QString& path, const QByteArray& before = {}) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    test::writeFile(path, before + test::readFile(privateKey(1)));
}

INSTANTIATE_TEST_SUITE_P(
    Releases, BrokenReleaseTest,
    ::testing::Values(
        BrokenRow{"NoVersion", listing("Build=7", {"Patch2.2.0.zip"}), kReleaseNoVersion, kReleaseNoVersion},
        BrokenRow{"EmptyVersion", listing("Ver=", {"Patch2.2.0.zip"}), kReleaseNoVersion, kReleaseNoVersion},
        BrokenRow{"ListedNameClimbsOutToTheKey",
                  [](ReleaseToolTest& fixture) {
                      copyTestKeyTo(fixture.release.www().file(QStringLiteral("keys/vendor.pem")));
                      listing("Ver=2.2.0", {"Patch2.2.0.zip", "..\\..\\keys\\vendor.pem"})(fixture);
                  },
                  QStringLiteral("..\\..\\keys\\vendor.pem 的路径会落到安装文件夹之外"),
                  QStringLiteral("..\\..\\keys\\vendor.pem 的路径会落到安装文件夹之外")},
        BrokenRow{"ListedNameIsAbsolute", listing("Ver=2.2.0", {"Patch2.2.0.zip", "/etc/hostname"}),
                  QStringLiteral("/etc/hostname 的路径会落到安装文件夹之外"),
                  QStringLiteral("/etc/hostname 的路径会落到安装文件夹之外")},
        BrokenRow{"ListedNameHasADrive", listing("Ver=2.2.0", {"Patch2.2.0.zip", "C:\\Patch2.2.0.zip"}),
                  QStringLiteral("C:\\Patch2.2.0.zip 的路径会落到安装文件夹之外"),
                  QStringLiteral("C:\\Patch2.2.0.zip 的路径会落到安装文件夹之外")},
        BrokenRow{"DuplicatedKey",
                  [](ReleaseToolTest& fixture) {
                      listing("Ver=2.2.0", {"Patch2.1.4.zip", "Patch2.2.0.zip"})(fixture);
                      QByteArray text = fixture.manifest();
                      text.replace("File2=", "File1=");
                      fixture.release.publishManifest(text);
                  },
                  QStringLiteral("FilesList 中的键 File1 出现了不止一次"),
                  QStringLiteral("FilesList 中的键 File1 出现了不止一次")},
        BrokenRow{"PrivateKeyInsideTheFolder",
                  [](ReleaseToolTest& fixture) {
                      fixture.makeGoodRelease();
                      copyTestKeyTo(fixture.release.path(QStringLiteral("Bin/notes.txt")), "the key, for now:\n");
                  },
                  QStringLiteral("Bin/notes.txt 中有私钥（PEM 格式）"),
                  QStringLiteral("Bin/notes.txt 中有私钥（PEM 格式）")},
        BrokenRow{"ArchiveListedWithoutItsHash",
                  [](ReleaseToolTest& fixture) {
                      editedAfterSigning([](QByteArray& text) {
                          text.replace("File2=Bin\\Patch2.2.0.zip\r\n",
                                       "File2=Bin\\Patch2.2.0.zip\r\nFile3=Patch2.2.1.zip\r\n");
                      })(fixture);
                      ASSERT_TRUE(fixture.release.publishArchive(QStringLiteral("Patch2.2.1.zip"), {{"c.txt", "c"}}));
                  },
                  QStringLiteral("Patch2.2.1.zip 在 FilesHash 中没有校验信息"), {}},
        BrokenRow{"ArchiveRebuiltAfterSigning",
                  [](ReleaseToolTest& fixture) {
                      signedGoodRelease(fixture);
                      ASSERT_TRUE(fixture.release.publishArchive(QStringLiteral("Patch2.1.4.zip"),
                                                           {{"a.txt", "a, fixed"}}));
                  },
                  QStringLiteral("Patch2.1.4.zip 的大小或 SHA-256 与 FilesHash 不符"), {}},
        BrokenRow{"ManifestEditedAfterSigning",
                  editedAfterSigning([](QByteArray& text) { text.replace("Ver=2.2.0", "Ver=2.2.1"); }),
                  kReleaseWrongKey, {}},
        BrokenRow{"RecordsANewVersionWhileDownloadingNothing",
                  listing("Ver=2.0", {"Patch1.9.zip", "Patch2.0.zip"}),
                  QStringLiteral("从版本 1.10 升级时不会下载任何升级文件，却会把版本记录为 2.0"),
                  QStringLiteral("从版本 1.10 升级时不会下载任何升级文件，却会把版本记录为 2.0"),
                  {QStringLiteral("1.9"), QStringLiteral("1.10")}},
        // The same trap without --from: an installation that took
        // Patch1.10.zip, listed in the release itself.
        BrokenRow{"RecordsANewVersionWhileDownloadingNothingAfterAListedArchive",
                  listing("Ver=2.0", {"Patch1.9.zip", "Patch1.10.zip", "Patch2.0.zip"}),
                  QStringLiteral("版本 1.10 的安装（装过 Patch1.10.zip）升级时不会下载任何升级文件，却会把版本记录为 2.0"),
                  QStringLiteral("版本 1.10 的安装（装过 Patch1.10.zip）升级时不会下载任何升级文件，却会把版本记录为 2.0")},
        BrokenRow{"NoReleaseSection",
                  editedAfterSigning([](QByteArray& text) {
                      text.remove(text.indexOf("[Release]"), text.indexOf("[FilesHash]") - text.indexOf("[Release]"));
                  }),
                  kReleaseNoReleaseSection, {}},
        BrokenRow{"SerialMissing", editedAfterSigning([](QByteArray& text) { replaceIn(text, "Serial=[0-9]+\r\n", {}); }),
                  QStringLiteral("[Release] 中没有 Serial"), {}},
        BrokenRow{"SerialMalformed",
                  editedAfterSigning([](QByteArray& text) { replaceIn(text, "Serial=[0-9]+", "Serial=007"); }),
                  QStringLiteral("[Release] 中 Serial=007 的格式不正确"),
                  QStringLiteral("原有的 Serial=007 无法加一：请用 --serial"), {}, {}},
        BrokenRow{"ExpiresMalformed",
                  editedAfterSigning([](QByteArray& text) {
                      replaceIn(text, "Expires=[^\r]*", "Expires=2026-02-30T00:00:00Z");
                  }),
                  QStringLiteral("[Release] 中 Expires=2026-02-30T00:00:00Z 的格式不正确"), {}},
        BrokenRow{"TagMissing",
                  editedAfterSigning([](QByteArray& text) { replaceIn(text, "SoftWareTag=[^\r]*\r\n", {}); }),
                  QStringLiteral("[Release] 中没有 SoftWareTag"), QStringLiteral("请用 --tag"), {}, {}},
        BrokenRow{"Expired",
                  [](ReleaseToolTest& fixture) {
                      fixture.makeGoodRelease();
                      SignOptions options;
                      options.now = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
                      ASSERT_EQ(fixture.signWith(1, options).code, kExitOk);
                  },
                  QStringLiteral("[Release] Expires=2020-01-31T00:00:00Z 已经过去"), {}},
        // The customers run Windows, whatever system the release is made on.
        entryRefused("EntryNamedAfterADevice", {{"Bin\\nul.dll", "x"}}, QStringLiteral("Bin\\nul.dll"),
                     QStringLiteral("名称中的“nul.dll”在 Windows 上不能用作")),
        entryRefused("EntryWithAStream", {{"a.txt:stream", "x"}}, QStringLiteral("a.txt:stream"),
                     QStringLiteral("名称中的“a.txt:stream”在 Windows 上不能用作")),
        entryRefused("EntryEndingInADot", {{"Bin/trailing.", "x"}}, QStringLiteral("Bin/trailing."),
                     QStringLiteral("名称中的“trailing.”在 Windows 上不能用作")),
        entryRefused("EntryEndingInASpace", {{"trailing ", "x"}}, QStringLiteral("trailing "),
                     QStringLiteral("名称中的“trailing ”在 Windows 上不能用作")),
        entryRefused("EntryInTheWorkFolderUnderItsShortName", {{"NORVEX~1\\journal", "{}"}},
                     QStringLiteral("NORVEX~1\\journal"),
                     QStringLiteral("名称位于升级程序自己的工作文件夹 .norvex-update 中")),
        BrokenRow{"EntriesThatAreOneFileOnWindows",
                  archiveHolding({{"file.txt", "1"}, {QStringLiteral("f\u0131le.txt"), "2"}}),
                  QStringLiteral("Patch2.2.0.zip：压缩文件已损坏（有重名的条目 f\u0131le.txt）"),
                  QStringLiteral("Patch2.2.0.zip：压缩文件已损坏（有重名的条目 f\u0131le.txt）")}),
    [](const auto& row) { return std::string(row.param.name); });

// A release about to expire passes, with a notice to sign it again.
TEST_F(ReleaseToolTest, CheckGivesNoticeOfAReleaseAboutToExpire) {
    makeGoodRelease();
    SignOptions options;
    options.expiresInDays = 6;
    ASSERT_EQ(signWith(1, options).code, kExitOk);
    const Printed checked = checkWith(1);
    EXPECT_EQ(checked.code, kExitOk) << checked.err.toStdString();
    EXPECT_TRUE(aLineHolds(checked.err, kReleaseNotice, QStringLiteral("在 7 天之内就到期")))
        << checked.err.toStdString();
    EXPECT_TRUE(aLineHolds(checked.err, kReleaseNotice, QStringLiteral("Bin\\Patch2.2.0.zip 在子文件夹 Bin 中")))
        << checked.err.toStdString();
}

// Recording a version without downloading is an error only when that
// version reads as newer: an installation already at it is up to date, and
// one above it meets a retraction.
TEST_F(ReleaseToolTest, RecordingWithoutDownloadingIsFineWhenNothingNewerIsClaimed) {
    writeManifest("Ver=2.1.4", {"Patch2.1.4.zip"});
    ASSERT_TRUE(release.publishArchive(QStringLiteral("Patch2.1.4.zip"), {{"a.txt", "a"}}));
    const QStringList from = {QStringLiteral("2.1.4"), QStringLiteral("2.2.0"), QStringLiteral("2.1.3")};
    SignOptions options;
    options.fromVersions = from;
    ASSERT_EQ(signWith(1, options).code, kExitOk);

    const Printed checked = checkWith(1, from);
    EXPECT_EQ(checked.code, kExitOk) << checked.err.toStdString();
    EXPECT_TRUE(checked.out.contains(QStringLiteral("从版本 2.2.0 升级：\n  将下载：（无）\n  将记录的版本：2.1.4")))
        << checked.out.toStdString();
    EXPECT_TRUE(checked.out.contains(QStringLiteral("从版本 2.1.3 升级：\n  将下载：Patch2.1.4.zip")))
        << checked.out.toStdString();
}

}  // namespace
}  // namespace norvex::release
