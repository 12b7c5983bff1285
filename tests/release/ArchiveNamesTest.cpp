// Entry names as the customer's disk gets them: check and sign refuse an
// archive whose names the updater would read as code page 437, and repack
// stores those names as UTF-8 without touching any entry's data.

#include "ReleaseFixture.h"
#include "ReleaseTexts.h"
#include "platform/text/CodePage.h"
#include "platform/files/PathRules.h"
#include "platform/files/SystemCalls.h"
#include "platform/zip/ZipHandles.h"
#include "platform/zip/ZipReader.h"

#include <zip.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringDecoder>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

namespace norvex::release {
namespace {

// Archives are written here byte by byte, so that each entry carries exactly
// the flags and extra fields a given zip tool writes.

std::uint32_t crc32Of(QByteArrayView bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

void put16(QByteArray& out, qsizetype value) {
    out.append(static_cast<char>(value & 0xFF));
    out.append(static_cast<char>((value >> 8) & 0xFF));
}

void put32(QByteArray& out, qsizetype value) {
    put16(out, value & 0xFFFF);
    put16(out, (value >> 16) & 0xFFFF);
}

std::uint32_t get16(const QByteArray& in, qsizetype at) {
    const auto byte = [&](qsizetype i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(in.at(i)));
    };
    return byte(at) | (byte(at + 1) << 8);
}

std::uint32_t get32(const QByteArray& in, qsizetype at) {
    return get16(in, at) | (get16(in, at + 2) << 16);
}

constexpr std::uint32_t kUtf8Flag = 0x0800;  // general-purpose bit 11

struct StoredEntry {
    QByteArray name;  // the bytes the tool stored; a folder's end in "/"
    QByteArray data = {};
    bool utf8Flag = false;
    QByteArray extra = {};  // the same in the local header and the central directory
};

// The raw deflate stream of data: qCompress gives a 4-byte size and a zlib
// stream, whose 2-byte header and 4-byte Adler-32 go.
QByteArray deflated(const QByteArray& data) {
    const QByteArray zlib = qCompress(data, 9);
    return zlib.mid(6, zlib.size() - 10);
}

// A ZIP archive of the entries, files deflated, as a Unix zip tool writes it.
QByteArray zipOf(const std::vector<StoredEntry>& entries) {
    constexpr qsizetype kDosTime = (10 << 11) | (20 << 5) | (30 / 2);     // 10:20:30
    constexpr qsizetype kDosDate = ((2024 - 1980) << 9) | (5 << 5) | 1;  // 2024-05-01
    QByteArray out;
    QByteArray central;
    for (const StoredEntry& entry : entries) {
        const bool folder = entry.name.endsWith('/');
        const QByteArray packed = folder ? QByteArray() : deflated(entry.data);
        const qsizetype offset = out.size();
        const auto common = [&](QByteArray& to) {
            put16(to, 20);  // version needed
            put16(to, entry.utf8Flag ? kUtf8Flag : 0);
            put16(to, folder ? 0 : 8);
            put16(to, kDosTime);
            put16(to, kDosDate);
            put32(to, crc32Of(entry.data));
            put32(to, packed.size());
            put32(to, entry.data.size());
            put16(to, entry.name.size());
            put16(to, entry.extra.size());
        };
        put32(out, 0x04034B50);
        common(out);
        out += entry.name + entry.extra + packed;

        put32(central, 0x02014B50);
        put16(central, 0x031E);  // made by Unix, version 3.0
        common(central);
        put16(central, 0);  // comment
        put16(central, 0);  // disk
        put16(central, 0);  // internal attributes
        put32(central, (folder ? 040755 : 0100644) << 16);
        put32(central, offset);
        central += entry.name + entry.extra;
    }
    const qsizetype centralAt = out.size();
    out += central;
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<qsizetype>(entries.size()));
    put16(out, static_cast<qsizetype>(entries.size()));
    put32(out, central.size());
    put32(out, centralAt);
    put16(out, 0);
    return out;
}

// The Info-ZIP Unicode path field (0x7075): version 1, the CRC-32 of the
// stored name it stands for, and the name in UTF-8.
QByteArray unicodePathField(const QByteArray& forStoredName, const QString& name) {
    const QByteArray utf8 = name.toUtf8();
    QByteArray field;
    put16(field, 0x7075);
    put16(field, 5 + utf8.size());
    field.append('\1');
    put32(field, crc32Of(forStoredName));
    return field + utf8;
}

// Each entry's stored name with its general-purpose flags in the central
// directory and in its local header, in directory order.
struct StoredFlags {
    QByteArray name;
    std::uint32_t central = 0;
    std::uint32_t local = 0;
};

std::vector<StoredFlags> flagsOf(const QByteArray& zip) {
    const qsizetype end = zip.lastIndexOf("PK\x05\x06");
    if (end < 0) {
        ADD_FAILURE() << "no end of central directory";
        return {};
    }
    std::vector<StoredFlags> found;
    qsizetype at = get32(zip, end + 16);
    for (std::uint32_t n = get16(zip, end + 10); n > 0; --n) {
        const qsizetype nameSize = get16(zip, at + 28);
        const qsizetype local = get32(zip, at + 42);
        found.push_back({zip.mid(at + 46, nameSize), get16(zip, at + 8), get16(zip, local + 6)});
        at += 46 + nameSize + get16(zip, at + 30) + get16(zip, at + 32);
    }
    return found;
}

// What repack must keep of an entry: its data as stored, and the rest of
// what the central directory says of it but the name.
struct KeptFacts {
    QByteArray compressed;
    std::uint32_t crc = 0;
    std::uint16_t method = 0;
    std::time_t mtime = 0;
    std::uint8_t madeBy = 0;
    std::uint32_t attributes = 0;

