/*
 * Runs DownNetUpdateIni with downloader functions that stand in for the network, and checks which
 * archives it selects from a manifest. Fields builds the request, passes it on with the
 * downloader, and takes over the result when there is one, while FakeServer writes its manifest
 * text to the file path it is given and logs the call. The table covers the selection rules one
 * manifest at a time. The two tests after it cover what carries over between runs and what a
 * failed transfer must leave alone.
 */
#include "version/ManifestFetch.h"

#include "platform/text/Errors.h"
#include "support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <ostream>

namespace norvex {
namespace {

using test::TempFolder;

// The window's fields, taking each result as the window does.
struct Fields {
    // Differs on purpose from what a fetched manifest without Ver yields, which is "1.0" in the
    // table below. A value of "Ver1.0" after a fetch therefore means that no result was taken
    // over.
    QString NetVerStr = QStringLiteral("Ver1.0");
    QStringList NetFileList;
    QStringList DownFileList;
    qint32 nDownFileCount = 0;

    ManifestRequest state(const TempFolder& dir, const QString& localVer) const {
        // The members are filled by position: folder, manifest name, base address, installed
        // version. The base address ends in a slash, and the address logged by the fake server is
        // that base with the manifest name joined straight on.
        return {dir.sysPath(), QStringLiteral("VelmoraCostVersion.ini"),
                QStringLiteral("http://host/DownLoad/VelmoraCost/"), localVer};
    }

    bool fetch(const ManifestRequest& request, const ManifestDownloader& download) {
        // An empty result returns before any field is assigned, and an exception from the
        // downloader leaves at this call, so both kinds of failure keep the old values.
        const std::optional<ManifestResult> result = DownNetUpdateIni(request, download);
        if (!result) {
            return false;
        }
        NetVerStr = result->NetVerStr;
        NetFileList = result->NetFileList;
        // The selection is added to what earlier runs collected, whereas NetFileList above is
        // replaced. The count is then taken from the whole list, so two runs selecting two
        // archives each give 4.
        DownFileList += result->selected;
        nDownFileCount = static_cast<qint32>(DownFileList.size());
        return true;
    }
};

// A download that "serves" the given manifest text and records its calls.
struct FakeServer {
    QByteArray manifest;
    QStringList calls;

