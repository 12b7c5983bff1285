// Archives made to hurt: each is refused, or extracted within its folder, in
// bounded time and memory. Each case prints what it cost.

#include "platform/Errors.h"
#include "platform/ZipReader.h"

#include "ZipBuilder.h"
#include "support/ErrorMatchers.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>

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
                ::testing::Throws<Error>(test::ErrorMessage(test::ContainsText(temp.file("inst/Bin")))));
    EXPECT_TRUE(QDir(temp.file("outside")).isEmpty());

    test::writeFile(archive, test::buildZip({{.name = "Inside/ok.dll", .data = "ok"}}));
    reader.open(archive);
    EXPECT_NO_THROW(reader.validateTargets(temp.file("inst")));
}

}  // namespace
}  // namespace norvex
