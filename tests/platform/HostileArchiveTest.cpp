// Archives made to hurt: each is refused, or extracted within its folder, in
// bounded time and memory. Each case prints what it cost.

#include "platform/text/Errors.h"
#include "platform/files/Files.h"
#include "platform/zip/ZipReader.h"

#include "support/ZipBuilder.h"
#include "support/ErrorMatchers.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <ostream>

#include <cstring>

namespace norvex {
namespace {

using test::ZipEntrySpec;

struct HostileCase {
    const char* label;
    std::function<QByteArray()> make;
    bool refused;        // else extracted
    QString reason = {};  // part of the refusal's text
};

void PrintTo(const HostileCase& row, std::ostream* os) {
    *os << row.label;
}


QByteArray zeros(qsizetype size) {
    return QByteArray(size, '\0');
}

class HostileArchiveTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileArchiveTest, IsRefusedOrExtractedWithinItsFolder) {
    const HostileCase& c = GetParam();
    test::TempFolder temp;
    const QString archive = temp.file(QStringLiteral("hostile.zip"));
    const QString folder = temp.file(QStringLiteral("inst"));
    QDir().mkpath(folder);
    test::writeFile(archive, c.make());

    const test::PeakMemory memory;
    QElapsedTimer clock;
    clock.start();
    QString failure;
    try {
        ZipReader reader;
        reader.open(archive);
        reader.validateTargets(folder);
        reader.extractAll(folder);
    } catch (const Error& e) {
        failure = e.message();
    }
    std::cout << "[ figure ] " << c.label << ": " << clock.elapsed() << " ms, peak memory "
              << memory.aboveBaselineMiB() << " MiB above the " << memory.baselineMiB()
              << " MiB the test process held before\n";