    ManifestDownloader downloader() {
        // The lambda keeps a pointer to this FakeServer, which must outlive every use of the
        // returned downloader.
        return [this](const QString& url, const QString& file, bool resume) {
            // The resume flag becomes part of the logged text, so an expected call without "
            // resume" also checks that the flag was false.
            calls.append(url + " -> " + file + (resume ? " resume" : ""));
            test::writeFile(file, manifest);
            return true;
        };
    }
};

QByteArray manifestWith(const char* ver, std::initializer_list<QString> files) {
    QByteArray text = "[VerInfo]\r\n";
    // A null version leaves the Ver line out and keeps the section, which is different from an
    // empty version. The files are numbered from 1, giving File1, File2 and so on.
    if (ver != nullptr) {
        text += QByteArray("Ver=") + ver + "\r\n";
    }
    text += "\r\n[FilesList]\r\n";
    int n = 0;
    for (const QString& f : files) {
        text += "File" + QByteArray::number(++n) + "=" + f.toUtf8() + "\r\n";
    }
    return text;
}

struct SelectionRow {
    const char* name;
    QString localVer;
    QByteArray manifest;
    QString expectedNetVer;
    QStringList expectedDownloads;
};

std::ostream& operator<<(std::ostream& os, const SelectionRow& row) { return os << row.name; }

class SelectionTest : public ::testing::TestWithParam<SelectionRow> {};

TEST_P(SelectionTest, SelectsByTheArchivesOwnFileName) {
    const SelectionRow& row = GetParam();
    TempFolder dir;
    Fields fields;
    FakeServer server{row.manifest, {}};
    ASSERT_TRUE(fields.fetch(fields.state(dir, row.localVer), server.downloader()));
    EXPECT_EQ(fields.NetVerStr, row.expectedNetVer);
    EXPECT_EQ(fields.DownFileList, row.expectedDownloads);
    EXPECT_EQ(fields.nDownFileCount, row.expectedDownloads.size());
}

// 10 characters plus 140 make 150. Cut to 100, the expected name is "Patch2.2.0" followed by 90
// times "x".
const QString k150 = "Patch2.2.0" + QString(140, u'x');

// The manifest's version decides first: with 2.1.3 installed, a manifest for 2.1.3 or 2.0 selects
// nothing, even though it lists Patch2.1.4.zip. After that, each name is judged by the part behind
// the last backslash or colon, so "9.9:readme" counts as "readme" and is left out. A forward slash
// does not separate, which is why "Bin/Patch2.1.4.zip" is left out and its backslash twin is
// taken. The selected entry keeps its folder part.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectionTest,
    ::testing::Values(
        SelectionRow{"newer", "Ver2.1.3",
                     manifestWith("2.2.0", {"Patch2.1.4.zip", "Bin\\Patch2.2.0.zip", "readme"}),
                     "2.2.0", {"Patch2.1.4.zip", "Bin\\Patch2.2.0.zip"}},
        SelectionRow{"same version", "Ver2.1.3", manifestWith("2.1.3", {"Patch2.1.4.zip"}), "2.1.3",
                     {}},
        SelectionRow{"lower version", "Ver2.1.3", manifestWith("2.0", {"Patch2.1.4.zip"}), "2.0",
                     {}},
        SelectionRow{"no Ver", "Ver2.1.3", manifestWith(nullptr, {"Patch2.1.4.zip"}), "1.0", {}},
        SelectionRow{"no FilesList", "Ver2.1.3", "[VerInfo]\r\nVer=3.0\r\n", "3.0", {}},
        SelectionRow{"not an INI file", "Ver2.1.3", "<html>404</html>", "1.0", {}},
        SelectionRow{"forward slash compared whole", "Ver2.1.3",
                     manifestWith("2.2.0", {"Bin/Patch2.1.4.zip", "Bin\\Patch2.1.4.zip"}),
                     "2.2.0", {"Bin\\Patch2.1.4.zip"}},
        SelectionRow{"colon separates too", "Ver2.1.3",
                     manifestWith("2.2.0", {"x:Patch2.1.4.zip", "9.9:readme"}), "2.2.0",
                     {"x:Patch2.1.4.zip"}},
        SelectionRow{"lower archive selected by its length", "Ver2.1.3",
                     manifestWith("2.2.0", {"Patch2.1.2.zip"}), "2.2.0", {"Patch2.1.2.zip"}},
        SelectionRow{"cut to 100", "Ver2.1.3", manifestWith("2.2.0", {k150}), "2.2.0",
                     {k150.left(100)}},
        SelectionRow{"nothing installed", "", manifestWith("2.2.0", {"Patch2.1.4.zip", "readme.txt"}),
                     "2.2.0", {"Patch2.1.4.zip"}},
        SelectionRow{"duplicate keys name the first value", "Ver2.1.3",
                     "[VerInfo]\r\nVer=2.2.0\r\n[FilesList]\r\nF=Patch2.1.4.zip\r\nF=Patch2.2.0.zip\r\n",
                     "2.2.0", {"Patch2.1.4.zip", "Patch2.1.4.zip"}}));

TEST(ManifestFetchTest, FetchesIntoTheTemporaryManifestAndAppendsOnEveryRun) {
    TempFolder dir;
    // Its content is no manifest, so the selection below can come only from what the downloader
    // writes over it.
    dir.write("tempVelmoraCostVersion.ini", "stale");
    Fields fields;
    FakeServer server{manifestWith("2.2.0", {"Patch2.1.4.zip", "Bin\\Patch2.2.0.zip"}), {}};
    const ManifestRequest state = fields.state(dir, "Ver2.1.3");

    ASSERT_TRUE(fields.fetch(state, server.downloader()));
    // The same request again: the transfer is repeated, NetFileList still holds two entries, and
    // DownFileList holds its two archives twice.
    ASSERT_TRUE(fields.fetch(state, server.downloader()));

    const QString temp = dir.file("tempVelmoraCostVersion.ini");
    EXPECT_EQ(server.calls,
              QStringList(2, "http://host/DownLoad/VelmoraCost/VelmoraCostVersion.ini -> " + temp));
    EXPECT_EQ(dir.read("tempVelmoraCostVersion.ini"), server.manifest);  // left in place
    EXPECT_EQ(fields.NetFileList,
              QStringList({"File1=Patch2.1.4.zip", "File2=Bin\\Patch2.2.0.zip"}));
    EXPECT_EQ(fields.DownFileList, QStringList({"Patch2.1.4.zip", "Bin\\Patch2.2.0.zip",
                                                "Patch2.1.4.zip", "Bin\\Patch2.2.0.zip"}));
    EXPECT_EQ(fields.nDownFileCount, 4);
}

TEST(ManifestFetchTest, FailedOrThrowingTransferChangesNothingButTheOldTemporaryFile) {
    TempFolder dir;
    Fields fields;
    // The fields start with content so that clearing them on failure would show, not just filling
    // them.
    fields.NetFileList = QStringList({"F=old"});
    fields.DownFileList = QStringList({"old.zip"});
    fields.nDownFileCount = 1;
    const ManifestRequest state = fields.state(dir, "Ver2.1.3");

    dir.write("tempVelmoraCostVersion.ini", "[VerInfo]\r\nVer=9.9\r\n");
    // Starts as true so that the check after the fetch also fails if the downloader was never
    // called.
    bool sawOldFile = true;
    const ManifestDownloader failing = [&](const QString&, const QString& file, bool) {
        sawOldFile = QFile::exists(file);
        return false;
    };
    EXPECT_FALSE(fields.fetch(state, failing));
    EXPECT_FALSE(sawOldFile);  // deleted before the transfer

    // The first attempt deleted this file, so it has to be written again to give the second
    // attempt an old manifest too.
    dir.write("tempVelmoraCostVersion.ini", "[VerInfo]\r\nVer=9.9\r\n");
    // The body does nothing but throw, so without the stated return type the lambda would return
    // void and not convert to a ManifestDownloader.
    const ManifestDownloader throwing = [](const QString&, const QString&, bool) -> bool {
        throw SilentAbort();
    };
    EXPECT_THROW(fields.fetch(state, throwing), SilentAbort);

    // The old temporary file said Ver=9.9. Finding "Ver1.0" here shows that it was not read in
    // place of the manifest that failed to arrive.
    EXPECT_EQ(fields.NetVerStr, "Ver1.0");
    EXPECT_EQ(fields.NetFileList, QStringList({"F=old"}));
    EXPECT_EQ(fields.DownFileList, QStringList({"old.zip"}));
    EXPECT_EQ(fields.nDownFileCount, 1);
}

}  // namespace
}  // namespace norvex
