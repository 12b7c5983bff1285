#include "platform/zip/ZipReader.h"

#include "platform/text/Errors.h"
#include "platform/files/SystemErrorText.h"
#include "platform/zip/ZipOpening.h"
#include "platform/zip/ZipTargets.h"
#include "platform/zip/ZipWorkers.h"

#include "support/ZipBuilder.h"
#include "support/ErrorMatchers.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimeZone>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iostream>
#include <string>
#include <tuple>
#include <system_error>
#include <thread>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace norvex {
namespace {

using test::ContainsText;
using test::ErrorMessage;
using test::ZipEntrySpec;
using ::testing::AllOf;
using ::testing::Throws;
}  // namespace

void PrintTo(Inflate inflate, std::ostream* os) {
    *os << (inflate == Inflate::Isal ? "ISA-L" : "zlib");
}

namespace {

ZipEntrySpec file(const QByteArray& name, const QByteArray& data) {
    return {.name = name, .data = data};
}

// Text-like data that deflate shrinks, with enough variety that a garbled
// stream does not decode to the same bytes by chance.
//
// QRandomGenerator, not a std::mt19937 of our own: with MinGW-w64's GCC the
// linker keeps this file's copy of std::mt19937's code in place of QtCore's,
// which QtCore was compiled to expect leaves certain registers alone (GCC's
// interprocedural register allocation), and QRandomGenerator then crashes.
QByteArray sampleData(qsizetype size, unsigned seed) {
    static const char* const kWords[] = {"update", "archive", "版本", "folder", "price", "定额",
                                         "entry", "quantity", "清单", "project", "rate", "造价"};
    QRandomGenerator random(seed);
    const auto pick = [&random] { return random.bounded(static_cast<quint32>(std::size(kWords))); };
    QByteArray data;
    data.reserve(size + 64);
    int line = 0;
    while (data.size() < size) {
        data += QByteArray::number(++line) + ':';
        for (int i = 0; i < 8; ++i) {
            data += ' ';
            data += kWords[pick()];
        }
        data += '\n';
    }
    data.truncate(size);
    return data;
}

// A list of paths as one sorted text, one a line, which reads well in a
// failure message.
QString listing(QStringList paths) {
    paths.sort();
    return paths.join(u'\n');
}

// Everything under root, folders with a trailing "/", hidden files included
// (a temporary file left behind would be one).
QString treeOf(const QString& root) {
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext()) {
        it.next();
        const QString relative = base.relativeFilePath(it.filePath());
        entries.append(it.fileInfo().isDir() && !it.fileInfo().isSymLink() ? relative + u'/' : relative);
    }
    return listing(entries);
}

// The folders on the way to each path, and the paths (a folder's with "/").
QString treeWith(const QStringList& files) {
    QStringList entries;
    for (const QString& relativePath : files) {
        const QStringList parts = relativePath.split(u'/');
        QString path;
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            path += parts[i] + u'/';
            if (!entries.contains(path)) {
                entries.append(path);
            }
        }
        if (!entries.contains(relativePath)) {
            entries.append(relativePath);
        }
    }
    return listing(entries);
}

// What the tests look at of an extracted file (a link itself, not what it
// leads to).
struct FileFacts {
    bool regular = false;  // a file, neither a folder nor a link
    unsigned mode = 0;     // the permission bits
    std::int64_t modified = 0;
};

FileFacts factsOf(const QString& path) {
#ifdef _WIN32
    // Of the permission bits, Windows keeps one: the read-only attribute.
    const QFileInfo info(path);
    EXPECT_TRUE(info.exists() || info.isSymLink()) << path.toStdString();
    return {info.isFile() && !info.isSymLink(), info.isWritable() ? 0666u : 0444u,
            info.lastModified().toSecsSinceEpoch()};
#else
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return {S_ISREG(info.st_mode), info.st_mode & 07777u, info.st_mtime};
#endif
}

// The permission bits a file given mode ends up with here: on Windows, the
// read-only attribute when the owner may not write.
unsigned kept(unsigned mode) {
#ifdef _WIN32
    return (mode & 0200) != 0 ? 0666u : 0444u;
#else
    return mode;
#endif
}

// The local time zone for one test; libzip reads entry times through it.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone)
        : hadZone_(qEnvironmentVariableIsSet("TZ")), previous_(qgetenv("TZ")) {
        qputenv("TZ", zone);
        takeZone();
    }
    ~ScopedTimeZone() {
        if (hadZone_) {
            qputenv("TZ", previous_);
        } else {
            qunsetenv("TZ");
        }
        takeZone();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    static void takeZone() {
#ifdef _WIN32
        ::_tzset();
#else
        ::tzset();
#endif
    }

    bool hadZone_;
    QByteArray previous_;
};