    if (c.refused) {
        EXPECT_FALSE(failure.isEmpty());
        EXPECT_TRUE(failure.contains(c.reason)) << failure.toStdString();
    } else {
        EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    }
    // Nothing anywhere but the folder (and the archive itself).
    QStringList outside = QDir(temp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    outside.removeAll(QStringLiteral("hostile.zip"));
    outside.removeAll(QStringLiteral("inst"));
    EXPECT_TRUE(outside.isEmpty()) << outside.join(u' ').toStdString();
    // No link is ever created.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        EXPECT_FALSE(it.fileInfo().isSymLink()) << it.filePath().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Archives, HostileArchiveTest,
    ::testing::Values(
        // 64 MiB of zeros deflate to some 64 KiB; the directory says 1 KiB.
        HostileCase{"InflatesFarBeyondItsDeclaredSize",
                    [] {
                        return test::buildZip({{.name = "bomb.bin", .data = zeros(64 * 1024 * 1024),
                                                .declaredSize = 1024}});
                    },
                    true, QStringLiteral("数据比压缩文件中记录的长度长")},
        // A thousand directory records for one stored entry of 1 MiB.
        HostileCase{"EntriesShareTheirData",
                    [] {
                        QByteArray archive = test::buildZip({{.name = "a", .data = zeros(1024 * 1024), .method = 8}});
                        const qsizetype central = archive.indexOf("PK\x01\x02");
                        const QByteArray record = archive.mid(central, archive.indexOf("PK\x05\x06") - central);
                        QByteArray directory;
                        for (int i = 0; i < 1000; ++i) {
                            directory += record;
                        }
                        QByteArray end = archive.mid(archive.indexOf("PK\x05\x06"));
                        const auto put = [&](int at, quint32 value, int width) {
                            for (int b = 0; b < width; ++b) {
                                end[at + b] = static_cast<char>((value >> (8 * b)) & 0xFF);
                            }
                        };
                        put(8, 1000, 2);
                        put(10, 1000, 2);
                        put(12, static_cast<quint32>(directory.size()), 4);
                        return archive.left(central) + directory + end;
                    },
                    true, QStringLiteral("重叠")},
        HostileCase{"NameOf64KiB",
                    [] { return test::buildZip({{.name = QByteArray(65535, 'n'), .data = "x"}}); },
                    true},
        HostileCase{"HundredThousandEmptyEntries",
                    [] {
                        std::vector<ZipEntrySpec> entries;
                        for (int i = 0; i < 100000; ++i) {
                            entries.push_back({.name = QStringLiteral("d%1/e%2").arg(i % 100).arg(i).toLatin1(),
                                               .data = {}, .method = 0});
                        }
                        return test::buildZip(entries);
                    },
                    false},
        HostileCase{"FoldersAThousandLevelsDeep",
                    [] {
                        return test::buildZip({{.name = QByteArray("d/").repeated(1000) + "deep.txt", .data = "x"}});
                    },
                    false},
        HostileCase{"LinkPointingOutside",
                    [] {
                        return test::buildZip({{.name = "Bin/evil", .data = "../../../../etc/passwd",
                                                .externalAttributes = 0120777u << 16}});
                    },
                    false},
        // Flagged UTF-8 (without the flag, code page 437 shows these bytes
        // as arrows, which harm nobody).
        HostileCase{"ControlCharactersInAName",
                    [] {
                        return test::buildZip({{.name = "read\x1b[2Kme.txt", .data = "x", .flags = 0x800}});
                    },
                    true},
        HostileCase{"NamesDifferingOnlyInLetterCase",
                    [] {
                        return test::buildZip({{.name = "Bin/App.dll", .data = "one"},
                                               {.name = "bin/app.DLL", .data = "two"}});
                    },
                    true, QStringLiteral("重名")},
        // The updater's own work folder: a journal or a lock from an archive
        // would be acted on at the next start.
        HostileCase{"EntryInTheWorkFolder",
                    [] { return test::buildZip({{.name = ".norvex-update/journal", .data = "{}"}}); },
                    true, QStringLiteral(".norvex-update")},
        HostileCase{"EntryInTheWorkFolderInOtherLetters",
                    [] {
                        return test::buildZip({{.name = "x/../.NORVEX-Update/stage/a.txt", .data = "a"}});
                    },
                    true, QStringLiteral(".norvex-update")}),
    [](const auto& row) { return std::string(row.param.label); });

// A folder of the installation that is a link: followed while it stays
// inside, refused (before anything is written) when it leads out.
TEST(HostileFolderTest, ALinkedFolderIsFollowedOnlyWhileItStaysInside) {
    test::TempFolder temp;
    QDir().mkpath(temp.file("inst/Real"));
    QDir().mkpath(temp.file("outside"));
    ASSERT_TRUE(test::makeLink(temp.file("outside"), temp.file("inst/Bin")));
    ASSERT_TRUE(test::makeLink(temp.file("inst/Real"), temp.file("inst/Inside")));
    const QString archive = temp.file("a.zip");

    test::writeFile(archive, test::buildZip({{.name = "Bin/evil.dll", .data = "evil"}}));
    ZipReader reader;
    reader.open(archive);
    EXPECT_THAT([&] { reader.validateTargets(temp.file("inst")); },
                ::testing::Throws<Error>(
                    test::ErrorMessage(test::ContainsText(QDir::toNativeSeparators(temp.file("inst/Bin"))))));
    EXPECT_TRUE(QDir(temp.file("outside")).isEmpty());

    test::writeFile(archive, test::buildZip({{.name = "Inside/ok.dll", .data = "ok"}}));
    reader.open(archive);
    EXPECT_NO_THROW(reader.validateTargets(temp.file("inst")));
}

// ---------------------------------------------------------------- names Windows cannot hold

// The product's customers run Windows, where the updater writes through
// "\\?\" paths: there a device name becomes a file nothing can open, a ":"
// a hidden stream, a trailing dot or space a name Explorer cannot delete,
// and two names NTFS holds for one are one file. Refused on every system,
// the entry named, before anything of the archive is written.
struct WindowsNameCase {
    std::string label;
    QStringList names;       // the entries in directory order, each holding "x"
    QString refused = {};    // the entry the refusal names; empty: all are extracted
    QString reason = {};     // part of the refusal's text
};

void PrintTo(const WindowsNameCase& row, std::ostream* os) {
    *os << row.label;
}

constexpr std::uint16_t kUtf8Flag = 1u << 11;
const QString kWindowsCannotHold = QStringLiteral("在 Windows 上不能用作");

// Every file and folder under root (a folder's name with "/"), with its bytes.
QMap<QString, QByteArray> contentsOf(const QString& root) {
    QMap<QString, QByteArray> found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString relative = QDir(root).relativeFilePath(it.filePath());
        if (it.fileInfo().isDir()) {
            found.insert(relative + u'/', {});
        } else {
            found.insert(relative, test::readFile(it.filePath()));
        }
    }
    return found;
}

class WindowsNameTest : public ::testing::TestWithParam<WindowsNameCase> {};

TEST_P(WindowsNameTest, IsRefusedBeforeAnythingIsWrittenOrExtractedAsNamed) {
    const WindowsNameCase& c = GetParam();
    test::TempFolder temp;
    const QString archive = temp.file(QStringLiteral("update.zip"));
    const QString folder = temp.file(QStringLiteral("inst"));
    test::writeFile(folder + QStringLiteral("/kept.txt"), "kept");
    std::vector<ZipEntrySpec> entries;
    for (const QString& name : c.names) {
        entries.push_back({.name = name.toUtf8(), .data = "x", .flags = kUtf8Flag});
    }
    test::writeFile(archive, test::buildZip(entries));
    const QMap<QString, QByteArray> before = contentsOf(folder);

    QString failure;
    try {
        ZipReader reader;
        reader.open(archive);
        reader.extractAll(folder);
    } catch (const Error& e) {
        failure = e.message();
    }

    if (c.refused.isEmpty()) {
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
        for (const QString& name : c.names) {
            const QString path = folder + u'/' + QString(name).replace(u'\\', u'/');
            EXPECT_EQ(test::readFile(path), "x") << name.toStdString();
        }
        return;
    }
    ASSERT_FALSE(failure.isEmpty()) << "extracted";
    EXPECT_TRUE(failure.contains(QDir::toNativeSeparators(archive))) << failure.toStdString();
    EXPECT_TRUE(failure.contains(c.refused)) << failure.toStdString();
    EXPECT_TRUE(failure.contains(c.reason)) << failure.toStdString();
    EXPECT_EQ(contentsOf(folder), before);
}

// Each device name Windows keeps, in one of the forms it still reads as the
// device, taken in turn so that every name and every form comes up (each
// row costs a process, under Wine a second): any letter case, any
// extension, spaces or dots before the extension or at the end, and deeper
// down in the name.
std::vector<WindowsNameCase> deviceNameCases() {
    QStringList devices = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                           QStringLiteral("NUL")};
    for (const QString& port : {QStringLiteral("COM"), QStringLiteral("LPT")}) {
        for (const QChar digit : QStringLiteral("123456789\u00B9\u00B2\u00B3")) {
            devices.append(port + digit);
        }
    }
    enum class Case { Upper, Lower, Mixed };
    struct Form {
        const char* label;
        Case letters;
        QString pattern;  // "%1" stands for the device name
    };
    const Form forms[] = {
        {"Bare", Case::Upper, QStringLiteral("%1")},
        {"LowerCaseWithExtension", Case::Lower, QStringLiteral("%1.txt")},
        {"TwoExtensions", Case::Mixed, QStringLiteral("%1.tar.gz")},
        {"TrailingDot", Case::Lower, QStringLiteral("%1.")},
        {"TrailingSpace", Case::Mixed, QStringLiteral("%1 ")},
        {"SpaceBeforeExtension", Case::Upper, QStringLiteral("%1 .txt")},
        {"DotsBeforeExtension", Case::Upper, QStringLiteral("%1..log")},
        {"InAFolder", Case::Lower, QStringLiteral("Bin\\%1.dll")},
        {"AsAFolder", Case::Mixed, QStringLiteral("%1/readme.txt")},
    };
    std::vector<WindowsNameCase> cases;
    std::size_t turn = 0;
    for (const QString& device : std::as_const(devices)) {
        QString label = device;
        label.replace(QChar(0xB9), QStringLiteral("Superscript1"))
            .replace(QChar(0xB2), QStringLiteral("Superscript2"))
            .replace(QChar(0xB3), QStringLiteral("Superscript3"));
        const Form& form = forms[turn++ % std::size(forms)];
        const QString cased = form.letters == Case::Upper   ? device
                              : form.letters == Case::Lower ? device.toLower()
                                                            : device.left(1) + device.mid(1).toLower();
        const QString name = form.pattern.arg(cased);
        cases.push_back({label.toStdString() + form.label, {QStringLiteral("first.txt"), name}, name,
                         kWindowsCannotHold});
    }
    return cases;
}

