/*
 * Builds a release whose second archive comes with an older installed tree, has the tool make a
 * delta between the two, and lets tests take that delta apart and put it together again. Archives
 * pass through memory as lists of ZipItem, read and written with libzip, so an edit can touch
 * contents, method or order. The steps depend on each other: makeDeltaRelease first, then
 * makeDelta, then the rewriting functions, and recordDelta last, as it takes the digest of the
 * file on disk.
 */
#include "DeltaFixture.h"

#include "DeltaArchives.h"
#include "ManifestText.h"
#include "platform/crypto/Crypto.h"
#include "platform/files/SystemCalls.h"
#include "version/ReleaseChecks.h"
#include "version/VersionFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>

namespace norvex::release {
namespace {

// Ten seconds is even, so it survives the two-second steps of zip's DOS times.
std::time_t at(int day, int hour, int minute) {
    return QDateTime(QDate(2025, 3, day), QTime(hour, minute, 10)).toSecsSinceEpoch();
}

// A table of the kind the product installs, line by line; changed: some
// prices as the next release has them.
QByteArray table(bool changed) {
    QByteArray text;
    for (int line = 1; line <= 800; ++line) {
        const int price = changed && line % 97 == 0 ? line * 31 + 5 : line * 31;
        text += QStringLiteral("第 %1 行：定额编号 A-%2，单价 %3.%4 元\n")
                    .arg(line)
                    .arg(line * 7)
                    .arg(price / 100)
                    .arg(price % 100, 2, 10, QChar(u'0'))
                    .toUtf8();
    }
    return changed ? text + "第 801 行：新增\n" : text;
}

}  // namespace

std::vector<ZipItem> readZipItems(const QString& file) {
    std::vector<ZipItem> items;
    int code = 0;
    zip_t* archive = zip_open(sys::libraryPath(file).constData(), ZIP_RDONLY, &code);
    if (archive == nullptr) {
        ADD_FAILURE() << "cannot open " << file.toStdString() << ": libzip error " << code;
        return items;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_init(&stat);
        // Strict decoding follows the zip rules for names instead of guessing their encoding.
        zip_stat_index(archive, index, ZIP_FL_ENC_STRICT, &stat);
        ZipItem item;
        item.name = QString::fromUtf8(stat.name);
        item.method = stat.comp_method;
        item.mtime = stat.mtime;
        zip_file_get_external_attributes(archive, index, 0, &item.madeBy, &item.attributes);
        zip_file_t* data = zip_fopen_index(archive, index, 0);
        char buffer[65536];
        zip_int64_t got = 0;
        // Ends with got at 0 when the entry is read through and below 0 on an error, which the
        // EXPECT below tells apart.
        while (data != nullptr && (got = zip_fread(data, buffer, sizeof buffer)) > 0) {
            item.data.append(buffer, static_cast<qsizetype>(got));
        }
        EXPECT_TRUE(data != nullptr && got == 0 && zip_fclose(data) == 0) << item.name.toStdString();
        items.push_back(std::move(item));
    }
    zip_discard(archive);
    return items;
}

void writeZipItems(const QString& file, const std::vector<ZipItem>& items) {
    // ZIP_EXCL refuses a file that exists.
    QFile::remove(file);
    int code = 0;
    zip_t* archive = zip_open(sys::libraryPath(file).constData(), ZIP_CREATE | ZIP_EXCL, &code);
    ASSERT_NE(archive, nullptr) << file.toStdString() << ": libzip error " << code;
    for (const ZipItem& item : items) {
        zip_int64_t index = -1;
        const QByteArray name = item.name.toUtf8();
        if (item.name.endsWith(u'/')) {
            index = zip_dir_add(archive, name.constData(), ZIP_FL_ENC_UTF_8);
        } else {
            // libzip does not copy the buffer; items must stay unchanged until zip_close, which is
            // what reads and writes the data.
            zip_source_t* source =
                zip_source_buffer(archive, item.data.constData(), static_cast<zip_uint64_t>(item.data.size()), 0);
            index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8);
            EXPECT_EQ(zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), item.method, 0), 0);
        }
        ASSERT_GE(index, 0) << item.name.toStdString() << ": " << zip_strerror(archive);
        EXPECT_EQ(zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, item.madeBy,
                                                   item.attributes),
                  0);
        if (item.mtime != 0) {
            EXPECT_EQ(zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), item.mtime, 0), 0);
        }
    }
    ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

QByteArray oldProgram() {
    // Callers rely on the same arguments giving the same bytes: the installed file, the archive
    // and later patches are each made by a call of their own.
    return test::randomBytes(150000, 7);
}

// Recompiled: some code more in the middle, a table of addresses changed
// further on.
QByteArray newProgram() {
    QByteArray program = oldProgram();
    // The file grows to 150064 bytes, so offset 100000 below is 99936 in the old program.
    program.insert(40000, test::randomBytes(64, 8));
    program.replace(100000, 32, test::randomBytes(32, 9));
    return program;
}