#ifndef _WIN32
void setModificationTime(const QString& path, std::time_t time) {
    const timespec times[2] = {{time, 0}, {time, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

void runTool(const QString& program, const QStringList& arguments, const QString& workingFolder) {
    QProcess process;
    process.setWorkingDirectory(workingFolder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ASSERT_TRUE(process.waitForFinished(60000)) << program.toStdString();
    ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(process.exitCode(), 0) << program.toStdString() << ": "
                                     << process.readAll().toStdString();
}
#endif

class ZipReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef _WIN32
        // Expected permission bits below assume the usual umask.
        previousUmask_ = ::umask(022);
#endif
        ASSERT_TRUE(QDir().mkpath(install));
    }
#ifndef _WIN32
    void TearDown() override { ::umask(previousUmask_); }
#endif

    void writeArchive(const std::vector<ZipEntrySpec>& entries,
                      const std::vector<std::size_t>& centralOrder = {}) const {
        test::writeFile(archive, test::buildZip(entries, centralOrder));
    }

    void extract(const std::vector<ZipEntrySpec>& entries) const {
        writeArchive(entries);
        ZipReader reader;
        reader.setInflate(inflate);
        reader.open(archive);
        reader.extractAll(install);
    }

    // The text of the error that extraction stops with.
    QString extractionError(const std::vector<ZipEntrySpec>& entries,
                            const std::vector<std::size_t>& centralOrder = {}) const {
        writeArchive(entries, centralOrder);
        ZipReader reader;
        reader.setInflate(inflate);
        reader.open(archive);
        try {
            reader.extractAll(install);
        } catch (const Error& e) {
            return e.message();
        }
        ADD_FAILURE() << "extraction did not fail";
        return {};
    }

    QString installed(const QString& relativePath) const { return install + u'/' + relativePath; }

    test::TempFolder temp;
    const QString install = temp.file(QStringLiteral("inst"));
    const QString archive = temp.file(QStringLiteral("update.zip"));
    Inflate inflate = Inflate::Isal;

#ifndef _WIN32
private:
    mode_t previousUmask_ = 022;
#endif
};

// ---------------------------------------------------------------- names

struct NameCase {
    const char* label;
    QByteArray stored;
    std::uint16_t flags;
    QByteArray extra;
    QString expected;
};

// Its name in the test list and in failure messages.
void PrintTo(const NameCase& row, std::ostream* os) {
    *os << row.label;
}

class ZipNameTest : public ZipReaderTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ZipNameTest, EntryLandsUnderItsDecodedName) {
    const NameCase& c = GetParam();
    extract({{.name = c.stored, .data = "content", .flags = c.flags, .extra = c.extra}});

    EXPECT_EQ(treeOf(install), treeWith({c.expected}));
    EXPECT_EQ(test::readFile(installed(c.expected)), "content");
}

constexpr std::uint16_t kUtf8Flag = 1u << 11;

INSTANTIATE_TEST_SUITE_P(
    Encodings, ZipNameTest,
    ::testing::Values(
        NameCase{"Ascii", "readme.txt", 0, {}, QStringLiteral("readme.txt")},
        NameCase{"Cp437WithoutFlag", "\x81" "ber.txt", 0, {}, QStringLiteral("über.txt")},
        NameCase{"Cp437BoxDrawing", "\xC9\xCD\xBB.txt", 0, {}, QStringLiteral("╔═╗.txt")},
        // Bytes that happen to be UTF-8 are still code page 437 without the flag.
        NameCase{"Utf8BytesWithoutFlagAreCp437", "\xC3\xBC.txt", 0, {}, QStringLiteral("├╝.txt")},
        NameCase{"Utf8WithFlag", "\xC3\xBC.txt", kUtf8Flag, {}, QStringLiteral("ü.txt")},
        NameCase{"ChineseUtf8WithFlag", QStringLiteral("升级/说明.txt").toUtf8(), kUtf8Flag, {},
                 QStringLiteral("升级/说明.txt")},
        NameCase{"UnicodePathField", "\x81.txt", 0,
                 test::unicodePathField("\x81.txt", QStringLiteral("定额/Übersicht.txt")),
                 QStringLiteral("定额/Übersicht.txt")},
        NameCase{"UnicodePathFieldBeatsUtf8Flag", "plain.txt", kUtf8Flag,
                 test::unicodePathField("plain.txt", QStringLiteral("清单.txt")),
                 QStringLiteral("清单.txt")},
        // A field whose CRC belongs to another name is stale: a tool renamed
        // the entry without updating it.
        NameCase{"StaleUnicodePathFieldIgnored", "\x81.txt", 0,
                 test::unicodePathField("old.txt", QStringLiteral("stale.txt")),
                 QStringLiteral("ü.txt")},
        NameCase{"BackslashesSeparateFolders", "Bin\\Plugins\\tool.dll", 0, {},
                 QStringLiteral("Bin/Plugins/tool.dll")},
        NameCase{"MixedSeparators", "Bin/Res\\zh-CN/text.ini", 0, {},
                 QStringLiteral("Bin/Res/zh-CN/text.ini")},
        NameCase{"EmptyAndDotPartsIgnored", "Bin//./conf.ini", 0, {}, QStringLiteral("Bin/conf.ini")}),
    [](const auto& row) { return std::string(row.param.label); });

// ---------------------------------------------------------------- folders

TEST_F(ZipReaderTest, FolderEntriesAndDeepPathsCreateTheirFolders) {
    ASSERT_TRUE(QDir().mkpath(installed(QStringLiteral("Existing"))));
    extract({
        file("Empty/", {}),
        file("Win\\Style\\", {}),
        file("Existing/", {}),
        file("a/b/c/d/e/f/g/h/i/j/k/l/deep.txt", "deep"),
    });

    EXPECT_EQ(treeOf(install), treeWith({QStringLiteral("a/b/c/d/e/f/g/h/i/j/k/l/deep.txt"),
                                         QStringLiteral("Empty/"), QStringLiteral("Existing/"),
                                         QStringLiteral("Win/Style/")}));
    EXPECT_EQ(test::readFile(installed(QStringLiteral("a/b/c/d/e/f/g/h/i/j/k/l/deep.txt"))), "deep");
}

TEST_F(ZipReaderTest, TargetsOfTheWrongKindAreRefused) {
    ASSERT_TRUE(QDir().mkpath(installed(QStringLiteral("Config"))));
    const QString folderInTheWay = extractionError({file("Config", "a file where a folder is")});
    EXPECT_TRUE(folderInTheWay.contains(QDir::toNativeSeparators(installed(QStringLiteral("Config")))))
        << folderInTheWay.toStdString();

    test::writeFile(installed(QStringLiteral("Lib")), "a file where a folder should go");
    const QString fileInTheWay = extractionError({file("Lib/x.dll", "x")});
    EXPECT_TRUE(fileInTheWay.contains(QStringLiteral("Lib/x.dll"))) << fileInTheWay.toStdString();
    EXPECT_TRUE(fileInTheWay.contains(QStringLiteral("不是文件夹"))) << fileInTheWay.toStdString();

    EXPECT_EQ(treeOf(install), listing({QStringLiteral("Config/"), QStringLiteral("Lib")}));
}

// ---------------------------------------------------------------- order, replacing

TEST_F(ZipReaderTest, OfTwoRefusedEntriesTheFirstInTheDirectoryIsNamedAndNothingIsWritten) {
    // The data of "data-first.bin" comes first in the file, but the central
    // directory lists "listed-first.bin" before it.
    const QString message = extractionError({{.name = "data-first.bin", .data = "x", .method = 12},
                                             file("ok.txt", "1"),
                                             {.name = "listed-first.bin", .data = "y", .method = 14}},
                                            {2, 1, 0});
    EXPECT_TRUE(message.contains(QStringLiteral("listed-first.bin"))) << message.toStdString();
    EXPECT_EQ(treeOf(install), QString());
}

TEST_F(ZipReaderTest, EntryReplacesAnExistingFileCompletely) {
    test::writeFile(installed(QStringLiteral("Bin/app.cfg")),
                    "an old configuration, much longer than the new one\n");
    extract({file("Bin/app.cfg", "new\n")});

    EXPECT_EQ(test::readFile(installed(QStringLiteral("Bin/app.cfg"))), "new\n");
    EXPECT_EQ(treeOf(install), treeWith({QStringLiteral("Bin/app.cfg")}));
}

// A delta archive's index and patches: read by the caller, their targets
// prepared, their data never written by the extraction.
TEST_F(ZipReaderTest, EntriesLeftOutAreReadByTheCallerAndNotExtracted) {
    const QByteArray patch = sampleData(300000, 4);
    writeArchive({file("index", "the index"), file("a.txt", "whole"),
                  {.name = "Bin/core.dll", .data = patch, .method = 0}});
    ZipReader reader;
    reader.open(archive);
    EXPECT_EQ(reader.readEntry(QStringLiteral("index"), 100), QByteArray("the index"));
    EXPECT_EQ(reader.readEntry(QStringLiteral("missing"), 100), std::nullopt);
    EXPECT_THAT([&] { reader.readEntry(QStringLiteral("index"), 8); },
                Throws<Error>(ErrorMessage(ContainsText(QStringLiteral("index")))));

    const std::unique_ptr<ZipReader::StoredEntry> stored = reader.openStored(QStringLiteral("Bin/core.dll"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), static_cast<std::uint64_t>(patch.size()));
    // Side by side, as a patch's streams are read: back, forth, to the end.
    char piece[1000];
    for (const std::uint64_t at : {std::uint64_t{250000}, std::uint64_t{10}, std::uint64_t{299500}}) {
        const std::size_t got = stored->readAt(at, piece, sizeof piece);
        ASSERT_EQ(got, std::min<std::size_t>(sizeof piece, static_cast<std::size_t>(static_cast<std::uint64_t>(patch.size()) - at)));
        EXPECT_EQ(QByteArray(piece, static_cast<qsizetype>(got)), patch.mid(static_cast<qsizetype>(at), static_cast<qsizetype>(got)));
    }
    EXPECT_EQ(stored->readAt(static_cast<std::uint64_t>(patch.size()), piece, sizeof piece), 0U);
    // Only stored data can be read at an offset.
    EXPECT_THROW(reader.openStored(QStringLiteral("a.txt")), Error);
    EXPECT_EQ(reader.openStored(QStringLiteral("missing")), nullptr);

    reader.setLeftOut({QStringLiteral("index"), QStringLiteral("Bin/core.dll")});
    reader.extractAll(install);
    EXPECT_EQ(test::readFile(installed(QStringLiteral("a.txt"))), "whole");
    EXPECT_TRUE(QFileInfo(installed(QStringLiteral("Bin"))).isDir());  // ready for the patched file
    EXPECT_FALSE(QFile::exists(installed(QStringLiteral("Bin/core.dll"))));
    EXPECT_FALSE(QFile::exists(installed(QStringLiteral("index"))));
}

// An entry read whole is checked as an extracted one is.
TEST_F(ZipReaderTest, AnEntryReadWholeWithABadCrcIsRefused) {
    writeArchive({{.name = "index", .data = "the index", .crc = 0x12345678}});
    ZipReader reader;
    reader.open(archive);
    EXPECT_THROW(reader.readEntry(QStringLiteral("index"), 100), Error);
}

TEST_F(ZipReaderTest, OneReaderExtractsArchivesInTurnAndReleasesThem) {
    const QString first = temp.file(QStringLiteral("Patch1.zip"));
    const QString second = temp.file(QStringLiteral("Patch2.zip"));
    const QString damaged = temp.file(QStringLiteral("Damaged.zip"));
    const QString html = temp.file(QStringLiteral("NotFound.zip"));
    test::writeFile(first, test::buildZip({file("same.txt", "from the first"), file("one.txt", "1")}));
    test::writeFile(second, test::buildZip({file("same.txt", "from the second"), file("two.txt", "2")}));
    test::writeFile(damaged, test::buildZip({{.name = "bad.txt", .data = "abc", .crc = 1}}));
    test::writeFile(html, "<html><body>404</body></html>");

    const int descriptors = test::openDescriptorCount();
    {
        ZipReader reader;
        EXPECT_THROW(reader.extractAll(install), Error);  // nothing open yet

        for (const QString& path : {first, second}) {
            reader.open(path);
            reader.extractAll(install);
            reader.close();
        }
        reader.open(damaged);
        EXPECT_THROW(reader.extractAll(install), Error);
        EXPECT_THROW(reader.open(html), Error);
        EXPECT_FALSE(reader.isOpen());  // the damaged one was closed by the attempt
        reader.open(first);             // left open for the destructor
        EXPECT_TRUE(reader.isOpen());
        EXPECT_EQ(reader.archivePath(), first);
    }
    EXPECT_EQ(test::openDescriptorCount(), descriptors);

    // The archive later in the run wins.
    EXPECT_EQ(test::readFile(installed(QStringLiteral("same.txt"))), "from the second");
    EXPECT_EQ(treeOf(install), listing({QStringLiteral("one.txt"), QStringLiteral("same.txt"),
                                        QStringLiteral("two.txt")}));
}

// ---------------------------------------------------------------- damaged entries

struct DamageCase {
    const char* label;
    ZipEntrySpec entry;  // named "bad.bin"
};

// Its name in the test list and in failure messages.
void PrintTo(const DamageCase& row, std::ostream* os) {
    *os << row.label;
}

class ZipDamageTest
    : public ZipReaderTest,
      public ::testing::WithParamInterface<std::tuple<DamageCase, bool, Inflate>> {};

// Larger than one chunk, so that some of it reaches the disk before libzip
// finds out at the end that it is wrong.
const QByteArray kLargeData = sampleData(1024 * 1024 + 12345, 7);

QByteArray garbled(QByteArray bytes) {
    for (qsizetype i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) {
        bytes[i] = static_cast<char>(~bytes[i]);
    }
    return bytes;
}

TEST_P(ZipDamageTest, DamagedEntryLeavesNoFileBehind) {
    const auto& [damage, targetExists, inflatePath] = GetParam();
    inflate = inflatePath;
    if (targetExists) {
        test::writeFile(installed(QStringLiteral("bad.bin")), "the previous version");
    }

    const QString message =
        extractionError({file("first.txt", "first"), damage.entry, file("after.txt", "after")});

    EXPECT_TRUE(message.contains(QDir::toNativeSeparators(archive))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("bad.bin"))) << message.toStdString();
    // The damaged entry neither truncated the old file nor left its
    // temporary file. The sound entries may have been written meanwhile (in
    // an update they go to the staging folder, which is thrown away).
    QStringList tree = treeOf(install).split(u'\n', Qt::SkipEmptyParts);
    tree.removeAll(QStringLiteral("first.txt"));
    tree.removeAll(QStringLiteral("after.txt"));
    if (targetExists) {
        EXPECT_EQ(test::readFile(installed(QStringLiteral("bad.bin"))), "the previous version");
        EXPECT_EQ(tree, QStringList({QStringLiteral("bad.bin")}));
    } else {
        EXPECT_TRUE(tree.isEmpty()) << tree.join(u' ').toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ZipDamageTest,
    ::testing::Combine(
        ::testing::Values(
            DamageCase{"StoredBadCrc",
                       {.name = "bad.bin", .data = kLargeData, .method = 0,
                        .crc = test::crc32Of(kLargeData) ^ 0x00010000u}},
            DamageCase{"DeflatedBadCrc",
                       {.name = "bad.bin", .data = kLargeData, .method = 8,
                        .crc = test::crc32Of(kLargeData) ^ 0x00010000u}},
            DamageCase{"DeflateStreamGarbled",
                       {.name = "bad.bin", .data = kLargeData, .method = 8,
                        .compressed = garbled(test::deflateRaw(kLargeData))}},
            DamageCase{"DeflateStreamCut",
                       {.name = "bad.bin", .data = kLargeData, .method = 8,
                        .compressed = test::deflateRaw(kLargeData).first(40000)}},
            DamageCase{"StoredDataShort",
                       {.name = "bad.bin", .data = kLargeData, .method = 0,
                        .compressed = kLargeData.first(kLargeData.size() / 2)}},
            // The CRC is right for what inflates; the declared size is not.
            DamageCase{"InflatesBeyondItsDeclaredSize",
                       {.name = "bad.bin", .data = kLargeData, .method = 8,
                        .declaredSize = static_cast<std::uint32_t>(kLargeData.size() - 70000)}},
            DamageCase{"InflatesShortOfItsDeclaredSize",
                       {.name = "bad.bin", .data = kLargeData, .method = 8,
                        .declaredSize = static_cast<std::uint32_t>(kLargeData.size() + 1)}},
            DamageCase{"StoredBeyondItsDeclaredSize",
                       {.name = "bad.bin", .data = kLargeData, .method = 0,
                        .declaredSize = 1000}}),
        ::testing::Bool(), ::testing::Values(Inflate::Isal, Inflate::Zlib)),
    [](const auto& row) {
        return std::string(std::get<0>(row.param).label) +
               (std::get<1>(row.param) ? "_OverExistingFile" : "_NewFile") +
               (std::get<2>(row.param) == Inflate::Isal ? "_Isal" : "_Zlib");
    });

// Windows has no limit on the size of a process's files (RLIMIT_FSIZE) that
// would turn a reservation of the declared size into a failure.
#ifndef _WIN32
// A declared size that the entry's data could never inflate to reserves no
// disk for it. Files are limited to 16 MiB here, so reserving the 3 GiB the
// directory claims would fail as a write error instead of the entry being
// refused as damaged.
TEST_F(ZipReaderTest, ADeclaredSizeTheDataCannotReachReservesNoSpace) {
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit small = previous;
    small.rlim_cur = 16 * 1024 * 1024;
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const QString error = extractionError(
        {{.name = "big.bin", .data = sampleData(4096, 3), .method = 8, .declaredSize = 3u << 30}});
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_TRUE(error.contains(QStringLiteral("数据比压缩文件中记录的长度短"))) << error.toStdString();
}
#endif

// The data paths on entries that are sound: every combination comes out
// byte for byte, on both inflate paths and with one or two threads.
struct SoundCase {
    const char* label;
    std::vector<ZipEntrySpec> entries;
};

// Its name in the test list and in failure messages.
void PrintTo(const SoundCase& row, std::ostream* os) {
    *os << row.label;
}

class ZipInflatePathTest
    : public ZipReaderTest,
      public ::testing::WithParamInterface<std::tuple<SoundCase, Inflate, int>> {};

TEST_P(ZipInflatePathTest, SoundEntriesComeOutByteForByte) {
    const auto& [sound, inflatePath, workers] = GetParam();
    writeArchive(sound.entries);
    ZipReader reader;
    reader.setInflate(inflatePath);
    reader.setWorkers(workers);
    reader.open(archive);
    reader.extractAll(install);
    QStringList names;
    for (const ZipEntrySpec& e : sound.entries) {
        EXPECT_EQ(test::readFile(installed(QString::fromUtf8(e.name))), e.data) << e.name.toStdString();
        names.append(QString::fromUtf8(e.name));
    }
    EXPECT_EQ(treeOf(install), treeWith(names));
}

QByteArray incompressible(qsizetype size) {
    return test::randomBytes(size, 99);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ZipInflatePathTest,
    ::testing::Combine(
        ::testing::Values(
            SoundCase{"ZeroLength",
                      {{.name = "empty-stored", .data = {}, .method = 0},
                       {.name = "empty-deflated", .data = {}, .method = 8}}},
            SoundCase{"StoredAndDeflatedMixed",
                      {{.name = "a.txt", .data = sampleData(3 * 1024 * 1024, 1), .method = 8},
                       {.name = "b.bin", .data = incompressible(2 * 1024 * 1024 + 17), .method = 0},
                       {.name = "c/d.txt", .data = sampleData(70000, 2), .method = 8},
                       {.name = "c/e.bin", .data = incompressible(5), .method = 0}}},
            SoundCase{"LargerThanTheBuffers",
                      {{.name = "big.txt", .data = sampleData(5 * 1024 * 1024 + 3, 3), .method = 8}}},
            SoundCase{"StreamedWithDescriptors",
                      {{.name = "s.txt", .data = sampleData(300000, 4),
                        .descriptor = ZipEntrySpec::Descriptor::Signed},
                       {.name = "u.bin", .data = incompressible(100000), .method = 0,
                        .descriptor = ZipEntrySpec::Descriptor::Unsigned}}},
            SoundCase{"Zip64Sizes",
                      {{.name = "z.txt", .data = sampleData(1024 * 1024 + 9, 5), .zip64 = true},
                       {.name = "z.bin", .data = incompressible(4099), .method = 0, .zip64 = true}}},
            // As Python streams with force_zip64: 8-byte sizes in the descriptor.
            SoundCase{"Zip64SizesStreamed",
                      {{.name = "z.txt", .data = sampleData(200000, 6),
                        .descriptor = ZipEntrySpec::Descriptor::Signed, .zip64 = true}}}),
        ::testing::Values(Inflate::Isal, Inflate::Zlib), ::testing::Values(1, 2)),
    [](const auto& row) {
        return std::string(std::get<0>(row.param).label) +
               (std::get<1>(row.param) == Inflate::Isal ? "_Isal" : "_Zlib") + "_" +
               std::to_string(std::get<2>(row.param)) + "Threads";
    });

// ---------------------------------------------------------------- refused entries

struct RefusalCase {
    const char* label;
    ZipEntrySpec entry;  // named "Sub/packed.bin"
    QString reason;      // part of the error text
};

// Its name in the test list and in failure messages.
void PrintTo(const RefusalCase& row, std::ostream* os) {
    *os << row.label;
}

class ZipRefusalTest : public ZipReaderTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ZipRefusalTest, EntryIsRefusedBeforeAnythingOfItIsWritten) {
    const RefusalCase& c = GetParam();
    const QString message = extractionError({file("first.txt", "first"), c.entry, file("after.txt", "after")});

