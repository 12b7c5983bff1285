// Broken releases as vendors made them: each is reported by check with a
// line of its own, and sign either refuses it, writing nothing, or (where
// signing is the cure) repairs it so that check then passes.

#include "DeltaFixture.h"
#include "ManifestText.h"
#include "ReleaseFixture.h"
#include "ReleaseTexts.h"
#include "platform/crypto/Crypto.h"
#include "platform/delta/Patch.h"
#include "platform/files/PathRules.h"
#include "version/VersionFiles.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace norvex::release {
namespace {

// One row is one broken release and what the tools must say of it. The rows are aggregates filled
// by position, so a new field belongs at the end with a default, or the rows that stop early would
// shift their values.
struct BrokenRow {
    const char* name;
    std::function<void(ReleaseToolTest&)> make;
    // Sought as a part of a line that starts with kReleaseDefect, so other defects may be reported
    // beside it. It may hold "<dir>", which the test fills in.
    QString checkSays;
    QString signSays;  // empty: signing again repairs it
    // Given to check and to sign alike, since sign refuses on these versions too: the row with 1.9
    // and 1.10 expects the same words about 1.10 from both.
    QStringList from = {};
    QString tag = kTag;  // what sign is given; empty: none
    // The folder of the test's dir that check and sign are given as the
    // installation the deltas' patches go on; none when null.
    const char* base = nullptr;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the raw bytes of the row.
void PrintTo(const BrokenRow& row, std::ostream* os) {
    *os << row.name;
}

// Whether one line of the text holds both.
bool aLineHolds(const QString& text, const QString& label, const QString& words) {
    const QStringList lines = text.split(u'\n');
    // An empty label is a prefix of every line that has text, so with {} the words alone decide. A
    // label on one line and the words on the next do not count.
    return std::any_of(lines.begin(), lines.end(),
                       [&](const QString& line) { return line.startsWith(label) && line.contains(words); });
}

class BrokenReleaseTest : public ReleaseToolTest, public ::testing::WithParamInterface<BrokenRow> {};

// Order matters here: check sees the release as the row left it, then a picture of the files is
// taken, then sign runs on the same release.
TEST_P(BrokenReleaseTest, CheckReportsItAndSignRefusesOrRepairsIt) {
    const BrokenRow& row = GetParam();
    row.make(*this);
    // A failed ASSERT inside make returns from that function only. Without this test the body
    // would go on with a half-made release and report misleading failures.
    if (HasFatalFailure()) {
        return;
    }
    // The base is given as a bare folder name because the test's folder does not exist yet when
    // the rows are built. A row without one passes a null string.
    const QString base = row.base == nullptr ? QString() : dir.file(QString::fromUtf8(row.base));
    // "<dir>" stands for the test's own folder.
    const auto filled = [&](QString text) { return text.replace(QStringLiteral("<dir>"), shownPath(dir.path())); };
    // Check gets the same from versions and base as sign gets below, so both judge the release
    // under the same conditions.
    const Printed checked = checkWith(1, row.from, base);
    EXPECT_EQ(checked.code, kExitFailed) << checked.out.toStdString();
    EXPECT_TRUE(aLineHolds(checked.err, kReleaseDefect, filled(row.checkSays))) << checked.err.toStdString();

    // Taken after check has run, so that the comparison below shows what sign alone changed.
    const QMap<QString, QByteArray> before = everyFile();
    SignOptions options;
    options.fromVersions = row.from;
    options.baseTree = base;
    // A row's {} is a null QString; this turns it into an empty one that is not null, so a row can
    // have sign run with a tag that is given but empty.
    options.tag = row.tag.isEmpty() ? QStringLiteral("") : row.tag;
    const Printed signed_ = signWith(1, options);
    // A refusal must leave all three traces: the failure code, a line on the error stream with
    // nothing on the output, and the same files with the same contents as before.
    if (!row.signSays.isEmpty()) {
        EXPECT_EQ(signed_.code, kExitFailed);
        EXPECT_TRUE(aLineHolds(signed_.err, {}, filled(row.signSays))) << signed_.err.toStdString();
        EXPECT_TRUE(signed_.out.isEmpty()) << signed_.out.toStdString();
        EXPECT_EQ(everyFile(), before);
    } else {
        // Fatal, because a second check of a release that sign did not finish would say nothing
        // about the repair.
        ASSERT_EQ(signed_.code, kExitOk) << signed_.err.toStdString();
        const Printed again = checkWith(1, row.from, base);
        EXPECT_EQ(again.code, kExitOk) << again.err.toStdString();
    }
}

void signedGoodRelease(ReleaseToolTest& t) {
    t.makeGoodRelease();
    // Signing has to succeed here, or a later edit would break a release that was never whole and
    // the row would pass or fail for another reason.
    const Printed signed_ = t.signWith(1);
    ASSERT_EQ(signed_.code, kExitOk) << signed_.err.toStdString();
}

// A good release, signed, and then its manifest edited.
std::function<void(ReleaseToolTest&)> editedAfterSigning(std::function<void(QByteArray&)> edit) {
    // The edit is captured by value, since the row keeps the function long after this call returns
    // and runs it in the test. Nothing is signed again, so the signature complaint may stand
    // beside the line the row looks for.
    return [edit](ReleaseToolTest& t) {
        signedGoodRelease(t);
        QByteArray text = t.manifest();
        edit(text);
        t.release.publishManifest(text);
    };
}

// Writes an unsigned manifest around ver, which is a whole line, so that a row can give "Build=7"
// or a bare "Ver=" in place of a proper version.
std::function<void(ReleaseToolTest&)> listing(const QByteArray& ver, const QList<QByteArray>& files) {
    return [ver, files](ReleaseToolTest& t) {
        QByteArray text = "[VerInfo]\r\n" + ver + "\r\n[FilesList]\r\n";
        // Keys count from 1: two files give File1 and File2.
        for (qsizetype i = 0; i < files.size(); ++i) {
            text += "File" + QByteArray::number(i + 1) + '=' + files[i] + "\r\n";
        }
        t.release.publishManifest(text);
        for (const QByteArray& file : files) {
            // Archives are made for plain names alone. "..\\..\\keys\\vendor.pem", "/etc/hostname"
            // and "C:\\Patch2.2.0.zip" do not begin with "Patch", so they are listed and nothing
            // is written for them.
            if (file.startsWith("Patch")) {
                // The archive's own name is its content, so no two archives of one list hold the
                // same data.
                ASSERT_TRUE(t.release.publishArchive(QString::fromLatin1(file), {{"a.txt", file}}));
            }
        }
    };
}

void replaceIn(QByteArray& text, const char* pattern, const QByteArray& by) {
    // Latin-1 turns each byte into one character, so the offsets found in the QString are also
    // valid in the QByteArray. With UTF-8, a single Chinese character before the match would shift
    // them by two.
    const QRegularExpressionMatch found = QRegularExpression(QString::fromLatin1(pattern)).match(
        QString::fromLatin1(text));
    // A pattern that finds nothing must fail loudly; otherwise the manifest would stay whole and
    // the row would seem to show that check misses the defect.
    ASSERT_TRUE(found.hasMatch()) << pattern;
    text.replace(found.capturedStart(), found.capturedLength(), by);
}

// A release whose one archive holds entries.
std::function<void(ReleaseToolTest&)> archiveHolding(const test::ArchiveEntries& entries) {
    // The manifest lists this one archive and carries no signature. Sign must still refuse, which
    // shows that it looks at the entries' names before it writes.
    return [entries](ReleaseToolTest& t) {
        t.writeManifest("Ver=2.2.0", {"Patch2.2.0.zip"});
        ASSERT_TRUE(t.release.publishArchive(QStringLiteral("Patch2.2.0.zip"), entries));
    };
}

// What check and sign both say of an entry of that archive: the archive,
// the entry and why.
BrokenRow entryRefused(const char* name, const test::ArchiveEntries& entries, const QString& entry,
                       const QString& reason) {
    // The two-argument arg fills both places in one pass, so a percent sign within an entry's name
    // could not be taken for a place to fill.
    const QString says = QStringLiteral("Patch2.2.0.zip 中的 %1：%2").arg(entry, reason);
    return BrokenRow{name, archiveHolding(entries), says, says};
}

// The release whose Bin\Patch2.2.0.zip has a delta, made and signed.
void signedDeltaRelease(ReleaseToolTest& t) {
    // The delta must exist before signing, because it is sign that records its size and digest in
    // FilesDelta under File2. The fatal-failure test in between is needed since an ASSERT in
    // makeDeltaRelease does not leave this function.
    makeDeltaRelease(t);
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    const Printed made = makeDelta(t);
    ASSERT_EQ(made.code, kExitOk) << made.err.toStdString();
    const Printed signed_ = t.signWith(1);
    ASSERT_EQ(signed_.code, kExitOk) << signed_.err.toStdString();
}

// That release with its delta changed after signing, and recorded as sign
// would record it (so that only the delta's own rules fail).
std::function<void(ReleaseToolTest&)> deltaChanged(std::function<void(ReleaseToolTest&)> change) {
    return [change](ReleaseToolTest& t) {
        signedDeltaRelease(t);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        change(t);
        // Has to come after the change: the digest is taken from the file as it then lies on disk.
        // Recorded earlier, it would bring up kReleaseDeltaDiffers, which sign cures, in place of
        // a defect that sign refuses.
        recordDelta(t);
    };
}

// The edit gets the entries without the index and the index already parsed, so a row can change
// one and leave the other as it was. That disagreement is what most of these rows are about.
std::function<void(ReleaseToolTest&)> deltaRewritten(
    std::function<void(std::vector<ZipItem>&, delta::DeltaIndex&)> edit) {
    return deltaChanged([edit](ReleaseToolTest& t) { rewriteDelta(t, edit); });
}

// Returns a reference into index.patches, which stays valid until that vector grows or shrinks.
delta::PatchedEntry& patchOf(delta::DeltaIndex& index, const QString& name) {
    const auto found = std::find_if(index.patches.begin(), index.patches.end(),
                                    [&](const delta::PatchedEntry& p) { return p.name == name; });
    EXPECT_NE(found, index.patches.end()) << name.toStdString();
    // A function that returns a value cannot use ASSERT, so a missing name is noted by EXPECT and
    // the caller gets this spare entry to write to instead of the end iterator.
    static delta::PatchedEntry none;
    return found == index.patches.end() ? none : *found;
}

// The signed delta release, and then its manifest's FilesDelta edited.
std::function<void(ReleaseToolTest&)> deltaEntryEdited(std::function<void(ManifestText&)> edit) {
    // The reverse of deltaChanged: the delta archive stays good and only its record is spoiled.
    // That is why sign can mend these rows by writing the record afresh.
    return [edit](ReleaseToolTest& t) {
        signedDeltaRelease(t);
        ManifestText text(t.manifest());
        edit(text);
        t.release.publishManifest(text.bytes());
    };
}

// Spelled with a backslash as in the manifest, since messages quote the listed name; the paths on
// disk in DeltaFixture.cpp use a forward slash.
const QString kDeltaName = QStringLiteral("Bin\\Patch2.2.0.delta.zip");
const QString kFullName = QStringLiteral("Bin\\Patch2.2.0.zip");

// A file of the test's own folder as a message names it.
QString inTestDir(const char* path) {
    // The path must start with a slash. "/installed/Bin/core.dll" becomes "<dir>" and that path,
    // and the test puts in the real folder, which is not known while the rows are being built.
    return QStringLiteral("<dir>") + shownPath(QString::fromUtf8(path));
}

// What check and sign both say of a delta that is no delta of its archive.
BrokenRow deltaRefused(const char* name, std::function<void(ReleaseToolTest&)> make, const QString& says,
                       const char* base = nullptr) {
    // The empty from list and the tag are spelled out because base comes after them. With base
    // left null, check and sign are given no installation to apply patches to.
    return BrokenRow{name, std::move(make), says, says, {}, kTag, base};
}

// The folder is made first because the target may lie in one that nothing else creates. Text given
// in before moves the key away from the start of the file.
void copyTestKeyTo(const QString& path, const QByteArray& before = {}) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    test::writeFile(path, before + test::readFile(privateKey(1)));
}

// Building the rows makes no release: each holds a function that runs inside its own test. The
// last argument turns the row's name into part of the test's name, so names must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Releases, BrokenReleaseTest,
    ::testing::Values(
        BrokenRow{"NoVersion", listing("Build=7", {"Patch2.2.0.zip"}), kReleaseNoVersion, kReleaseNoVersion},
        BrokenRow{"EmptyVersion", listing("Ver=", {"Patch2.2.0.zip"}), kReleaseNoVersion, kReleaseNoVersion},
        BrokenRow{"ListedNameClimbsOutToTheKey",
                  [](ReleaseToolTest& fixture) {
                      // A real key is put there first, so that the row does not lean on the listed
                      // file being absent. The complaint expected is about the path itself.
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
                      // listing gives every file a number of its own, so the clash is made
                      // afterwards: File1 now stands before both Patch2.1.4.zip and
                      // Patch2.2.0.zip.
                      text.replace("File2=", "File1=");
                      fixture.release.publishManifest(text);
                  },
                  QStringLiteral("FilesList 中的键 File1 出现了不止一次"),
                  QStringLiteral("FilesList 中的键 File1 出现了不止一次")},
        BrokenRow{"PrivateKeyInsideTheFolder",
                  [](ReleaseToolTest& fixture) {
                      fixture.makeGoodRelease();
                      // A harmless name and a line of prose before the key: neither the file's
                      // extension nor its first bytes give it away, so the contents have to be
                      // searched.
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
                      // The archive is published too, so that File3 names a file that exists and
                      // what it lacks is its record in FilesHash. Signing again adds the record.
                      ASSERT_TRUE(fixture.release.publishArchive(QStringLiteral("Patch2.2.1.zip"), {{"c.txt", "c"}}));
                  },
                  QStringLiteral("Patch2.2.1.zip 在 FilesHash 中没有校验信息"), {}},
        BrokenRow{"ArchiveRebuiltAfterSigning",
                  [](ReleaseToolTest& fixture) {
                      signedGoodRelease(fixture);
                      // The same name with other contents, while the manifest keeps the size and
                      // digest of the earlier archive.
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
                      // Cuts from the section's header up to the byte before [FilesHash]. This
                      // depends on sign writing [Release] ahead of [FilesHash]; the other way
                      // round the length would be negative.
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
                      // The pattern stops before the carriage return, so the line ending survives.
                      // The new value has the right shape but names a day February never has, so a
                      // check of the digits alone would let it through.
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
                      // Only signing is set back in time; check is given no such option. The
                      // expiry in the expected line lies thirty days after this moment, which is
                      // the term sign uses when none is given.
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
        // Deltas that sign mends, by writing their entries anew.
        BrokenRow{"DeltaEntryMalformed",
                  deltaEntryEdited([](ManifestText& text) {
                      // The record stops after the size. The rows below show the full form: name,
                      // size and 64 hexadecimal digits.
                      text.set(verfile::kFilesDeltaSection, QStringLiteral("File2"), kDeltaName + QStringLiteral(" 12"));
                  }),
                  format(kReleaseDeltaMalformed, {kFullName}), {}},
        BrokenRow{"DeltaEntryForAKeyTheListLacks",
                  deltaEntryEdited([](ManifestText& text) {
                      // Well formed in itself, so that the key is what is wrong: the list has
                      // File1 and File2 and no File7.
                      text.set(verfile::kFilesDeltaSection, QStringLiteral("File7"),
                               kDeltaName + QStringLiteral(" 12 ") + QString(64, u'0'));
                  }),
                  format(kReleaseDeltaKeyNotListed, {QStringLiteral("File7")}), {}},
        BrokenRow{"DeltaEntryLeavesTheFolder",
                  deltaEntryEdited([](ManifestText& text) {
                      // Again a complete record under a key that is listed, leaving the climbing
                      // name as the defect.
                      text.set(verfile::kFilesDeltaSection, QStringLiteral("File2"),
                               QStringLiteral("..\\..\\Patch2.2.0.delta.zip 12 ") + QString(64, u'0'));
                  }),
                  format(kReleaseDeltaOutside, {QStringLiteral("..\\..\\Patch2.2.0.delta.zip")}), {}},
        BrokenRow{"DeltaRemovedAfterSigning",
                  [](ReleaseToolTest& fixture) {
                      signedDeltaRelease(fixture);
                      // The record stays in the manifest and now names a file that is not there.
                      // Signing anew passes, as the full archive alone is a whole release.
                      ASSERT_TRUE(QFile::remove(deltaOf(fixture)));
                  },
                  QStringLiteral("升级文件 %1 的差分文件 %2 不存在").arg(kFullName, kDeltaName), {}},
        BrokenRow{"DeltaMadeAgainAfterSigning",
                  [](ReleaseToolTest& fixture) {
                      signedDeltaRelease(fixture);
                      // Other bytes in the installed program give another patch, and makeDelta
                      // reads this tree by default. The new delta is sound; it merely no longer
                      // has the recorded digest, so sign accepts it.
                      test::writeFile(treeOf(fixture) + QStringLiteral("/Bin/core.dll"), test::randomBytes(150000, 3));
                      ASSERT_EQ(makeDelta(fixture).code, kExitOk);
                  },
                  format(kReleaseDeltaDiffers, {kDeltaName}), {}},
        // Deltas that are no deltas of their archives: sign refuses them.
        deltaRefused("DeltaNotAnArchive",
                     deltaChanged([](ReleaseToolTest& fixture) { test::writeFile(deltaOf(fixture), "<html>404</html>"); }),
                     QStringLiteral("无法打开压缩文件")),
        deltaRefused("DeltaEntryClimbs",
                     deltaRewritten([](std::vector<ZipItem>& items, delta::DeltaIndex&) {
                         items.push_back({QStringLiteral("../x.txt"), "x"});
                     }),
                     QStringLiteral("../x.txt：名称中含有“..”")),
        deltaRefused("DeltaWithoutItsIndex",
                     deltaChanged([](ReleaseToolTest& fixture) {
                         // Uses rewriteDeltaEntries because rewriteDelta would put the index back.
                         // The index is the first entry, so erasing the first removes it.
                         rewriteDeltaEntries(fixture, [](std::vector<ZipItem>& items) { items.erase(items.begin()); });
                     }),
                     format(kReleaseDeltaNoIndex, {kDeltaName, delta::kIndexEntry})),
        deltaRefused("DeltaIndexOfALaterFormat",
                     deltaChanged([](ReleaseToolTest& fixture) {
                         rewriteDeltaEntries(fixture, [](std::vector<ZipItem>& items) {
                             // Written as raw text, since going through DeltaIndex and formatIndex
                             // would give the format this program knows.
                             items.front().data = R"({"format": 2, "patches": []})";
                         });
                     }),
                     format(kReleaseDeltaBadIndex, {kDeltaName, delta::kIndexEntry,
                                                    QStringLiteral("本程序不认识这种差分文件的格式")})),
        deltaRefused("PatchDeflated",
                     deltaRewritten([](std::vector<ZipItem>& items, delta::DeltaIndex&) {
                         // The patch must lie stored in the zip. Deflate is method 8 there, which
                         // is the "8" in the expected message.
                         itemNamed(items, QStringLiteral("Bin/core.dll")).method = ZIP_CM_DEFLATE;
                     }),
                     format(kReleaseDeltaNotStored, {kDeltaName, QStringLiteral("Bin/core.dll"), QStringLiteral("8")})),
        deltaRefused("PatchOfAnUnknownMethod",
                     deltaRewritten([](std::vector<ZipItem>&, delta::DeltaIndex& index) {
                         // The patch's bytes stay as they were; the index alone names a method
                         // that is not known.
                         patchOf(index, QStringLiteral("Bin/core.dll")).method = QStringLiteral("bsdiff");
                     }),
                     format(kReleaseDeltaUnknownMethod,
                            {kDeltaName, QStringLiteral("Bin/core.dll"), QStringLiteral("bsdiff")})),
        deltaRefused("PatchRecordsAnotherResult",
                     deltaRewritten([](std::vector<ZipItem>&, delta::DeltaIndex& index) {
                         // Found without an installation: the digest the index promises is
                         // compared with the entry in the full archive, and no patch need be
                         // applied.
                         patchOf(index, QStringLiteral("模板/定额.txt")).result.sha256 = crypto::sha256("another");
                     }),
                     format(kReleaseDeltaResultDiffers, {kDeltaName, QStringLiteral("模板/定额.txt"), kFullName})),
        deltaRefused("IndexListsAnEntryTheDeltaLacks",
                     deltaRewritten([](std::vector<ZipItem>&, delta::DeltaIndex& index) {
                         // A copy, not a reference: push_back may move the vector's contents, and
                         // patchOf's reference would then dangle.
                         delta::PatchedEntry ghost = patchOf(index, QStringLiteral("Bin/core.dll"));
                         ghost.name = QStringLiteral("Bin/ghost.dll");
                         index.patches.push_back(ghost);
                     }),
                     format(kReleaseDeltaPatchMissing, {kDeltaName, delta::kIndexEntry, QStringLiteral("Bin/ghost.dll")})),
        deltaRefused("IndexListsAFolder",
                     deltaRewritten([](std::vector<ZipItem>&, delta::DeltaIndex& index) {
                         delta::PatchedEntry folder = patchOf(index, QStringLiteral("Bin/core.dll"));
                         // The trailing slash makes it a folder's name, and the full archive does
                         // hold Bin/, so the complaint is not about an unknown entry.
                         folder.name = QStringLiteral("Bin/");
                         index.patches.push_back(folder);
                     }),
                     format(kReleaseDeltaPatchOfFolder, {kDeltaName, QStringLiteral("Bin/")})),
        deltaRefused("DeltaLacksAnEntry",
                     deltaRewritten([](std::vector<ZipItem>& items, delta::DeltaIndex&) {
                         // Bin/c.txt travels in the delta whole, without a patch, so the index
                         // still agrees with the delta and the gap shows only against the full
                         // archive.
                         items.erase(std::find_if(items.begin(), items.end(), [](const ZipItem& item) {
                             return item.name == QStringLiteral("Bin/c.txt");
                         }));
                     }),
                     format(kReleaseDeltaLacksEntry, {kFullName, QStringLiteral("Bin/c.txt"), kDeltaName})),
        deltaRefused("DeltaHoldsAnEntryTheArchiveLacks",
                     deltaRewritten([](std::vector<ZipItem>& items, delta::DeltaIndex&) {
                         items.push_back({QStringLiteral("Bin/d.txt"), "d"});
                     }),
                     format(kReleaseDeltaExtraEntry, {kDeltaName, QStringLiteral("Bin/d.txt"), kFullName})),
        deltaRefused("EntryAsItStandsDiffers",
                     deltaRewritten([](std::vector<ZipItem>& items, delta::DeltaIndex&) {
                         // "C" for "c" keeps the size at one byte, so comparing sizes would not
                         // find it.
                         itemNamed(items, QStringLiteral("Bin/c.txt")).data = "C";
                     }),
                     format(kReleaseDeltaCopyDiffers, {kDeltaName, QStringLiteral("Bin/c.txt"), kFullName})),
        deltaRefused("ArchiveHoldsAnEntryNamedAsTheIndex",
                     [](ReleaseToolTest& fixture) {
                         signedDeltaRelease(fixture);
                         // Here the full archive is rewritten and the delta left alone. An entry
                         // with the index's name could not be told from the index inside a delta.
                         std::vector<ZipItem> items = readZipItems(fullArchiveOf(fixture));
                         items.push_back({delta::kIndexEntry, "{}"});
                         writeZipItems(fullArchiveOf(fixture), items);
                     },
                     format(kReleaseDeltaIndexNameTaken, {kFullName, delta::kIndexEntry})),
        // With the installation: each patch applied to its base.
        deltaRefused("PatchForAnotherInstallation",
                     [](ReleaseToolTest& fixture) {
                         signedDeltaRelease(fixture);
                         // The last argument is 4 where oldProgram uses 7: the same size but other
                         // contents, so the installed file is not the one the patch was made from.
                         test::writeFile(treeOf(fixture) + QStringLiteral("/Bin/core.dll"), test::randomBytes(150000, 4));
                     },
                     format(kReleaseDeltaBaseDiffers, {kDeltaName, QStringLiteral("Bin/core.dll"),
                                                       inTestDir("/installed/Bin/core.dll")}),
                     "installed"),
        deltaRefused("PatchWhoseBaseIsGone",
                     [](ReleaseToolTest& fixture) {
                         signedDeltaRelease(fixture);
                         ASSERT_TRUE(QFile::remove(treeOf(fixture) + QStringLiteral("/模板/定额.txt")));
                     },
                     format(kReleaseDeltaBaseMissing, {kDeltaName, QStringLiteral("模板/定额.txt"),
                                                       inTestDir("/installed/模板/定额.txt")}),
                     "installed"),
        deltaRefused("PatchDamaged",
                     deltaRewritten([](std::vector<ZipItem>& items, delta::DeltaIndex&) {
                         QByteArray& patch = itemNamed(items, QStringLiteral("Bin/core.dll")).data;
                         // Inverts the middle third, bytes 300 to 599 of a 900-byte patch. The zip
                         // is written afresh with a matching checksum, so it reads without error
                         // and the damage comes to light when the patch is applied.
                         for (qsizetype i = patch.size() / 3; i < patch.size() * 2 / 3; ++i) {
                             patch[i] = static_cast<char>(~patch[i]);
                         }
                     }),
                     format(kReleaseDeltaPatchFails, {kDeltaName, QStringLiteral("Bin/core.dll"),
                                                      inTestDir("/installed/Bin/core.dll"), {}}),
                     "installed"),
        deltaRefused("PatchGivesAnotherFile",
                     deltaRewritten([](std::vector<ZipItem>& items, delta::DeltaIndex& index) {
                         QByteArray other = newProgram();
                         // One byte differs, so the patch applies cleanly and gives a file of the
                         // right size. Only the digest in the index, still that of newProgram,
                         // tells the two apart.
                         other[70000] = static_cast<char>(~other[70000]);
                         itemNamed(items, QStringLiteral("Bin/core.dll")).data =
                             delta::makePatch(delta::Method::Zstd, oldProgram(), other);
                         // makeDelta may have chosen another method for this entry; the index must
                         // name the one used here, or the patch would fail before giving any
                         // result.
                         patchOf(index, QStringLiteral("Bin/core.dll")).method = delta::nameOf(delta::Method::Zstd);
                     }),
                     format(kReleaseDeltaWrongResult, {kDeltaName, QStringLiteral("Bin/core.dll"),
                                                       inTestDir("/installed/Bin/core.dll")}),
                     "installed"),
        deltaRefused("NoSuchInstallation", signedDeltaRelease, format(kReleaseBaseNoTree, {inTestDir("/nowhere")}),
                     "nowhere"),
        BrokenRow{"EntriesThatAreOneFileOnWindows",
                  archiveHolding({{"file.txt", "1"}, {QStringLiteral("f\u0131le.txt"), "2"}}),
                  QStringLiteral("Patch2.2.0.zip：压缩文件已损坏（有重名的条目 f\u0131le.txt）"),
                  QStringLiteral("Patch2.2.0.zip：压缩文件已损坏（有重名的条目 f\u0131le.txt）")}),
    [](const auto& row) { return std::string(row.param.name); });

// A release about to expire passes, with a notice to sign it again.
TEST_F(ReleaseToolTest, CheckGivesNoticeOfAReleaseAboutToExpire) {
    makeGoodRelease();
    SignOptions options;
    // One day inside the seven that the notice speaks of.
    options.expiresInDays = 6;
    ASSERT_EQ(signWith(1, options).code, kExitOk);
    const Printed checked = checkWith(1);
    EXPECT_EQ(checked.code, kExitOk) << checked.err.toStdString();
    EXPECT_TRUE(aLineHolds(checked.err, kReleaseNotice, QStringLiteral("在 7 天之内就到期")))
        << checked.err.toStdString();
    // A second notice in the same run: makeGoodRelease lists an archive in a subfolder. Notices
    // add up and leave the exit code at success.
    EXPECT_TRUE(aLineHolds(checked.err, kReleaseNotice, QStringLiteral("Bin\\Patch2.2.0.zip 在子文件夹 Bin 中")))
        << checked.err.toStdString();
}

// Recording a version without downloading is an error only when that
// version reads as newer: an installation already at it is up to date, and
// one above it meets a retraction.
TEST_F(ReleaseToolTest, RecordingWithoutDownloadingIsFineWhenNothingNewerIsClaimed) {
    writeManifest("Ver=2.1.4", {"Patch2.1.4.zip"});
    ASSERT_TRUE(release.publishArchive(QStringLiteral("Patch2.1.4.zip"), {{"a.txt", "a"}}));
    // One installation at the release's version, one above it and one below; only the last has
    // something to download.
    const QStringList from = {QStringLiteral("2.1.4"), QStringLiteral("2.2.0"), QStringLiteral("2.1.3")};
    SignOptions options;
    options.fromVersions = from;
    ASSERT_EQ(signWith(1, options).code, kExitOk);

    const Printed checked = checkWith(1, from);
    EXPECT_EQ(checked.code, kExitOk) << checked.err.toStdString();
    // Looked for in the whole output because the words span three lines, which aLineHolds could
    // not match.
    EXPECT_TRUE(checked.out.contains(QStringLiteral("从版本 2.2.0 升级：\n  将下载：（无）\n  将记录的版本：2.1.4")))
        << checked.out.toStdString();
    EXPECT_TRUE(checked.out.contains(QStringLiteral("从版本 2.1.3 升级：\n  将下载：Patch2.1.4.zip")))
        << checked.out.toStdString();
}

}  // namespace
}  // namespace norvex::release
