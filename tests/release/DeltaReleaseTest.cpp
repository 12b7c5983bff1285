// Delta archives: made by the delta subcommand, recorded by sign, checked by
// check, against the installation the release before left.

#include "DeltaFixture.h"
#include "ReleaseTexts.h"
#include "platform/crypto/Crypto.h"
#include "platform/files/SystemCalls.h"
#include "platform/delta/Patch.h"
#include "platform/files/PathRules.h"
#include "platform/zip/ZipReader.h"
#include "version/IniFile.h"
#include "version/ReleaseChecks.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>

namespace norvex::release {
namespace {

class DeltaTest : public ReleaseToolTest {
public:
    void SetUp() override {
        makeDeltaRelease(*this);
        if (HasFatalFailure()) {
            return;
        }
        made = makeDelta(*this);
        ASSERT_EQ(made.code, kExitOk) << made.err.toStdString();
    }

    delta::DeltaIndex indexOfDelta() {
        const std::vector<ZipItem> items = readZipItems(deltaOf(*this));
        EXPECT_FALSE(items.empty());
        const std::optional<delta::DeltaIndex> index =
            items.empty() ? std::nullopt : delta::parseIndex(items.front().data);
        EXPECT_TRUE(index);
        return index.value_or(delta::DeltaIndex{});
    }

    QStringList patchedNames() {
        QStringList names;
        for (const delta::PatchedEntry& patch : indexOfDelta().patches) {
            names.append(patch.name);
        }
        return names;
    }

    CheckOptions checkOptions(const QString& base = {}) const {
        CheckOptions options;
        options.publicKey = publicKey(1);
        options.baseTree = base;
        return options;
    }

    Printed checkRelease(const QString& base = {}) {
        const CheckOptions options = checkOptions(base);
        return capture([&](Streams io) { return check(release.path(), options, io); });
    }