    EXPECT_TRUE(message.contains(QDir::toNativeSeparators(archive))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("Sub/packed.bin"))) << message.toStdString();
    EXPECT_TRUE(message.contains(c.reason)) << message.toStdString();
    EXPECT_EQ(treeOf(install), QString());  // nothing of the archive, not even "Sub/"
}

INSTANTIATE_TEST_SUITE_P(
    Methods, ZipRefusalTest,
    ::testing::Values(
        RefusalCase{"Bzip2", {.name = "Sub/packed.bin", .data = "BZh9", .method = 12},
                    QStringLiteral("压缩方法 12（")},
        RefusalCase{"Lzma", {.name = "Sub/packed.bin", .data = "lzma", .method = 14},
                    QStringLiteral("压缩方法 14（")},
        RefusalCase{"Shrunk", {.name = "Sub/packed.bin", .data = "shrunk", .method = 1},
                    QStringLiteral("压缩方法 1（")},
        RefusalCase{"Encrypted",
                    {.name = "Sub/packed.bin", .data = "twelve bytes of header", .method = 0, .flags = 1},
                    QStringLiteral("加密")}),
    [](const auto& row) { return std::string(row.param.label); });

// ---------------------------------------------------------------- names that leave the folder

struct EscapeCase {
    const char* label;
    QString name;  // "%TEMP%" stands for the test's temporary folder
};