    friend bool operator==(const KeptFacts&, const KeptFacts&) = default;
};

std::vector<KeptFacts> keptFactsOf(const QString& file) {
    int code = 0;
    const ZipArchiveHandle archive(zip_open(sys::libraryPath(file).constData(), ZIP_RDONLY, &code));
    if (!archive) {
        ADD_FAILURE() << "libzip cannot open " << file.toStdString() << ": " << code;
        return {};
    }
    std::vector<KeptFacts> facts;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive.get(), 0); ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        KeptFacts kept;
        zip_stat_t stat;
        EXPECT_EQ(zip_stat_index(archive.get(), index, 0, &stat), 0);
        kept.crc = stat.crc;
        kept.method = stat.comp_method;
        kept.mtime = stat.mtime;
        EXPECT_EQ(zip_file_get_external_attributes(archive.get(), index, 0, &kept.madeBy, &kept.attributes), 0);
        ZipFileHandle data(zip_fopen_index(archive.get(), index, ZIP_FL_COMPRESSED));
        EXPECT_NE(data.get(), nullptr);
        char buffer[4096];
        zip_int64_t n = 0;
        while (data && (n = zip_fread(data.get(), buffer, sizeof buffer)) > 0) {
            kept.compressed.append(buffer, static_cast<qsizetype>(n));
        }
        facts.push_back(kept);
    }
    return facts;
}

bool haveGb18030() {
    return codepage::knows(QStringLiteral("GB18030"));
}

// The text of one line that holds every one of words; empty when none does.
QString lineHoldingAll(const QString& text, const QStringList& words) {
    for (const QString& line : text.split(u'\n')) {
        if (std::all_of(words.begin(), words.end(), [&](const QString& w) { return line.contains(w); })) {
            return line;
        }
    }
    return {};
}

QByteArray utf8(const char16_t* text) {
    return QString::fromUtf16(text).toUtf8();
}

QByteArray content(int n) {
    return QStringLiteral("清单定额 %1\n").arg(n).repeated(40).toUtf8();
}

// 定额库/ and 定额库/说明.txt as the zip tools of a Chinese Windows store them.
const QByteArray kGbkFolder = QByteArray("\xB6\xA8\xB6\xEE\xBF\xE2/");
const QByteArray kGbkFile = QByteArray("\xB6\xA8\xB6\xEE\xBF\xE2/\xCB\xB5\xC3\xF7.txt");
const QByteArray kGbkTemplate = QByteArray("Templates/\xB6\xA8\xB6\xEE.txt");

// How check names a GBK name: read as GB18030 where this Qt can, else its bytes.
QStringList gbkMeant(const QString& name, const QString& bytes) {
    if (haveGb18030()) {
        return {name, format(kReleaseNameReadAs, {QStringLiteral("GB18030")})};
    }
    return {bytes, kReleaseNameBytes};
}

enum class Repack { LeavesAlone, Mends, Refuses };

struct NamesRow {
    const char* name;
    std::vector<StoredEntry> entries;
    QStringList checkSays;  // on one line of check's and sign's errors; empty: both take the archive
    Repack repack;
    QStringList names = {};    // Mends: each entry's name afterwards, as the updater reads it
    QString repackSays = {};   // Refuses: the reason
    bool needsGb18030 = false;  // repack reads the names as GB18030
};