QString treeOf(const ReleaseToolTest& t) {
    return t.dir.file(QStringLiteral("installed"));
}

QString fullArchiveOf(const ReleaseToolTest& t) {
    return t.release.path(QStringLiteral("Bin/Patch2.2.0.zip"));
}

QString deltaOf(const ReleaseToolTest& t) {
    return t.release.path(QStringLiteral("Bin/Patch2.2.0.delta.zip"));
}

void makeDeltaRelease(ReleaseToolTest& t) {
    t.writeManifest("Ver=2.2.0", {"Patch2.1.4.zip", "Bin\\Patch2.2.0.zip"});
    ASSERT_TRUE(t.release.publishArchive(QStringLiteral("Patch2.1.4.zip"), {{"a.txt", "a"}}));
    // Bin/c.txt has no counterpart in the installed tree, so there is nothing to patch it from.
    // Unix modes sit in the upper 16 bits of the attributes; the DOS value 0x01 marks a read-only
    // file.
    const std::vector<ZipItem> entries = {
        {QStringLiteral("Bin/"), {}, ZIP_CM_STORE, at(1, 8, 0), ZIP_OPSYS_UNIX, 040755u << 16},
        {QStringLiteral("Bin/core.dll"), newProgram(), ZIP_CM_DEFLATE, at(2, 9, 30), ZIP_OPSYS_UNIX, 0100755u << 16},
        {QStringLiteral("Bin/c.txt"), "c", ZIP_CM_DEFLATE, at(3, 10, 0), ZIP_OPSYS_DOS, 0x01},
        {QStringLiteral("a.txt"), "a, again", ZIP_CM_STORE, at(4, 11, 0)},
        {QStringLiteral("模板/定额.txt"), table(true), ZIP_CM_DEFLATE, at(5, 12, 0)},
    };
    QDir().mkpath(QFileInfo(fullArchiveOf(t)).absolutePath());
    writeZipItems(fullArchiveOf(t), entries);

    const QString tree = treeOf(t);
    test::writeFile(tree + QStringLiteral("/Bin/core.dll"), oldProgram());
    test::writeFile(tree + QStringLiteral("/a.txt"), "a");
    test::writeFile(tree + QStringLiteral("/模板/定额.txt"), table(false));
    test::writeFile(tree + QStringLiteral("/VelmoraCostVersion.ini"), "[VerInfo]\r\nVer=2.1.4\r\n");
}

Printed makeDelta(ReleaseToolTest& t, DeltaOptions options) {
    if (options.tree.isEmpty()) {
        options.tree = treeOf(t);
    }
    return capture([&](Streams io) { return delta(fullArchiveOf(t), options, io); });
}

void rewriteDeltaEntries(ReleaseToolTest& t, const std::function<void(std::vector<ZipItem>&)>& edit) {
    std::vector<ZipItem> items = readZipItems(deltaOf(t));
    // Edits use the first item without asking, and writing would delete the delta that could not
    // be read.
    ASSERT_FALSE(items.empty());
    edit(items);
    writeZipItems(deltaOf(t), items);
}

void rewriteDelta(ReleaseToolTest& t,
                  const std::function<void(std::vector<ZipItem>&, delta::DeltaIndex&)>& edit) {
    rewriteDeltaEntries(t, [&](std::vector<ZipItem>& items) {
        ASSERT_EQ(items.front().name, delta::kIndexEntry);
        std::optional<delta::DeltaIndex> index = delta::parseIndex(items.front().data);
        ASSERT_TRUE(index);
        // Copied whole so that the index keeps its method, time and attributes; only its data is
        // renewed. It goes back to the front, where the next rewrite expects it.
        ZipItem indexItem = items.front();
        items.erase(items.begin());
        edit(items, *index);
        indexItem.data = delta::formatIndex(*index);
        items.insert(items.begin(), indexItem);
    });
}

ZipItem& itemNamed(std::vector<ZipItem>& items, const QString& name) {
    const auto found = std::find_if(items.begin(), items.end(), [&](const ZipItem& item) { return item.name == name; });
    EXPECT_NE(found, items.end()) << name.toStdString();
    static ZipItem none;
    return found == items.end() ? none : *found;
}

void recordDelta(ReleaseToolTest& t) {
    const crypto::FileDigest digest = crypto::sha256OfFile(deltaOf(t));
    ManifestText text(t.manifest());
    // File2 is the key of Bin\Patch2.2.0.zip in the list. The manifest is not signed again.
    text.set(verfile::kFilesDeltaSection, QStringLiteral("File2"),
             formatDeltaArchive({QStringLiteral("Bin\\Patch2.2.0.delta.zip"), {digest.size, digest.sha256}}));
    t.release.publishManifest(text.bytes());
}

}  // namespace norvex::release