// Its name in the test list and in failure messages.
void PrintTo(const EscapeCase& row, std::ostream* os) {
    *os << row.label;
}

class ZipEscapeTest : public ZipReaderTest, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(ZipEscapeTest, NameLeavingTheFolderIsRefused) {
    QString name = GetParam().name;
    name.replace(QStringLiteral("%TEMP%"), temp.path());

    const QString message =
        extractionError({file("first.txt", "first"), file(name.toUtf8(), "escaped"), file("after.txt", "after")});

    EXPECT_TRUE(message.contains(QDir::toNativeSeparators(archive))) << message.toStdString();
    EXPECT_TRUE(message.contains(name)) << message.toStdString();
    EXPECT_EQ(treeOf(install), QString());  // nothing of the archive
    EXPECT_EQ(treeOf(temp.path()), listing({QStringLiteral("inst/"), QStringLiteral("update.zip")}));
    EXPECT_FALSE(QFile::exists(QStringLiteral("/norvex-zip-escape.txt")));
}

INSTANTIATE_TEST_SUITE_P(
    Names, ZipEscapeTest,
    ::testing::Values(EscapeCase{"ParentFirst", QStringLiteral("../escaped.txt")},
                      EscapeCase{"ParentAfterFolder", QStringLiteral("Sub/../../escaped.txt")},
                      EscapeCase{"ParentBackslash", QStringLiteral("..\\escaped.txt")},
                      EscapeCase{"ParentLast", QStringLiteral("Sub/..")},
                      EscapeCase{"ParentFolderEntry", QStringLiteral("../Escaped/")},
                      EscapeCase{"RootSlash", QStringLiteral("/norvex-zip-escape.txt")},
                      EscapeCase{"RootBackslash", QStringLiteral("\\norvex-zip-escape.txt")},
                      EscapeCase{"AbsoluteIntoTemp", QStringLiteral("%TEMP%/escaped.txt")},
                      EscapeCase{"DriveBackslash", QStringLiteral("C:\\escaped.txt")},
                      EscapeCase{"DriveSlash", QStringLiteral("d:/escaped.txt")},
                      EscapeCase{"DriveRelative", QStringLiteral("C:escaped.txt")}),
    [](const auto& row) { return std::string(row.param.label); });