    Printed made;
};

// A folder's files and folders by relative path, with their bytes.
QMap<QString, QByteArray> contentsOf(const QString& folder) {
    QMap<QString, QByteArray> found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(folder).relativeFilePath(path);
        found.insert(relative, QFileInfo(path).isDir() ? QByteArray("<folder>") : test::readFile(path));
    }
    return found;
}

class WholeResult final : public delta::ResultSink {
public:
    void write(const char* data, std::size_t size) override { bytes.append(data, static_cast<qsizetype>(size)); }
    QByteArray bytes;
};

// What the customer's updater does with a delta: its entries extracted
// into staging as they stand, then each patch applied to the installed
// file in place of the patch. The result must be what the full archive
// gives.
TEST_F(DeltaTest, ADeltaAppliedAsTheUpdaterWouldGivesTheFullArchivesFiles) {
    const QString whole = dir.file(QStringLiteral("whole"));
    const QString staged = dir.file(QStringLiteral("staged"));
    QDir().mkpath(whole);
    QDir().mkpath(staged);
    ZipReader reader;
    reader.open(fullArchiveOf(*this));
    reader.extractAll(whole);
    reader.open(deltaOf(*this));
    reader.extractAll(staged);
    reader.close();

    const delta::DeltaIndex index = indexOfDelta();
    for (const delta::PatchedEntry& patch : index.patches) {
        SCOPED_TRACE(patch.name.toStdString());
        const std::optional<delta::Method> method = delta::methodNamed(patch.method);
        ASSERT_TRUE(method);
        const QByteArray base = test::readFile(treeOf(*this) + u'/' + patch.name);
        EXPECT_EQ(patch.base, (delta::FileDigest{static_cast<std::uint64_t>(base.size()), crypto::sha256(base)}));
        delta::PatchBytes data(test::readFile(staged + u'/' + patch.name));
        WholeResult result;
        delta::applyPatch(*method, base, data, patch.result.size, result);
        test::writeFile(staged + u'/' + patch.name, result.bytes);
    }
    ASSERT_TRUE(QFile::remove(staged + u'/' + delta::kIndexEntry));
    EXPECT_EQ(contentsOf(staged), contentsOf(whole));

    // The program and the table are patched; the rest is as it stands: a
    // new file, and one whose patch would not be smaller.
    EXPECT_EQ(patchedNames(), (QStringList{QStringLiteral("Bin/core.dll"), QStringLiteral("模板/定额.txt")}));
    EXPECT_LT(QFileInfo(deltaOf(*this)).size() * 10, QFileInfo(fullArchiveOf(*this)).size());
}

// Each entry keeps what the full archive says of it, so that the updater
// leaves the same files whichever archive it took: the time and the
// attributes of every entry, and the very compressed data of those as they
// stand. Patches are stored, so that they can be read at any offset.
TEST_F(DeltaTest, TheDeltaKeepsEveryEntrysTimeAndAttributesAndStoresItsPatches) {
    const std::vector<ZipItem> whole = readZipItems(fullArchiveOf(*this));
    const std::vector<ZipItem> delta = readZipItems(deltaOf(*this));
    ASSERT_EQ(delta.size(), whole.size() + 1);
    EXPECT_EQ(delta.front().name, delta::kIndexEntry);  // the index first
    const QStringList patched = patchedNames();
    for (std::size_t i = 0; i < whole.size(); ++i) {
        const ZipItem& mine = delta[i + 1];
        SCOPED_TRACE(mine.name.toStdString());
        EXPECT_EQ(mine.name, whole[i].name);
        EXPECT_EQ(mine.mtime, whole[i].mtime);
        EXPECT_EQ(mine.madeBy, whole[i].madeBy);
        EXPECT_EQ(mine.attributes, whole[i].attributes);
        if (patched.contains(mine.name)) {
            EXPECT_EQ(mine.method, ZIP_CM_STORE);
        } else {
            EXPECT_EQ(mine.method, whole[i].method);
            EXPECT_EQ(mine.data, whole[i].data);
        }
    }

    // Copied as they stand, byte for byte: the same CRC and compressed size.
    zip_t* full = zip_open(sys::libraryPath(fullArchiveOf(*this)).constData(), ZIP_RDONLY, nullptr);
    zip_t* made_ = zip_open(sys::libraryPath(deltaOf(*this)).constData(), ZIP_RDONLY, nullptr);
    ASSERT_TRUE(full != nullptr && made_ != nullptr);
    for (zip_int64_t i = 0; i < zip_get_num_entries(full, 0); ++i) {
        zip_stat_t a;
        zip_stat_t b;
        zip_stat_index(full, static_cast<zip_uint64_t>(i), 0, &a);
        zip_stat_index(made_, static_cast<zip_uint64_t>(i + 1), 0, &b);
        if (!patched.contains(QString::fromUtf8(b.name))) {
            EXPECT_EQ(a.crc, b.crc) << b.name;
            EXPECT_EQ(a.comp_size, b.comp_size) << b.name;
        }
    }
    zip_discard(full);
    zip_discard(made_);
}

// Of the two methods and the entry as it stands, the smallest is taken.
TEST_F(DeltaTest, EachEntryIsTakenInItsSmallestForm) {
    const std::vector<ZipItem> delta = readZipItems(deltaOf(*this));
    zip_t* full = zip_open(sys::libraryPath(fullArchiveOf(*this)).constData(), ZIP_RDONLY, nullptr);
    ASSERT_NE(full, nullptr);
    const delta::DeltaIndex index = indexOfDelta();
    for (zip_int64_t i = 0; i < zip_get_num_entries(full, 0); ++i) {
        zip_stat_t entry;
        zip_stat_index(full, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_STRICT, &entry);
        const QString name = QString::fromUtf8(entry.name);
        const QString base = treeOf(*this) + u'/' + name;
        if (name.endsWith(u'/') || !QFileInfo(base).isFile()) {
            EXPECT_EQ(index.find(name), nullptr) << name.toStdString();
            continue;
        }
        SCOPED_TRACE(name.toStdString());
        const QByteArray result = readZipItems(fullArchiveOf(*this))[static_cast<std::size_t>(i)].data;
        std::uint64_t smallest = entry.comp_size;
        for (const delta::Method method : {delta::Method::Zstd, delta::Method::ZstdAligned}) {
            smallest = std::min<std::uint64_t>(
                smallest, static_cast<std::uint64_t>(delta::makePatch(method, test::readFile(base), result).size()));
        }
        const delta::PatchedEntry* patch = index.find(name);
        const std::uint64_t taken = patch == nullptr ? entry.comp_size
                                                     : static_cast<std::uint64_t>(delta[static_cast<std::size_t>(i) + 1].data.size());
        EXPECT_EQ(taken, smallest);
        if (patch != nullptr) {
            EXPECT_LT(taken, entry.comp_size);
        }
    }
    zip_discard(full);

    // One line for each entry, saying what it became, and the sizes.
    EXPECT_TRUE(made.out.contains(QStringLiteral("  Bin/core.dll：补丁 "))) << made.out.toStdString();
    EXPECT_TRUE(made.out.contains(QStringLiteral("  a.txt：原样（"))) << made.out.toStdString();
    EXPECT_TRUE(made.out.contains(QStringLiteral("  Bin/：原样（0 字节）"))) << made.out.toStdString();
    EXPECT_EQ(made.out.count(QStringLiteral("\n  ")), 4);  // after the first line, one per entry
    EXPECT_TRUE(made.out.contains(format(
        kReleaseDeltaWritten,
        {shownPath(deltaOf(*this)), QStringLiteral("5"), QStringLiteral("2"),
         QString::number(QFileInfo(fullArchiveOf(*this)).size()), QString::number(QFileInfo(deltaOf(*this)).size()),
         QString::number(100.0 * static_cast<double>(QFileInfo(deltaOf(*this)).size()) /
                             static_cast<double>(QFileInfo(fullArchiveOf(*this)).size()),
                         'f', 1)})))
        << made.out.toStdString();
}

// A base is a file the updater would read as the installation's: not one
// through a link, nor one a link leads to.
TEST_F(DeltaTest, OnlyFilesTheUpdaterWouldReadAreBases) {
    const QString outside = dir.file(QStringLiteral("elsewhere"));
    test::writeFile(outside + QStringLiteral("/core.dll"), oldProgram());
    test::writeFile(outside + QStringLiteral("/a.txt"), "a");
    ASSERT_TRUE(QDir(treeOf(*this) + QStringLiteral("/Bin")).removeRecursively());
    ASSERT_TRUE(test::makeLink(outside, treeOf(*this) + QStringLiteral("/Bin")));
    QFile::remove(treeOf(*this) + QStringLiteral("/模板/定额.txt"));
    ASSERT_TRUE(test::makeLink(outside + QStringLiteral("/a.txt"), treeOf(*this) + QStringLiteral("/模板/定额.txt")));

    const Printed again = makeDelta(*this);
    ASSERT_EQ(again.code, kExitOk) << again.err.toStdString();
    EXPECT_TRUE(patchedNames().isEmpty()) << patchedNames().join(u' ').toStdString();
}

// A delta that cannot be made, or that fails its check once written,
// leaves the release as it was: no delta, no passing file, an older delta
// untouched.
TEST_F(DeltaTest, NothingIsWrittenWhenTheDeltaCannotBeMade) {
    struct Case {
        const char* name;
        std::function<DeltaOptions(DeltaTest&)> prepare;
        QString said;
    };
    const auto withTree = [](const QString& tree) {
        DeltaOptions options;
        options.tree = tree;
        return options;
    };
    const Case cases[] = {
        {"the archive climbs out",
         [&](DeltaTest& t) {
             EXPECT_TRUE(t.release.publishArchive(QStringLiteral("Bin/Patch2.2.0.zip"), {{"Bin/../../x.dll", "x"}}));
             return withTree(treeOf(t));
         },
         QStringLiteral("名称中含有“..”")},
        {"the archive holds an entry named as the index",
         [&](DeltaTest& t) {
             EXPECT_TRUE(t.release.publishArchive(QStringLiteral("Bin/Patch2.2.0.zip"),
                                                  {{".norvex-delta", "{}"}, {"a.txt", "a"}}));
             return withTree(treeOf(t));
         },
         format(kReleaseDeltaIndexNameTaken, {shownPath(fullArchiveOf(*this)), delta::kIndexEntry})},
        {"not an archive",
         [&](DeltaTest& t) {
             test::writeFile(fullArchiveOf(t), "<html>404</html>");
             return withTree(treeOf(t));
         },
         QStringLiteral("无法打开压缩文件")},
        {"no such tree",
         [&](DeltaTest& t) { return withTree(t.dir.file(QStringLiteral("nowhere"))); },
         format(kReleaseDeltaNoTree, {shownPath(dir.file(QStringLiteral("nowhere")))})},
        {"the archive as the output",
         [&](DeltaTest& t) {
             DeltaOptions options = withTree(treeOf(t));
             options.out = fullArchiveOf(t);
             return options;
         },
         format(kReleaseDeltaOutIsArchive, {shownPath(fullArchiveOf(*this))})},
    };
    const QByteArray archive = test::readFile(fullArchiveOf(*this));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(fullArchiveOf(*this), archive);
        const DeltaOptions options = c.prepare(*this);
        const QMap<QString, QByteArray> before = everyFile();
        const Printed printed = makeDelta(*this, options);
        EXPECT_EQ(printed.code, kExitFailed);
        EXPECT_TRUE(printed.err.contains(c.said)) << printed.err.toStdString();
        EXPECT_TRUE(printed.out.isEmpty()) << printed.out.toStdString();
        EXPECT_EQ(everyFile(), before);
    }
}

