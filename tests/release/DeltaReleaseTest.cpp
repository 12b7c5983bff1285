// Delta archives made by the delta subcommand against the installation the
// release before left.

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

// The program itself: the delta subcommand's options.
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

}  // namespace
}  // namespace norvex::release