// One rule for every name appended to the installation folder: a ".." that
// takes back a part before it stays inside, and lands where it points.
TEST_F(ZipReaderTest, AParentPartStayingInsideLandsWhereItPoints) {
    extract({file("Sub/../inside.txt", "inside"), file("Bin/x/../y.dll", "y")});
    EXPECT_EQ(test::readFile(installed(QStringLiteral("inside.txt"))), "inside");
    EXPECT_EQ(test::readFile(installed(QStringLiteral("Bin/y.dll"))), "y");
    EXPECT_EQ(treeOf(install), treeWith({QStringLiteral("Bin/y.dll"), QStringLiteral("inside.txt")}));
}

// ---------------------------------------------------------------- date and time

struct TimeCase {
    const char* label;
    const char* zone;
    int utcHour;  // of 2021-06-15 13:45:30 local time
};

// Its name in the test list and in failure messages.
void PrintTo(const TimeCase& row, std::ostream* os) {
    *os << row.label;
}

class ZipTimeTest : public ZipReaderTest, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(ZipTimeTest, EntryTimeIsTakenAsLocalTime) {
    const ScopedTimeZone zone(GetParam().zone);
    const std::time_t before = std::time(nullptr);
    extract({
        {.name = "dated.txt", .data = "x", .dosDate = test::dosDate(2021, 6, 15), .dosTime = test::dosTime(13, 45, 30)},
        // All zeros: no valid date at all.
        {.name = "undated.txt", .data = "y", .dosDate = 0, .dosTime = 0},
    });

    const QDateTime expected(QDate(2021, 6, 15), QTime(GetParam().utcHour, 45, 30), QTimeZone::utc());
    EXPECT_EQ(factsOf(installed(QStringLiteral("dated.txt"))).modified, expected.toSecsSinceEpoch());
    // An invalid date leaves the time of writing.
    EXPECT_GE(factsOf(installed(QStringLiteral("undated.txt"))).modified, before);
}

INSTANTIATE_TEST_SUITE_P(Zones, ZipTimeTest,
                         ::testing::Values(TimeCase{"Utc", "UTC0", 13}, TimeCase{"China", "CST-8", 5},
                                           TimeCase{"NewYorkSummer", "EST5EDT,M3.2.0,M11.1.0", 17}),
                         [](const auto& row) { return std::string(row.param.label); });

// ---------------------------------------------------------------- attributes

struct AttributeCase {
    const char* label;
    std::uint8_t madeBy;
    std::uint32_t attributes;
    unsigned expectedMode;  // with the umask 022
};

// Its name in the test list and in failure messages.
void PrintTo(const AttributeCase& row, std::ostream* os) {
    *os << row.label;
}

class ZipAttributeTest : public ZipReaderTest, public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(ZipAttributeTest, AttributesBecomePermissions) {
    const AttributeCase& c = GetParam();
    extract({{.name = "file", .data = "data", .madeBy = c.madeBy, .externalAttributes = c.attributes}});