void PrintTo(const NamesRow& row, std::ostream* os) {
    *os << row.name;
}

std::vector<NamesRow> namesRows() {
    const QString template1 = QStringLiteral("Templates/定额.txt");
    const QString template2 = QStringLiteral("Templates/说明.txt");
    const QString gbkFolder = QStringLiteral("定额库/");
    const QString gbkFile = QStringLiteral("定额库/说明.txt");
    return {
        // Info-ZIP's zip on a UTF-8 system: UTF-8 bytes, no flag, no field.
        {"InfoZipUtf8WithoutFlag",
         {{utf8(u"Templates/定额.txt"), content(1)},
          {"readme.txt", content(2)},
          {utf8(u"Templates/说明.txt"), content(3)}},
         {QStringLiteral("2 个条目"), template1, format(kReleaseNameReadAs, {QStringLiteral("UTF-8")}),
          QStringLiteral("Templates/σ«ÜΘó¥.txt"), QStringLiteral("norvex-release repack")},
         Repack::Mends,
         {template1, QStringLiteral("readme.txt"), template2}},
        // The zip tool of a Chinese Windows: GBK bytes, no flag.
        {"GbkWithoutFlag",
         {{kGbkFolder}, {kGbkFile, content(4)}},
         QStringList{QStringLiteral("2 个条目"), QStringLiteral("╢¿╢ε┐Γ/"),
                     QStringLiteral("norvex-release repack")} +
             gbkMeant(gbkFolder, QStringLiteral("\\xB6\\xA8\\xB6\\xEE\\xBF\\xE2/")),
         Repack::Mends,
         {gbkFolder, gbkFile},
         {},
         true},
        // A Unicode path field left over from a rename: its CRC is another
        // name's, so the updater reads the stored bytes as code page 437.
        {"StaleUnicodePathField",
         {{kGbkTemplate, content(5), false, unicodePathField("Templates/old.txt", template1)}},
         QStringList{QStringLiteral("Templates/╢¿╢ε.txt"), QStringLiteral("norvex-release repack")} +
             gbkMeant(template1, QStringLiteral("Templates/\\xB6\\xA8\\xB6\\xEE.txt")),
         Repack::Mends,
         {template1},
         {},
         true},
        // Bytes that are neither UTF-8 nor GB18030: shown as bytes; repack
        // cannot tell what they meant.
        {"Undecodable",
         {{"\xFF\xFE.txt", content(6)}},
         {QStringLiteral("\\xFF\\xFE.txt"), kReleaseNameBytes, QStringLiteral("\u00A0■.txt")},
         Repack::Refuses,
         {},
         QStringLiteral("\\xFF\\xFE.txt")},
        // What the updater refuses anyway is no archive to mend.
        {"RefusedByTheUpdater",
         {{utf8(u"Templates/定额.txt"), content(7)}, {"../outside.txt", content(8)}},
         {QStringLiteral("../outside.txt"), QStringLiteral("“..”")},
         Repack::Refuses,
         {},
         QStringLiteral("“..”")},
        {"Utf8WithFlag",
         {{utf8(u"Templates/定额.txt"), content(9), true}, {gbkFile.toUtf8(), content(10), true}},
         {},
         Repack::LeavesAlone},
        // A code-page name with a matching Unicode path field, as Info-ZIP's
        // zip writes on a Windows whose code page is not UTF-8.
        {"UnicodePathField",
         {{kGbkTemplate, content(11), false, unicodePathField(kGbkTemplate, template1)}},
         {},
         Repack::LeavesAlone},
        {"AsciiOnly", {{"Bin/", {}}, {"Bin/Velmora.dll", content(12)}}, {}, Repack::LeavesAlone},
    };
}

class ArchiveNamesTest : public ReleaseToolTest, public ::testing::WithParamInterface<NamesRow> {
public:
    QString archive() const { return release.path(QStringLiteral("Patch2.2.0.zip")); }

    void publish(const std::vector<StoredEntry>& entries) {
        writeManifest("Ver=2.2.0", {"Patch2.2.0.zip"});
        test::writeFile(archive(), zipOf(entries));
    }

    Printed repackIt(const QString& encoding = kDefaultNameEncoding) {
        return capture([&](Streams io) { return repack(archive(), encoding, io); });
    }
};