std::vector<WindowsNameCase> otherNameCases() {
    std::vector<WindowsNameCase> cases;
    const auto refused = [&](const char* label, const QString& name,
                             const QString& reason = kWindowsCannotHold) {
        cases.push_back({label, {QStringLiteral("first.txt"), name}, name, reason});
    };
    // "a:b" would be a drive, refused as absolute.
    const std::pair<const char*, QString> characters[] = {
        {"LessThan", QStringLiteral("a<b")},  {"GreaterThan", QStringLiteral("a>b")},
        {"Colon", QStringLiteral("ab:c")},    {"Quote", QStringLiteral("a\"b")},
        {"Bar", QStringLiteral("a|b")},       {"Question", QStringLiteral("a?b")},
        {"Star", QStringLiteral("Bin/*.dll")},
    };
    for (const auto& [label, name] : characters) {
        refused(label, name);
    }
    refused("StreamOfAFile", QStringLiteral("a.txt:stream"));
    refused("StreamInAFolderName", QStringLiteral("Bin:x/a.txt"));
    // libzip takes a flagged name with other control characters for damage.
    refused("Tab", QStringLiteral("tab\there.txt"), QStringLiteral("控制字符"));
    refused("LineBreak", QStringLiteral("Bin/line\r\nbreak.dll"), QStringLiteral("控制字符"));
    refused("TrailingDot", QStringLiteral("trailing."));
    refused("TrailingSpace", QStringLiteral("trailing "));
    refused("OnlyDots", QStringLiteral("Bin/.../a.txt"));
    refused("FolderWithTrailingDot", QStringLiteral("Bin./a.txt"));
    refused("FolderWithTrailingSpace", QStringLiteral("Bin /a.txt"));
    refused("WorkFolderShortName", QStringLiteral("NORVEX~1\\done"), files::kWorkFolderName);
    refused("WorkFolderShortNameInLowerCase", QStringLiteral("norvex~2/journal"), files::kWorkFolderName);
    refused("WorkFolderHashedShortName", QStringLiteral("No3F2a~5/journal"), files::kWorkFolderName);
    // NTFS compares names by upper-casing each UTF-16 unit: "ı" and "ſ" are
    // "I" and "S" there.
    const auto twins = [&](const char* label, const QString& first, const QString& second) {
        cases.push_back({label, {first, second}, second, QStringLiteral("重名")});
    };
    twins("DotlessI", QStringLiteral("file.txt"), QStringLiteral("f\u0131le.txt"));
    twins("DotlessIAndUpperCase", QStringLiteral("F\u0131LE.TXT"), QStringLiteral("file.txt"));
    twins("LongS", QStringLiteral("Bin/\u017Fetup.ini"), QStringLiteral("bin\\SETUP.INI"));
    return cases;
}