    const FileFacts facts = factsOf(installed(QStringLiteral("file")));
    EXPECT_TRUE(facts.regular);
    EXPECT_EQ(facts.mode, kept(c.expectedMode)) << std::oct << facts.mode;
}

constexpr std::uint8_t kMsDos = 0;
constexpr std::uint8_t kUnix = 3;
constexpr std::uint8_t kNtfs = 10;

INSTANTIATE_TEST_SUITE_P(
    Hosts, ZipAttributeTest,
    ::testing::Values(AttributeCase{"DosReadOnly", kMsDos, 0x01, 0444},
                      AttributeCase{"DosReadOnlyHiddenArchive", kMsDos, 0x23, 0444},
                      AttributeCase{"DosArchive", kMsDos, 0x20, 0644},
                      AttributeCase{"DosNone", kMsDos, 0x00, 0644},
                      // Only MS-DOS-made entries carry DOS attributes that we read.
                      AttributeCase{"NtfsReadOnly", kNtfs, 0x01, 0644},
                      AttributeCase{"UnixExecutable", kUnix, 0100755u << 16, 0755},
                      AttributeCase{"UnixPrivate", kUnix, 0100600u << 16, 0600},
                      AttributeCase{"UnixReadOnly", kUnix, 0100444u << 16, 0444},
                      // Nobody but the owner may change a file, whatever the archive says.
                      AttributeCase{"UnixWritableByAll", kUnix, 0100777u << 16, 0755},
                      AttributeCase{"UnixWritableByGroup", kUnix, 0100664u << 16, 0644},
                      AttributeCase{"UnixSetIdBitsDropped", kUnix, 0106755u << 16, 0755},
                      AttributeCase{"UnixModeMissing", kUnix, 0x20, 0644}),
    [](const auto& row) { return std::string(row.param.label); });

TEST_F(ZipReaderTest, SymbolicLinkEntryBecomesARegularFile) {
    extract({{.name = "Bin/current", .data = "../../../etc/passwd", .externalAttributes = 0120777u << 16}});

    const FileFacts facts = factsOf(installed(QStringLiteral("Bin/current")));
    EXPECT_TRUE(facts.regular);
    EXPECT_EQ(facts.mode, kept(0644u));  // not the link's rwxrwxrwx
    EXPECT_EQ(test::readFile(installed(QStringLiteral("Bin/current"))), "../../../etc/passwd");
}

TEST_F(ZipReaderTest, ReadOnlyTargetIsRefusedAndKept) {
    // Root may write anything, so the customer's view needs another user,
    // who may write the folder.
    constexpr QFile::Permissions kReadable =
        QFile::ReadOwner | QFile::ReadUser | QFile::ReadGroup | QFile::ReadOther;
    ASSERT_TRUE(QFile::setPermissions(install, kReadable | QFile::WriteOwner | QFile::WriteUser |
                                                   QFile::WriteGroup | QFile::WriteOther | QFile::ExeOwner |
                                                   QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther));
    const QString locked = installed(QStringLiteral("Locked.dll"));
    test::writeFile(locked, "the installed version");
    ASSERT_TRUE(QFile::setPermissions(locked, kReadable));
#ifdef _WIN32
    // Wine keeps the read-only attribute as the missing write bits, which
    // root passes by, and there is no lesser user to become.
    if (QFile file(locked); file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        GTEST_SKIP() << "this process may write a read-only file (Wine run by root), "
                        "so a refusal cannot be told from an oversight";
    }
#endif
    writeArchive({file("first.txt", "first"), file("Locked.dll", "the new version"), file("after.txt", "after")});

    const QString archivePath = archive;
    const QString folder = install;
    EXPECT_TRUE(test::runUnprivileged([&] {
        try {
            ZipReader reader;
            reader.open(archivePath);
            reader.extractAll(folder);
            std::cerr << "extraction did not fail\n";
            return false;
        } catch (const Error& e) {
            const bool named =
                e.message().contains(QDir::toNativeSeparators(archivePath)) &&
                e.message().contains(QStringLiteral("Locked.dll"));
            if (!named) {
                std::cerr << "unexpected text: " << e.what() << '\n';
            }
            return named;
        }
    }));

    EXPECT_EQ(test::readFile(locked), "the installed version");
    // Found before any file was written.
    EXPECT_EQ(treeOf(install), QStringLiteral("Locked.dll"));
}

// ---------------------------------------------------------------- opening

struct OpenCase {
    const char* label;
    std::function<void(const QString& path)> make;  // puts something at path, or nothing
    QString reason = {};                             // part of the error text, when it matters
};

// Its name in the test list and in failure messages.
void PrintTo(const OpenCase& row, std::ostream* os) {
    *os << row.label;
}

class ZipOpenTest : public ZipReaderTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(ZipOpenTest, UnusableArchiveIsNotOpened) {
    GetParam().make(archive);
    ZipReader reader;
    EXPECT_THAT([&] { reader.open(archive); },
                Throws<Error>(ErrorMessage(
                    AllOf(ContainsText(QDir::toNativeSeparators(archive)), ContainsText(GetParam().reason)))));
    EXPECT_FALSE(reader.isOpen());
}

QByteArray validArchive() {
    return test::buildZip({file("a.txt", sampleData(5000, 1)), file("b/c.txt", sampleData(3000, 2))});
}