TEST_P(ArchiveNamesTest, CheckAndSignRefuseNamesTheUpdaterReadsAsCodePage437) {
    const NamesRow& row = GetParam();
    publish(row.entries);
    const QByteArray before = test::readFile(archive());

    const Printed signed_ = signWith(1);
    const Printed checked = signed_.code == kExitOk
                                ? checkWith(1)
                                : capture([&](Streams io) { return check(release.path(), CheckOptions{}, io); });
    if (row.checkSays.isEmpty()) {
        EXPECT_EQ(signed_.code, kExitOk) << signed_.err.toStdString();
        EXPECT_EQ(checked.code, kExitOk) << checked.err.toStdString();
    } else {
        const QStringList says = row.checkSays + QStringList{QStringLiteral("Patch2.2.0.zip")};
        EXPECT_EQ(signed_.code, kExitFailed);
        EXPECT_FALSE(lineHoldingAll(signed_.err, says).isEmpty()) << signed_.err.toStdString();
        EXPECT_FALSE(QFile::exists(release.path(QStringLiteral("VelmoraCostVersion.ini.sig"))));
        EXPECT_EQ(checked.code, kExitFailed);
        const QString line = lineHoldingAll(checked.err, says);
        EXPECT_TRUE(line.startsWith(kReleaseDefect)) << checked.err.toStdString();
        if (row.checkSays.contains(QStringLiteral("norvex-release repack"))) {
            EXPECT_TRUE(line.contains(shownPath(archive()))) << line.toStdString();  // the repack to run
        }
    }
    // One line for the archive, however many names are wrong.
    EXPECT_LE(checked.err.count(QStringLiteral("norvex-release repack")), 1) << checked.err.toStdString();
    EXPECT_EQ(test::readFile(archive()), before);
}