// Names that look close to those above and that Windows holds as they are.
std::vector<WindowsNameCase> ordinaryNameCases() {
    const auto extracted = [](const char* label, QStringList names) {
        return WindowsNameCase{label, std::move(names)};
    };
    return {
        extracted("DeviceNameInALongerName", {QStringLiteral("CONSOLE.txt"), QStringLiteral("xcon.txt")}),
        extracted("PortBeyondNine", {QStringLiteral("com10.log")}),
        extracted("PortZero", {QStringLiteral("LPT0.txt")}),
        extracted("DeviceNameWithUnderscore", {QStringLiteral("nul_file")}),
        extracted("DeviceNameStartingAFolderName", {QStringLiteral("auxiliary/x")}),
        extracted("Dots", {QStringLiteral("a.b.c"), QStringLiteral(".hidden")}),
        extracted("Chinese", {QStringLiteral("定额.txt")}),
        extracted("LeadingSpace", {QStringLiteral(" lead.txt")}),
        // Upper-casing each unit keeps "ß": "STRASSE" is another name.
        extracted("SharpSIsNoDoubleS", {QStringLiteral("stra\u00DFe.txt"), QStringLiteral("STRASSE.TXT")}),
        extracted("ShortNameLookalikes", {QStringLiteral("NORVEX~1.txt"), QStringLiteral("Bin/NORVEX~1/x"),
                                          QStringLiteral("NORVEX~/x"), QStringLiteral("NORVEX/x")}),
    };
}

std::vector<WindowsNameCase> windowsNameCases() {
    std::vector<WindowsNameCase> cases = deviceNameCases();
    for (const auto& more : {otherNameCases(), ordinaryNameCases()}) {
        cases.insert(cases.end(), more.begin(), more.end());
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Names, WindowsNameTest, ::testing::ValuesIn(windowsNameCases()),
                         [](const auto& row) { return row.param.label; });

}  // namespace
}  // namespace norvex