QByteArray patched(QByteArray bytes, const QByteArray& from, const QByteArray& to) {
    const qsizetype at = bytes.indexOf(from);
    EXPECT_GE(at, 0);
    bytes.replace(at, from.size(), to);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Files, ZipOpenTest,
    ::testing::Values(
        OpenCase{"Missing", [](const QString&) {}},
        OpenCase{"Empty", [](const QString& p) { test::writeFile(p, {}); }},
        OpenCase{"HtmlPage",
                 [](const QString& p) {
                     test::writeFile(p, "<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head>"
                                        "<body><h1>Not Found</h1></body></html>\n");
                 }},
        OpenCase{"Folder", [](const QString& p) { QDir().mkpath(p); }},
        OpenCase{"CutInHalf",
                 [](const QString& p) { test::writeFile(p, validArchive().first(validArchive().size() / 2)); }},
        OpenCase{"EndRecordCut", [](const QString& p) { test::writeFile(p, validArchive().chopped(10)); }},
        OpenCase{"CentralDirectoryDamaged",
                 [](const QString& p) {
                     test::writeFile(p, patched(validArchive(), "PK\x01\x02", "PK\x07\x07"));
                 }},
        // The local header says "stored" where the central directory says
        // "deflated": only the consistency check notices.
        OpenCase{"LocalHeaderDisagrees",
                 [](const QString& p) {
                     QByteArray bytes = validArchive();
                     bytes[8] = 0;
                     test::writeFile(p, bytes);
                 }},
        OpenCase{"Utf8FlagOnAnInvalidName",
                 [](const QString& p) {
                     test::writeFile(p, test::buildZip({{.name = "\x81.txt", .data = "x", .flags = kUtf8Flag}}));
                 }},
        // Which of the two would be meant is anybody's guess.
        OpenCase{"SameNameTwice",
                 [](const QString& p) {
                     test::writeFile(p, test::buildZip({file("same.txt", "one"), file("same.txt", "two")}));
                 },
                 QStringLiteral("重名")},
        OpenCase{"SameFileUnderBothSeparators",
                 [](const QString& p) {
                     test::writeFile(p, test::buildZip({file("Bin/a.dll", "one"), file("Bin\\a.dll", "two")}));
                 },
                 QStringLiteral("重名的条目 Bin\\a.dll")},
        OpenCase{"SameFileWithADotPart",
                 [](const QString& p) {
                     test::writeFile(p, test::buildZip({file("a.txt", "one"), file("./a.txt", "two")}));
                 },
                 QStringLiteral("重名")},
        OpenCase{"LocalNameDiffers",
                 [](const QString& p) {
                     test::writeFile(p, test::buildZip({file("a.txt", "a"),
                                                        {.name = "b.txt", .data = "b", .localName = "c.txt"}}));
                 },
                 QStringLiteral("第 2 个条目的文件头与目录不一致")},
        OpenCase{"HeaderOffsetBeyondTheFile",
                 [](const QString& p) {
                     test::writeFile(p, test::buildZip({file("a.txt", "a"),
                                                        {.name = "b.txt", .data = "b", .centralOffset = 0x7FFFFFF0}}));
                 },
                 QStringLiteral("第 2 个条目的数据超出了文件范围")},
        // "outer.bin" is stored, and its data is a whole local header and
        // data of "inner.txt", which the directory lists as well: two entries
        // sharing bytes, as in archives built to inflate far beyond their size.
        OpenCase{"EntriesShareBytes",
                 [](const QString& p) {
                     const ZipEntrySpec inner = file("inner.txt", sampleData(4000, 3));
                     const QByteArray alone = test::buildZip({inner});
                     const QByteArray innerBytes = alone.first(alone.indexOf("PK\x01\x02"));
                     test::writeFile(p, test::buildZip({{.name = "outer.bin", .data = innerBytes, .method = 0},
                                                        {.name = inner.name, .data = inner.data,
                                                         .centralOffset = 30 + 9}}));
                 },
                 QStringLiteral("第 1 个和第 2 个条目的数据互相重叠")}),
    [](const auto& row) { return std::string(row.param.label); });

// ---------------------------------------------------------------- streamed layouts

struct LayoutCase {
    const char* label;
    ZipEntrySpec entry;  // named "Sub/data.bin", holding kLayoutData
};

// Its name in the test list and in failure messages.
void PrintTo(const LayoutCase& row, std::ostream* os) {
    *os << row.label;
}

class ZipLayoutTest : public ZipReaderTest, public ::testing::WithParamInterface<LayoutCase> {};

const QByteArray kLayoutData = sampleData(300 * 1024, 11);

TEST_P(ZipLayoutTest, StreamingWritersLayoutIsRead) {
    extract({file("first.txt", "first"), GetParam().entry, file("after.txt", "after")});
    EXPECT_EQ(test::readFile(installed(QStringLiteral("Sub/data.bin"))), kLayoutData);
    EXPECT_EQ(treeOf(install), treeWith({QStringLiteral("Sub/data.bin"), QStringLiteral("after.txt"),
                                         QStringLiteral("first.txt")}));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ZipLayoutTest,
    ::testing::Values(
        LayoutCase{"DeflatedWithSignedDescriptor",
                   {.name = "Sub/data.bin", .data = kLayoutData,
                    .descriptor = ZipEntrySpec::Descriptor::Signed}},
        LayoutCase{"DeflatedWithUnsignedDescriptor",
                   {.name = "Sub/data.bin", .data = kLayoutData,
                    .descriptor = ZipEntrySpec::Descriptor::Unsigned}},
        LayoutCase{"StoredWithSignedDescriptor",
                   {.name = "Sub/data.bin", .data = kLayoutData, .method = 0,
                    .descriptor = ZipEntrySpec::Descriptor::Signed}},
        // Timestamps of three kinds locally, of one in the directory.
        LayoutCase{"LocalExtraFieldsDiffer",
                   {.name = "Sub/data.bin", .data = kLayoutData,
                    .extra = QByteArray::fromHex("5554050003de911e6b"),
                    .localExtra = QByteArray::fromHex("55540d0007de911e6bde911e6bde911e6b")}}),
    [](const auto& row) { return std::string(row.param.label); });

TEST_F(ZipReaderTest, ArchiveWithoutEntriesExtractsNothing) {
    extract({});
    EXPECT_EQ(treeOf(install), QString());
}

// ---------------------------------------------------------------- archives of real tools

// zip and python3 are Linux programs: Windows has neither, and under Wine
// they would be handed Windows paths they cannot open.
#ifndef _WIN32
class ZipToolTest : public ZipReaderTest {
protected:
    void expectSameFile(const QString& source, const QString& extracted) const {
        // Not EXPECT_EQ: a failure would print megabytes.
        EXPECT_TRUE(test::readFile(extracted) == test::readFile(source)) << extracted.toStdString();
        const FileFacts from = factsOf(source);
        const FileFacts to = factsOf(extracted);
        EXPECT_EQ(to.mode, from.mode) << extracted.toStdString();
        // DOS times count in steps of two seconds; Info-ZIP rounds up.
        EXPECT_LE(std::abs(to.modified - from.modified), 1) << extracted.toStdString();
    }
};

