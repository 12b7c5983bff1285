// The manifest as sign edits it: what it removes, and what it leaves.

#include "ManifestText.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <gtest/gtest.h>

namespace norvex::release {
namespace {

// Entries go by their keys, letter case aside; a section left with nothing
// but blank lines goes with its header; every other byte stays, line ends
// included.
TEST(ManifestTextTest, KeepOnlyDropsTheOtherEntriesAndASectionLeftEmpty) {
    struct Case {
        const char* name;
        QByteArray before;
        QSet<QString> keep;
        QByteArray after;
    };
    const Case cases[] = {
        {"the last section goes whole, with the blank lines that set it apart",
         "[FilesList]\r\nFile1=a.zip\r\n\r\n[FilesDelta]\r\nFile1=a.delta.zip 1 x\r\n\r\n", {},
         "[FilesList]\r\nFile1=a.zip\r\n"},
        {"a section between others leaves the blank line that parts them",
         "[A]\nx=1\n\n[FilesDelta]\nFile1=d\n\n[B]\ny=2\n", {}, "[A]\nx=1\n\n[B]\ny=2\n"},
        {"the entries kept stay where they are, in any letter case",
         "[FilesDelta]\r\nFile1=d1\r\nfile2=d2\r\nFile3=d3\r\n", {QStringLiteral("FILE2")},
         "[FilesDelta]\r\nfile2=d2\r\n"},
        {"a comment keeps its section",
         "[FilesList]\nFile1=a.zip\n[FilesDelta]\n; made by hand\nFile1=d\n", {},
         "[FilesList]\nFile1=a.zip\n[FilesDelta]\n; made by hand\n"},
        {"every section of the name, and no other",
         "[FilesDelta]\nFile1=d\n[FilesHash]\nFile1=h\n[filesdelta]\nFile2=e\n", {QStringLiteral("File2")},
         "[FilesHash]\nFile1=h\n[filesdelta]\nFile2=e\n"},
        {"no such section", "[VerInfo]\nVer=2.2.0", {}, "[VerInfo]\nVer=2.2.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManifestText text(c.before);
        text.keepOnly(QStringLiteral("FilesDelta"), c.keep);
        EXPECT_EQ(text.bytes(), c.after);
    }
}

}  // namespace
}  // namespace norvex::release