TEST_P(ArchiveNamesTest, RepackStoresNamesAsUtf8AndKeepsEveryEntrysData) {
    const NamesRow& row = GetParam();
    if (row.needsGb18030 && !haveGb18030()) {
        GTEST_SKIP() << "this Qt reads no GB18030";
    }
    publish(row.entries);
    const QByteArray before = test::readFile(archive());
    const QString original = dir.file(QStringLiteral("original.zip"));
    test::writeFile(original, before);
    // Not the mode a new file gets: the archive keeps its own.
    ASSERT_TRUE(QFile::setPermissions(archive(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    const QFile::Permissions permissions = QFile::permissions(archive());

    const Printed repacked = repackIt();
    // Whatever happened, nothing is left beside the archive.
    EXPECT_EQ(QDir(release.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("Patch2.2.0.zip"), QStringLiteral("VelmoraCostVersion.ini")}));
    if (row.repack == Repack::LeavesAlone) {
        EXPECT_EQ(repacked.code, kExitOk) << repacked.err.toStdString();
        EXPECT_EQ(test::readFile(archive()), before);
        return;
    }
    if (row.repack == Repack::Refuses) {
        EXPECT_EQ(repacked.code, kExitFailed);
        EXPECT_TRUE(repacked.err.contains(row.repackSays)) << repacked.err.toStdString();
        EXPECT_EQ(test::readFile(archive()), before);
        return;
    }
    ASSERT_EQ(repacked.code, kExitOk) << repacked.err.toStdString();
    EXPECT_EQ(QFile::permissions(archive()), permissions);

    // Every name that was not read as meant is printed, as it was read and
    // as it is now; the others are not.
    const std::vector<StoredFlags> flags = flagsOf(test::readFile(archive()));
    ASSERT_EQ(flags.size(), row.entries.size());
    for (size_t i = 0; i < row.entries.size(); ++i) {
        const QString now = row.names.at(static_cast<qsizetype>(i));
        const bool ascii = std::all_of(now.begin(), now.end(), [](QChar c) { return c.unicode() < 0x80; });
        EXPECT_EQ(repacked.out.contains(QStringLiteral(" → ") + now), !ascii) << repacked.out.toStdString();
        // Stored as UTF-8, flagged as such in both headers.
        EXPECT_EQ(flags[i].name, now.toUtf8());
        EXPECT_EQ((flags[i].central & kUtf8Flag) != 0, !ascii) << now.toStdString();
        EXPECT_EQ((flags[i].local & kUtf8Flag) != 0, !ascii) << now.toStdString();
    }

    // The data as it was, byte for byte.
    EXPECT_EQ(keptFactsOf(archive()), keptFactsOf(original));

    // The updater reads and extracts the names as meant.
    ZipReader reader;
    reader.open(archive());
    reader.extractAll(dir.path());
    for (size_t i = 0; i < row.entries.size(); ++i) {
        const QString name = row.names.at(static_cast<qsizetype>(i));
        if (name.endsWith(u'/')) {
            EXPECT_TRUE(QDir(dir.file(name)).exists()) << name.toStdString();
        } else {
            EXPECT_EQ(test::readFile(dir.file(name)), row.entries[i].data) << name.toStdString();
        }
    }
    reader.close();

    // The release is now one to publish.
    const Printed signed_ = signWith(1);
    ASSERT_EQ(signed_.code, kExitOk) << signed_.err.toStdString();
    const Printed checked = checkWith(1);
    EXPECT_EQ(checked.code, kExitOk) << checked.err.toStdString();

    // A second repack finds nothing to do.
    const QByteArray mended = test::readFile(archive());
    EXPECT_EQ(repackIt().code, kExitOk);
    EXPECT_EQ(test::readFile(archive()), mended);
}

INSTANTIATE_TEST_SUITE_P(Archives, ArchiveNamesTest, ::testing::ValuesIn(namesRows()),
                         [](const ::testing::TestParamInfo<NamesRow>& row) { return std::string(row.param.name); });

// --encoding decides only for names that are not all UTF-8, and a name it
// cannot read stops repack before anything is written.
TEST_F(ReleaseToolTest, RepackReadsNamesInTheEncodingGiven) {
    if (!codepage::knows(QStringLiteral("Big5"))) {
        GTEST_SKIP() << "this Qt reads no Big5";
    }
    const QString archive = release.path(QStringLiteral("Patch2.2.0.zip"));
    // 說明.txt in Big5; as GB18030 it reads as other characters.
    test::writeFile(archive, zipOf({{QByteArray("\xBB\xA1\xA9\xFA.txt"), content(1)}}));
    ASSERT_EQ(capture([&](Streams io) { return repack(archive, QStringLiteral("Big5"), io); }).code, kExitOk);
    ZipReader reader;
    reader.open(archive);
    reader.extractAll(dir.path());
    EXPECT_EQ(test::readFile(dir.file(QStringLiteral("說明.txt"))), content(1));
}

TEST_F(ReleaseToolTest, RepackOnTheCommandLineExitsAsTheOtherSubcommands) {
    const QString archive = release.path(QStringLiteral("Patch2.2.0.zip"));
    test::writeFile(archive, zipOf({{utf8(u"Templates/定额.txt"), content(1)}}));
    const QByteArray before = test::readFile(archive);
    const auto run = [](const QStringList& arguments) {
        QProcess process;
        process.start(QStringLiteral(NORVEX_RELEASE_BINARY), arguments);
        EXPECT_TRUE(process.waitForFinished(60000));
        return Printed{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                       QString::fromUtf8(process.readAllStandardError())};
    };
    struct Case {
        QStringList arguments;
        int code;
        QString said;
    };
    const QString repackWord = QStringLiteral("repack");
    const Case refused[] = {
        {{repackWord}, kExitUsage, QStringLiteral("ARCHIVE")},
        {{repackWord, archive, archive}, kExitUsage, QStringLiteral("ARCHIVE")},
        {{repackWord, archive, QStringLiteral("--encoding"), QStringLiteral("NoSuchEncoding")}, kExitUsage,
         QStringLiteral("--encoding NoSuchEncoding")},
        {{repackWord, archive, QStringLiteral("--codepage"), QStringLiteral("936")}, kExitUsage,
         QStringLiteral("codepage")},
        {{repackWord, dir.file(QStringLiteral("missing.zip"))}, kExitFailed, QStringLiteral("missing.zip")},
    };
    for (const Case& c : refused) {
        const Printed printed = run(c.arguments);
        EXPECT_EQ(printed.code, c.code) << c.arguments.join(u' ').toStdString();
        EXPECT_TRUE(printed.err.contains(c.said)) << printed.err.toStdString();
        EXPECT_EQ(test::readFile(archive), before);
    }

    const Printed mended = run({repackWord, archive});
    EXPECT_EQ(mended.code, kExitOk) << mended.err.toStdString();
    EXPECT_TRUE(mended.out.contains(QStringLiteral("Templates/σ«ÜΘó¥.txt → Templates/定额.txt")))
        << mended.out.toStdString();
    const Printed again = run({repackWord, archive, QStringLiteral("--encoding"), QStringLiteral("UTF-8")});
    EXPECT_EQ(again.code, kExitOk) << again.err.toStdString();
    EXPECT_TRUE(again.out.contains(shownPath(archive))) << again.out.toStdString();

    const Printed help = run({QStringLiteral("--help")});
    EXPECT_TRUE(help.out.contains(QStringLiteral("repack"))) << help.out.toStdString();
}

}  // namespace
}  // namespace norvex::release
