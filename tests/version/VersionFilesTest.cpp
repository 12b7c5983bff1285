/*
 * Checks how the local version file is read into a LocalVersionInfo and how a new version is
 * recorded in it. Reading fills in a default for each missing key, and writing changes the Ver
 * entry while the rest of the file stays byte for byte the same.
 */
#include "version/VersionFiles.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace norvex::verfile {
namespace {

using test::TempFolder;

TEST(VersionFilesTest, ReadsTheFourKeysWithTheirDefaults) {
    TempFolder dir;
    // ProductName and MainExe are left out to bring up their defaults, and the section and Ver are
    // written in another case than usual.
    dir.write(kFileName, "[verinfo]\r\nVER=Ver3.2.0\r\nSoftWareTag=\r\nDownloadHost=127.0.0.1:8080\r\n");
    const LocalVersionInfo info = readLocalVersionFile(dir.file(kFileName));
    EXPECT_EQ(info.ver, "Ver3.2.0");
    EXPECT_EQ(info.productName, QStringLiteral("Norvex造价软件平台"));
    EXPECT_EQ(info.mainExe, "VelmoraCost.exe");
    EXPECT_EQ(info.softWareTag, "");  // present but empty: not the default
    EXPECT_EQ(info.downloadHost, "127.0.0.1:8080");
}

TEST(VersionFilesTest, EmptyVerStaysEmptyAndUnreadableFileGivesDefaults) {
    TempFolder dir;
    dir.write(kFileName, "[VerInfo]\r\nVer=\r\n");
    // An empty Ver is handed on as it is, so "Ver1.0" stands for a missing entry or file and not
    // for an empty one.
    EXPECT_EQ(readLocalVersionFile(dir.file(kFileName)).ver, "");
    const LocalVersionInfo none = readLocalVersionFile(dir.file("missing.ini"));
    EXPECT_EQ(none.ver, "Ver1.0");
    EXPECT_EQ(none.softWareTag, "VelmoraCost");
    EXPECT_EQ(none.downloadHost, "");
}

TEST(VersionFilesTest, RecordingTheVersionChangesOnlyVer) {
    TempFolder dir;
    const QByteArray original = QStringLiteral(
        "[VerInfo]\r\nVer=Ver3.2.0\r\nProductName=Norvex造价软件平台\r\nMainExe=VelmoraCost.exe\r\n"
        "SoftWareTag=VelmoraCost\r\n").toUtf8();
    dir.write(kFileName, original);
    writeLocalVersion(dir.file(kFileName), "3.2.2");
    QByteArray expected = original;
    // The "Ver" in front of the old number belongs to the value, so it disappears along with it.
    expected.replace("Ver=Ver3.2.0", "Ver=3.2.2");
    EXPECT_EQ(dir.read(kFileName), expected);

    // Without a local file the write creates one with just that entry.
    writeLocalVersion(dir.file("other.ini"), "3.2.2");
    EXPECT_EQ(dir.read("other.ini"), "[VerInfo]\r\nVer=3.2.2\r\n");
}

}  // namespace
}  // namespace norvex::verfile