// ASCII names only: Info-ZIP's zip 3.0 stores UTF-8 names on this platform
// without the UTF-8 flag and without a Unicode path field, and such a name is
// code page 437 by the rules (see Utf8BytesWithoutFlagAreCp437).
TEST_F(ZipToolTest, InfoZipArchiveRoundTrips) {
    const ScopedTimeZone zone("CST-8");
    const QString source = temp.file(QStringLiteral("source"));
    const QStringList files{QStringLiteral("readme.txt"), QStringLiteral("Bin/run.sh"),
                            QStringLiteral("Docs/notes.txt"), QStringLiteral("Data/table.txt"),
                            QStringLiteral("Data/noise.bin")};
    test::writeFile(source + QStringLiteral("/readme.txt"), "read me\n");
    test::writeFile(source + QStringLiteral("/Bin/run.sh"), "#!/bin/sh\necho updated\n");
    test::writeFile(source + QStringLiteral("/Docs/notes.txt"), sampleData(20000, 3));
    test::writeFile(source + QStringLiteral("/Data/table.txt"), sampleData(3 * 1024 * 1024, 4));
    test::writeFile(source + QStringLiteral("/Data/noise.bin"), test::randomBytes(1024 * 1024, 5));
    ASSERT_TRUE(QDir().mkpath(source + QStringLiteral("/Empty")));
    ASSERT_EQ(::chmod(QFile::encodeName(source + QStringLiteral("/Bin/run.sh")).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(source + QStringLiteral("/readme.txt")).constData(), 0444), 0);
    for (const QString& name : files) {
        setModificationTime(source + u'/' + name, 1600000001);  // an odd second
    }
    // "-n .bin" stores the random data as it is, so both methods occur.
    runTool(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-n"),
                                    QStringLiteral(".bin"), archive, QStringLiteral(".")},
            source);

    ZipReader reader;
    reader.open(archive);
    reader.extractAll(install);

    for (const QString& name : files) {
        expectSameFile(source + u'/' + name, installed(name));
    }
    EXPECT_EQ(treeOf(install), treeOf(source));
}

TEST_F(ZipToolTest, PythonArchiveRoundTrips) {
    const ScopedTimeZone zone("UTC0");
    const char* const script = R"(
import random, sys, zipfile
random.seed(11)
with zipfile.ZipFile(sys.argv[1], "w") as z:
    def add(name, data, method, mode=0o100644):
        info = zipfile.ZipInfo(name, (2023, 4, 5, 6, 7, 8))
        info.compress_type = method
        info.external_attr = mode << 16
        z.writestr(info, data)
    add("数据/", b"", zipfile.ZIP_STORED, 0o40755)
    add("数据/表格.txt", "".join("第%d行 造价\n" % i for i in range(50000)).encode(), zipfile.ZIP_DEFLATED)
    add("raw.bin", random.randbytes(600000), zipfile.ZIP_STORED)
    add("tools/tool", b"#!/bin/sh\nexit 0\n", zipfile.ZIP_DEFLATED, 0o100755)
)";
    runTool(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script), archive},
            temp.path());

    ZipReader reader;
    reader.open(archive);
    reader.extractAll(install);

    EXPECT_EQ(treeOf(install), treeWith({QStringLiteral("raw.bin"), QStringLiteral("tools/tool"),
                                         QStringLiteral("数据/表格.txt")}));
    const QByteArray table = test::readFile(installed(QStringLiteral("数据/表格.txt")));
    EXPECT_TRUE(table.endsWith(QStringLiteral("第49999行 造价\n").toUtf8()));
    EXPECT_EQ(test::readFile(installed(QStringLiteral("raw.bin"))).size(), 600000);
    EXPECT_EQ(factsOf(installed(QStringLiteral("tools/tool"))).mode, 0755u);
    EXPECT_EQ(factsOf(installed(QStringLiteral("raw.bin"))).modified, 1680674828);  // 2023-04-05 06:07:08Z
}
#endif

// ---------------------------------------------------------------- writing threads

// Starts real threads until the call numbered failAt (from 0), which fails
// as the system fails when it has no thread to give.
ThreadStarter failingStarter(int failAt, std::atomic<int>& calls) {
    return [failAt, &calls](std::function<void(std::stop_token)> body) {
        if (calls++ == failAt) {
            throw std::system_error(EAGAIN, std::generic_category(), "no thread");
        }
        return startThread(std::move(body));
    };
}

// A thread that cannot be started stops the threads already started and
// waits for them; the failure comes out as an Error instead of ending the
// process.
TEST(ZipWorkersTest, AThreadThatCannotStartStopsAndJoinsTheOnesStarted) {
    std::atomic<int> calls{0};
    std::atomic<int> stoppedOnRequest{0};
    std::atomic<int> returned{0};
    const auto body = [&](int, std::stop_token stop) {
        // Busy until asked to stop; a minute is the test's own way out. It
        // looks every few milliseconds rather than waiting on a condition
        // variable tied to the token, whose wake-up the C++ library of the
        // Windows build has been seen to lose under Wine.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!stop.stop_requested() && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (stop.stop_requested()) {
            ++stoppedOnRequest;
        }
        ++returned;
    };

    EXPECT_THAT([&] { runOnThreads(4, body, failingStarter(2, calls)); },
                Throws<Error>(ErrorMessage(ContainsText(systemErrorText(EAGAIN)))));
    EXPECT_EQ(calls, 3);             // none started after the failure
    EXPECT_EQ(returned, 2);          // both started threads ended before the error came out
    EXPECT_EQ(stoppedOnRequest, 2);  // because they were asked to
}

TEST_F(ZipReaderTest, AThreadThatCannotStartFailsTheExtractionNamingTheArchive) {
    writeArchive({file("a.bin", sampleData(3 * 1024 * 1024, 21)),
                  file("b.bin", sampleData(2 * 1024 * 1024, 22)), file("c.txt", "c")});
    OpenedZip opened = openZip(archive);
    const QString root = extractionRoot(install);
    std::vector<ZipFileTarget> files;
    for (zip_uint64_t i = 0; i < 3; ++i) {
        ZipEntry entry = readZipEntry(opened.archive.get(), i);
        QString path = prepareTarget(root, entry);
        files.push_back({std::move(entry), std::move(path)});
    }
    std::atomic<int> calls{0};
    ZipWriting how;
    how.archivePath = archive;
    how.archive = opened.archive.get();
    how.facts = &opened.facts;
    how.threads = 3;
    how.start = failingStarter(1, calls);

    EXPECT_THAT([&] { writeZipFiles(how, files); },
                Throws<Error>(ErrorMessage(
                    AllOf(ContainsText(QDir::toNativeSeparators(archive)),
                          ContainsText(systemErrorText(EAGAIN))))));
    // What the thread that did start wrote before it stopped is whole; no
    // temporary file is left.
    for (const QString& name : QDir(install).entryList(QDir::Files | QDir::Hidden)) {
        const QByteArray expected = name == QStringLiteral("a.bin")   ? sampleData(3 * 1024 * 1024, 21)
                                    : name == QStringLiteral("b.bin") ? sampleData(2 * 1024 * 1024, 22)
                                    : name == QStringLiteral("c.txt") ? QByteArray("c")
                                                                      : QByteArray("(not from the archive)");
        EXPECT_TRUE(test::readFile(installed(name)) == expected) << name.toStdString();
    }
}

}  // namespace
}  // namespace norvex
