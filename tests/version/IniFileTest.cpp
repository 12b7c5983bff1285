/*
 * Exercises IniFile and IniSnapshot on real files in a temporary folder, comparing answers for
 * reads and exact bytes for writes. The read tests share one sample text, and a parameterized
 * suite looks up single keys in it. The write tests put down a file, call writeString once or
 * twice and compare what is then on disk, so that a changed line ending, blank or encoding shows
 * up as a failure. The last tests take write permission away and check that a refused write leaves
 * the old content behind.
 */
#include "version/IniFile.h"

#include "platform/text/Errors.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <iostream>

namespace norvex {
namespace {

using test::TempFolder;

// Puts the low byte of each code unit first, so U+9020 becomes the bytes 20 90. The loop runs over
// code units, not characters, so a surrogate pair would come out as two units in order.
QByteArray utf16le(const QString& text, bool bom = true) {
    QByteArray bytes = bom ? QByteArray("\xFF\xFE", 2) : QByteArray();
    for (const QChar c : text) {
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

// One text for many lookups: a key repeated in another letter case, a section that appears twice,
// a header with inner blanks and a line without an equals sign. The product name is given as UTF-8
// bytes with no byte order mark, so its row holds only where unmarked bytes are decoded as UTF-8.
// Changing a line here can change the results of three tests.
const QByteArray kSample =
    "; comment line\r\n"
    "[VerInfo]\r\n"
    "Ver=Ver3.2.0\r\n"
    "  ProductName  =  Norvex\xE9\x80\xA0\xE4\xBB\xB7  \r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Mismatched=\"x'\r\n"
    "Empty=\r\n"
    "no equals sign here\r\n"
    ";Ver=commented out\r\n"
    "ver=second occurrence\r\n"
    "Path=a=b\r\n"
    "[ filesList ]\r\n"
    "File1=Patch3.2.1.zip\r\n"
    "File2=Patch3.2.2.zip\r\n"
    "File1=Patch9.9.9.zip\r\n"
    "[Empty Section]\r\n"
    "[VerInfo]\r\n"
    "Late=in a second section of the same name\r\n";

struct ReadRow {
    const char* section;
    const char* key;
    // The lookup passes "<default>" as its fallback, so a row expecting that text says the key
    // must not be found, while an empty string says it was found with nothing after the equals
    // sign.
    QString expected;
};

// googletest prints a failing parameter through this operator; without it the report would show
// the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const ReadRow& row) {
    return os << row.section << '/' << row.key;
}

class IniReadTest : public ::testing::TestWithParam<ReadRow> {};

TEST_P(IniReadTest, ReadsLikeTheProfileFunctions) {
    TempFolder dir;
    dir.write("v.ini", kSample);
    const ReadRow& row = GetParam();
    EXPECT_EQ(IniFile(dir.file("v.ini")).readString(row.section, row.key, "<default>"),
              row.expected)
        << row.section << "/" << row.key;
}

// The Mismatched row opens with a double quote and closes with a single one, so neither is
// removed. The ";Ver" row asks for a key whose line does contain an equals sign, which proves that
// the leading semicolon makes the line a comment and not an entry with an odd name.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniReadTest,
    ::testing::Values(
        ReadRow{"VerInfo", "Ver", "Ver3.2.0"},               // first occurrence wins
        ReadRow{"VERINFO", "VER", "Ver3.2.0"},               // case does not matter
        ReadRow{"VerInfo", "ProductName", QStringLiteral("Norvex造价")},  // trimmed
        ReadRow{"VerInfo", "Quoted", "  spaced  "},          // one pair of quotes removed
        ReadRow{"VerInfo", "Single", "x"},
        ReadRow{"VerInfo", "Mismatched", "\"x'"},
        ReadRow{"VerInfo", "Empty", ""},                     // empty is not missing
        ReadRow{"VerInfo", "Missing", "<default>"},
        ReadRow{"VerInfo", "no equals sign here", "<default>"},
        ReadRow{"VerInfo", ";Ver", "<default>"},
        ReadRow{"VerInfo", "Path", "a=b"},                   // split at the first "="
        ReadRow{"VerInfo", "Late", "<default>"},             // only the first section counts
        ReadRow{"FilesList", "file1", "Patch3.2.1.zip"},     // blanks around the name
        ReadRow{"Nowhere", "Ver", "<default>"}));

// Reading has no error path for the caller: a file that cannot be opened behaves like an empty
// one, giving the fallback for a key and an empty list for a section.
TEST(IniFileTest, MissingOrUnreadableFileGivesDefaults) {
    TempFolder dir;
    const IniFile missing(dir.file("missing.ini"));
    EXPECT_EQ(missing.readString("VerInfo", "Ver", "Ver1.0"), "Ver1.0");
    EXPECT_TRUE(missing.readSectionValues("FilesList").isEmpty());
    // A folder where the file should be cannot be read either.
    const IniFile folder(dir.path());
    EXPECT_EQ(folder.readString("VerInfo", "Ver", "d"), "d");
}

// An installation may keep its version file as a link: it is read through
// the link, and a write puts the new file in the link's place, with what the
// link led to as its start and the file there left alone.
TEST(IniFileTest, AFileKeptAsALinkIsReadThroughIt) {
    TempFolder dir;
    dir.write("real.ini", "[VerInfo]\r\nVer=Ver3.2.0\r\n[FilesList]\r\nFile1=a.zip\r\n");
    // Asserted rather than expected, since without the link the checks below would say nothing
    // about links.
    ASSERT_TRUE(test::makeLink(dir.file("real.ini"), dir.file("v.ini")));
    IniFile ini(dir.file("v.ini"));
    EXPECT_EQ(ini.readString("VerInfo", "Ver", "none"), "Ver3.2.0");
    EXPECT_EQ(ini.readSectionValues("FilesList"), QStringList{"File1=a.zip"});
    // The snapshot gets its content by the same route as a direct read, so it has to follow the
    // link too.
    EXPECT_EQ(ini.snapshot().readString("VerInfo", "Ver", "none"), "Ver3.2.0");

    ini.writeString("VerInfo", "Ver", "Ver3.3.0");
    // The write swaps the directory entry instead of writing through it: v.ini is now a plain file
    // with the new version, and real.ini still says Ver3.2.0.
    EXPECT_FALSE(QFileInfo(dir.file("v.ini")).isSymLink());
    EXPECT_EQ(dir.read("v.ini"), "[VerInfo]\r\nVer=Ver3.3.0\r\n[FilesList]\r\nFile1=a.zip\r\n");
    EXPECT_EQ(dir.read("real.ini"), "[VerInfo]\r\nVer=Ver3.2.0\r\n[FilesList]\r\nFile1=a.zip\r\n");
}

// Covers both sides of the limit: 3000 units are cut to 2047, and a value of exactly 2047 comes
// back whole, which an off-by-one cut would shorten.
TEST(IniFileTest, ValuesAreCutTo2047CodeUnits) {
    TempFolder dir;
    const QByteArray longValue(3000, 'x');
    dir.write("v.ini", "[S]\r\nK=" + longValue + "\r\nExact=" + QByteArray(2047, 'y') + "\r\n");
    const IniFile ini(dir.file("v.ini"));
    EXPECT_EQ(ini.readString("S", "K", ""), QString(2047, u'x'));
    EXPECT_EQ(ini.readString("S", "Exact", ""), QString(2047, u'y'));
    // The limit applies to the value alone. The item is "K=" and 2047 units, 2049 in all, so a cut
    // on the joined text would lose two of them.
    EXPECT_EQ(ini.readSectionValues("S").first(), "K=" + QString(2047, u'x'));
}

TEST(IniFileTest, SectionReadGivesEachKeyWithItsFirstValue) {
    TempFolder dir;
    dir.write("v.ini", kSample);
    const IniFile ini(dir.file("v.ini"));
    // The list keeps one item per line, repeats included, but looks each key up again: the third
    // line says Patch9.9.9.zip in the file and comes back with the first File1 value,
    // Patch3.2.1.zip.
    EXPECT_EQ(ini.readSectionValues("FILESLIST"),
              QStringList({"File1=Patch3.2.1.zip", "File2=Patch3.2.2.zip", "File1=Patch3.2.1.zip"}));
    // A section that is present but empty and one that does not exist give the same answer, so a
    // caller cannot tell them apart from this list.
    EXPECT_TRUE(ini.readSectionValues("Empty Section").isEmpty());
    EXPECT_TRUE(ini.readSectionValues("Nowhere").isEmpty());
}

// A snapshot parses once and reads like the file; the entry cap counts every
// entry of every section, the ignored repeats too.
TEST(IniFileTest, ASnapshotReadsLikeTheFileAndRefusesTooManyEntries) {
    TempFolder dir;
    dir.write("v.ini", kSample);
    const IniSnapshot snapshot = IniSnapshot::parse(test::readFile(dir.file("v.ini")));
    const IniFile ini(dir.file("v.ini"));
    // File1 exists only in the first of these sections, so the other three compare the fallback,
    // and "Nowhere" covers a section neither reader can find.
    for (const char* section : {"FILESLIST", "VerInfo", "Empty Section", "Nowhere"}) {
        EXPECT_EQ(snapshot.readSectionValues(section), ini.readSectionValues(section)) << section;
        EXPECT_EQ(snapshot.readString(section, "File1", "-"), ini.readString(section, "File1", "-"))
            << section;
    }
    // The entry c=3 stands in a repeated [A], which reads ignore. If the count skipped it too,
    // there would be two entries and the cap of 2 below would pass; it has to throw. A cap equal
    // to the count, 3, is still accepted.
    const QByteArray three = "[A]\r\na=1\r\n[B]\r\nb=2\r\n[A]\r\nc=3\r\n";
    EXPECT_NO_THROW(IniSnapshot::parse(three, 3));
    EXPECT_THROW(IniSnapshot::parse(three, 2), Error);
}

TEST(IniFileTest, ReadsUtf16AndUtf8WithByteOrderMarks) {
    TempFolder dir;
    const QString text = QStringLiteral("[VerInfo]\r\nProductName=造价平台\r\nVer=2.0\r\n");
    dir.write("u16.ini", utf16le(text));
    // The mark must be consumed and not become part of the first line; otherwise "[VerInfo]" would
    // no longer start with its bracket and both lookups would give an empty string.
    dir.write("u8.ini", "\xEF\xBB\xBF" + text.toUtf8());
    for (const char* name : {"u16.ini", "u8.ini"}) {
        const IniFile ini(dir.file(name));
        EXPECT_EQ(ini.readString("VerInfo", "ProductName", ""), QStringLiteral("造价平台")) << name;
        EXPECT_EQ(ini.readString("VerInfo", "Ver", ""), "2.0") << name;
    }
}

// Found by fuzzing: a line added after half a UTF-16 code unit would be out
// of step and unreadable. Such a file is read, and a write refuses it whole.
TEST(IniFileTest, AUtf16FileCutInAUnitIsReadButNotWritten) {
    TempFolder dir;
    // The text has 20 units, so with the mark the file is 42 bytes long and the extra one makes
    // 43. That lone byte is the low half of a unit whose high half is absent.
    const QByteArray cut = utf16le(QStringLiteral("[VerInfo]\r\nVer=1.0\r\n")) + "\x2E";
    dir.write("cut.ini", cut);
    IniFile ini(dir.file("cut.ini"));
    EXPECT_EQ(ini.readString("VerInfo", "Ver", {}), "1.0");
    // A new section goes to the end of the file, directly behind the odd byte, which is where the
    // new text would be shifted by half a unit.
    EXPECT_THROW(ini.writeString("Other", "Key", "v"), Error);
    EXPECT_EQ(dir.read("cut.ini"), cut);
}

TEST(IniFileTest, WriteReplacesInPlaceAndKeepsEveryOtherByte) {
    TempFolder dir;
    // LF line endings, a comment, odd spacing, another section, no final newline.
    const QByteArray before =
        "; product data\n[Other]\nVer=keep me\n\n[VerInfo]\n  Ver = Ver3.2.0\nMainExe=a.exe\n"
        "[Tail]\nx=1";
    dir.write("v.ini", before);
    IniFile ini(dir.file("v.ini"));
    ini.writeString("verinfo", "VER", "3.2.2");
    // Everything up to the equals sign stays as it was, with its indent and the spelling "Ver"
    // although the call said "VER". What follows it is replaced, so the blank before the old value
    // goes. The Ver in [Other] comes earlier in the file and must not be taken for the one asked
    // for.
    EXPECT_EQ(dir.read("v.ini"),
              QByteArray("; product data\n[Other]\nVer=keep me\n\n[VerInfo]\n  Ver =3.2.2\nMainExe=a.exe\n"
              "[Tail]\nx=1"));
    EXPECT_EQ(ini.readString("VerInfo", "Ver", ""), "3.2.2");
    EXPECT_EQ(ini.readString("Other", "Ver", ""), "keep me");
}

TEST(IniFileTest, WriteAddsMissingKeyAfterTheSectionsLastEntry) {
    TempFolder dir;
    dir.write("v.ini", "[VerInfo]\nMainExe=a.exe\n\n[Tail]\nx=1\n");
    IniFile ini(dir.file("v.ini"));
    ini.writeString("VerInfo", "Ver", "1.1");
    // The new line goes behind MainExe and before the blank line, so the gap between the sections
    // survives. It ends in CRLF even though the lines around it end in LF.
    EXPECT_EQ(dir.read("v.ini"), QByteArray("[VerInfo]\nMainExe=a.exe\nVer=1.1\r\n\n[Tail]\nx=1\n"));
}

TEST(IniFileTest, WriteAddsMissingSectionAtTheEnd) {
    TempFolder dir;
    dir.write("v.ini", "[Other]\r\nx=1");
    IniFile ini(dir.file("v.ini"));
    ini.writeString("VerInfo", "Ver", "1.1");
    // The last line had no line end, so one is added first; without it the header would be glued
    // on as "x=1[VerInfo]" and never be seen as a section.
    EXPECT_EQ(dir.read("v.ini"), QByteArray("[Other]\r\nx=1\r\n[VerInfo]\r\nVer=1.1\r\n"));
}

TEST(IniFileTest, WriteCreatesMissingFileWithCrlf) {
    TempFolder dir;
    IniFile ini(dir.file("new.ini"));
    ini.writeString("VerInfo", "Ver", QStringLiteral("3.2.2"));
    EXPECT_EQ(dir.read("new.ini"), QByteArray("[VerInfo]\r\nVer=3.2.2\r\n"));
}

TEST(IniFileTest, WriteKeepsUtf16AndUtf8Encodings) {
    TempFolder dir;
    const QString text = QStringLiteral(
        "; 注释\r\n[VerInfo]\r\nVer=Ver3.2.0\r\nProductName=造价平台\r\n[FilesList]\r\nF=1\r\n");
    dir.write("u16.ini", utf16le(text));
    IniFile(dir.file("u16.ini")).writeString("VerInfo", "Ver", QStringLiteral("3.2.2版"));
    // A second object on the same path, so this write starts from what the first one left on disk,
    // and both changes have to show in the result.
    IniFile(dir.file("u16.ini")).writeString("VerInfo", "New", QStringLiteral("新"));
    // Comparing against a freshly encoded text also proves that there is still a single mark at
    // the start and that the added line was encoded as UTF-16. The new key lands at the end of
    // [VerInfo], ahead of [FilesList].
    EXPECT_EQ(dir.read("u16.ini"),
              utf16le(QStringLiteral("; 注释\r\n[VerInfo]\r\nVer=3.2.2版\r\nProductName=造价平台\r\n"
                                     "New=新\r\n[FilesList]\r\nF=1\r\n")));

    dir.write("u8.ini", "\xEF\xBB\xBF" + text.toUtf8());
    IniFile(dir.file("u8.ini")).writeString("VerInfo", "Ver", "3.2.2");
    QString expected = text;
    expected.replace("Ver3.2.0", "3.2.2");
    EXPECT_EQ(dir.read("u8.ini"), "\xEF\xBB\xBF" + expected.toUtf8());
}

// In UTF-16 only the code unit 0x000A breaks a line: units such as 0x0A0A
// (bytes "0A 0A") and NUL units belong to the line they stand in, which a
// write replaces whole, keeping every other line.
TEST(IniFileTest, AUtf16LineEndsOnlyAtTheLineFeedUnit) {
    TempFolder dir;
    // Units chosen for their bytes: U+0A0A is 0A 0A, U+3D00 is 00 3D and U+2A0A is 0A 2A. A search
    // by bytes would see line feeds and an equals sign where the text has none.
    const QString odd = QString(QChar(0x0A0A)) + QChar(0x0000) + QChar(0x3D00) + QChar(0x2A0A);
    dir.write("u16.ini", utf16le(QStringLiteral("[VerInfo]\r\nVer=") + odd + QStringLiteral("2\n[Next]\r\nA=1\r\n")));
    // An empty value keeps the key: the line becomes "Ver=" and is not removed. Its bare line feed
    // stays as well.
    IniFile(dir.file("u16.ini")).writeString("VerInfo", "Ver", QString());
    EXPECT_EQ(dir.read("u16.ini"), utf16le(QStringLiteral("[VerInfo]\r\nVer=\n[Next]\r\nA=1\r\n")));
}

TEST(IniFileTest, UntouchedLinesKeepBytesTheCodePageCannotDecode) {
    TempFolder dir;
    // A GBK-encoded comment is not valid in this machine's code page; the
    // write must not "repair" it.
    const QByteArray gbkComment = "; \xD4\xEC\xBC\xDB\r\n";
    dir.write("v.ini", gbkComment + "[VerInfo]\r\nVer=1.0\r\n");
    IniFile(dir.file("v.ini")).writeString("VerInfo", "Ver", "2.0");
    EXPECT_EQ(dir.read("v.ini"), gbkComment + "[VerInfo]\r\nVer=2.0\r\n");
}

TEST(IniFileTest, FailedWriteNamesThePathAndLeavesTheFileWhole) {
    TempFolder dir;
    dir.write("ro/v.ini", "[VerInfo]\r\nVer=1.0\r\n");
    const QString folder = dir.file("ro");
    const QString path = folder + "/v.ini";
    // With no write permission on the folder, neither a new file nor a replacement can be created
    // in it.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther |
                                      QFile::ExeOther);
    // Permission bits do not hold back root on POSIX systems, so the writes have to run without
    // such rights to fail at all.
    const bool ok = test::runUnprivileged([&] {
        bool good = true;
        // Two ways to fail: replacing a file that exists and creating one that does not. Both must
        // give the same message, with the path in the platform's own separators.
        for (const QString& target : {path, folder + "/new.ini"}) {
            try {
                IniFile(target).writeString("VerInfo", "Ver", "2.0");
                std::cerr << "write into a read-only folder succeeded\n";
                good = false;
            } catch (const Error& e) {
                if (e.message() != "Unable to write to " + QDir::toNativeSeparators(target)) {
                    std::cerr << "unexpected message: " << e.what() << "\n";
                    good = false;
                }
            }
        }
        return good;
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(dir.read("ro/v.ini"), QByteArray("[VerInfo]\r\nVer=1.0\r\n"));
    EXPECT_FALSE(QFile::exists(folder + "/new.ini"));
    // Hidden files are listed too, so a temporary file with a leading dot would also raise the
    // count above the one expected, v.ini.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1);  // no temporary left
}

TEST(IniFileTest, ReadOnlyFileInWritableFolderIsNotReplaced) {
    TempFolder dir;
    dir.write("v.ini", "[VerInfo]\r\nVer=1.0\r\n");
    // Replacing a file by a rename asks for write permission on the folder, not on the file, so
    // the missing write bit on the file has to be respected by the write itself. Read permission
    // for others remains, so reading is not what fails.
    QFile::setPermissions(dir.file("v.ini"), QFile::ReadOwner | QFile::ReadOther);
    const bool ok = test::runUnprivileged([&] {
        try {
            IniFile(dir.file("v.ini")).writeString("VerInfo", "Ver", "2.0");
            return false;
        } catch (const Error&) {
            return true;
        }
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(dir.read("v.ini"), QByteArray("[VerInfo]\r\nVer=1.0\r\n"));
}

TEST(IniFileTest, WriteKeepsThePermissionsOfTheFile) {
    TempFolder dir;
    dir.write("v.ini", "[VerInfo]\r\nVer=1.0\r\n");
    const auto perms = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    QFile::setPermissions(dir.file("v.ini"), perms);
    IniFile(dir.file("v.ini")).writeString("VerInfo", "Ver", "2.0");
    // Qt reports what the current user may do in separate bits beside those for owner, group and
    // others. They were not part of the value set above, so they are masked out before comparing.
    EXPECT_EQ(QFile::permissions(dir.file("v.ini")) & ~(QFile::ReadUser | QFile::WriteUser),
              perms);
}

}  // namespace
}  // namespace norvex