// The program itself: the delta subcommand's options, and --base.
TEST_F(DeltaTest, TheCommandLineJudgesTheDeltasOptions) {
    const auto run = [](const QStringList& arguments) {
        QProcess process;
        process.start(QStringLiteral(NORVEX_RELEASE_BINARY), arguments);
        EXPECT_TRUE(process.waitForFinished(120000));
        return Printed{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                       QString::fromUtf8(process.readAllStandardError())};
    };
    const QString archive = fullArchiveOf(*this);
    const QString tree = treeOf(*this);
    const QMap<QString, QByteArray> before = everyFile();
    struct Case {
        QStringList arguments;
        QString said;
    };
    const Case cases[] = {
        {{"delta", archive}, QStringLiteral("--from")},
        {{"delta", "--from", tree}, QStringLiteral("ARCHIVE")},
        {{"delta", archive, "--from", tree, "--level", "0"}, QStringLiteral("--level")},
        {{"delta", archive, "--from", tree, "--level", "23"}, QStringLiteral("--level")},
        {{"delta", archive, "--from", tree, "--level", "best"}, QStringLiteral("--level")},
        {{"delta", archive, "--from", tree, "--out", ""}, QStringLiteral("--out")},
        {{"check", release.path(), "--base", ""}, QStringLiteral("--base")},
        {{"sign", release.path(), "--key", privateKey(1), "--base", ""}, QStringLiteral("--base")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const Printed printed = run(c.arguments);
        EXPECT_EQ(printed.code, kExitUsage) << printed.all().toStdString();
        EXPECT_TRUE(printed.err.contains(c.said)) << printed.err.toStdString();
        EXPECT_EQ(everyFile(), before);
    }

    const QString elsewhere = dir.file(QStringLiteral("Patch2.2.0-from-2.1.4.zip"));
    const Printed written = run({"delta", archive, "--from", tree, "--out", elsewhere, "--level", "3"});
    EXPECT_EQ(written.code, kExitOk) << written.err.toStdString();
    EXPECT_TRUE(written.out.contains(shownPath(elsewhere))) << written.out.toStdString();
    EXPECT_TRUE(QFileInfo(elsewhere).isFile());
    EXPECT_EQ(everyFile(), before);  // nothing beside the archive
    const Printed help = run({"delta", "--help"});
    EXPECT_EQ(help.code, kExitOk);
    EXPECT_TRUE(help.out.contains(QStringLiteral("--from"))) << help.out.toStdString();
}

// sign records each delta that lies beside its archive under the name the
// delta subcommand gives it, and the signature covers that as it covers
// every other byte; a delta gone takes its entry with it.
TEST_F(DeltaTest, SignRecordsEachDeltaAndTheSignatureCoversIt) {
    const QByteArray unsigned_ = manifest();
    const Printed signed_ = signWith(1);
    ASSERT_EQ(signed_.code, kExitOk) << signed_.err.toStdString();

    const crypto::FileDigest digest = crypto::sha256OfFile(deltaOf(*this));
    const QString value =
        formatDeltaArchive({QStringLiteral("Bin\\Patch2.2.0.delta.zip"), {digest.size, digest.sha256}});
    const QByteArray after = manifest();
    EXPECT_TRUE(after.startsWith(unsigned_)) << after.toStdString();
    EXPECT_TRUE(after.endsWith("\r\n[FilesDelta]\r\nFile2=" + value.toLatin1() + "\r\n")) << after.toStdString();
    EXPECT_TRUE(signed_.out.contains(QStringLiteral("File2=") + value)) << signed_.out.toStdString();
    EXPECT_EQ(readReleaseChecks(IniSnapshot::parse(after)).deltas.size(), 1);

    const Printed verified = capture([&](Streams io) { return verify(release.path(), publicKey(1), io); });
    EXPECT_EQ(verified.code, kExitOk) << verified.err.toStdString();
    EXPECT_TRUE(verified.out.contains(kReleaseVerifiedWithDeltas)) << verified.out.toStdString();

    // Another delta's digest in the same form: the signature no longer matches.
    QByteArray edited = after;
    const qsizetype digit = edited.lastIndexOf(' ') + 1;
    edited[digit] = edited[digit] == '0' ? '1' : '0';
    release.publishManifest(edited);
    const Printed forged = capture([&](Streams io) { return verify(release.path(), publicKey(1), io); });
    EXPECT_EQ(forged.code, kExitFailed);
    EXPECT_TRUE(forged.err.contains(kReleaseWrongKey)) << forged.err.toStdString();
    release.publishManifest(after);

    // The delta made again after signing, from a changed installation.
    test::writeFile(treeOf(*this) + QStringLiteral("/Bin/core.dll"), test::randomBytes(150000, 11));
    ASSERT_EQ(makeDelta(*this).code, kExitOk);
    const Printed stale = capture([&](Streams io) { return verify(release.path(), publicKey(1), io); });
    EXPECT_EQ(stale.code, kExitFailed);
    EXPECT_TRUE(stale.err.contains(format(kReleaseDeltaDiffers, {QStringLiteral("Bin\\Patch2.2.0.delta.zip")})))
        << stale.err.toStdString();

    // Gone: so is its entry, and the section it was alone in.
    ASSERT_TRUE(QFile::remove(deltaOf(*this)));
    ASSERT_EQ(signWith(1).code, kExitOk);
    const QByteArray without = manifest();
    EXPECT_FALSE(without.contains("FilesDelta")) << without.toStdString();
    EXPECT_FALSE(without.contains("delta.zip")) << without.toStdString();
    EXPECT_TRUE(without.endsWith("\r\n") && !without.endsWith("\r\n\r\n")) << without.toStdString();
    EXPECT_EQ(without.count("\r\n"), without.count('\n'));
    const Printed plain = capture([&](Streams io) { return verify(release.path(), publicKey(1), io); });
    EXPECT_EQ(plain.code, kExitOk) << plain.err.toStdString();
    EXPECT_TRUE(plain.out.contains(kReleaseVerified)) << plain.out.toStdString();
}

// Without the installation, check reads each delta whole but cannot apply
// its patches, and says so; with it, it applies them.
TEST_F(DeltaTest, CheckAppliesThePatchesOnlyWhenGivenTheInstallation) {
    ASSERT_EQ(signWith(1).code, kExitOk);
    const Printed unapplied = checkRelease();
    EXPECT_EQ(unapplied.code, kExitOk) << unapplied.err.toStdString();
    EXPECT_TRUE(unapplied.err.contains(kReleaseNotice + kReleaseDeltaNotApplied)) << unapplied.err.toStdString();

    const Printed applied = checkRelease(treeOf(*this));
    EXPECT_EQ(applied.code, kExitOk) << applied.err.toStdString();
    EXPECT_FALSE(applied.err.contains(kReleaseDeltaNotApplied)) << applied.err.toStdString();

    SignOptions options;
    options.baseTree = treeOf(*this);
    const Printed resigned = signWith(1, options);
    EXPECT_EQ(resigned.code, kExitOk) << resigned.err.toStdString();
    EXPECT_FALSE(resigned.err.contains(kReleaseDeltaNotApplied)) << resigned.err.toStdString();
}

// In one run the updater patches a file against the copy an earlier
// archive of the run left, else against the installed one: a chain of
// deltas, each made against the release before it, holds from the oldest
// installation.
TEST_F(DeltaTest, APatchIsCheckedAgainstTheCopyAnEarlierArchiveOfTheRunLeaves) {
    // 2.1.4 brought the program that 2.2.0's delta was made against; the
    // installation given is 2.1.3's, which had another.
    const QString older = dir.file(QStringLiteral("installed-2.1.3"));
    test::writeFile(older + QStringLiteral("/Bin/core.dll"), test::randomBytes(150000, 12));
    test::writeFile(older + QStringLiteral("/a.txt"), "a");
    test::writeFile(older + QStringLiteral("/模板/定额.txt"), test::readFile(treeOf(*this) + QStringLiteral("/模板/定额.txt")));
    ASSERT_TRUE(release.publishArchive(QStringLiteral("Patch2.1.4.zip"),
                                       {{"a.txt", "a"}, {"Bin/core.dll", oldProgram()}}));
    ASSERT_EQ(signWith(1).code, kExitOk);

    const Printed chained = checkRelease(older);
    EXPECT_EQ(chained.code, kExitOk) << chained.err.toStdString();

    // Without 2.1.4's copy, 2.1.3's program is no base of the patch.
    ASSERT_TRUE(release.publishArchive(QStringLiteral("Patch2.1.4.zip"), {{"a.txt", "a"}}));
    ASSERT_EQ(signWith(1).code, kExitOk);
    const Printed unchained = checkRelease(older);
    EXPECT_EQ(unchained.code, kExitFailed);
    EXPECT_TRUE(unchained.err.contains(format(kReleaseDeltaBaseDiffers,
                                              {QStringLiteral("Bin\\Patch2.2.0.delta.zip"), QStringLiteral("Bin/core.dll"),
                                               shownPath(older + QStringLiteral("/Bin/core.dll"))})))
        << unchained.err.toStdString();
}

}  // namespace
}  // namespace norvex::release
