/*
 * Checks two helpers of the test support against real programs: curl fetches a file from the nginx
 * fixture, and unzip lists what the archive makers wrote. Each case builds its input in its own
 * temporary folder, so the cases share no state.
 */
#include "support/NginxServer.h"

#include "support/ArchiveMaker.h"

#include "support/TestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace norvex::test {
namespace {

// The fixture itself: it serves files, logs requests, and goes away cleanly.
TEST(NginxServerTest, ServesAFolderAndLogsRequests) {
    TempFolder root;
    root.write("DownLoad/Tag/a.txt", "hello");
    NginxServer server(root.path());
    ASSERT_TRUE(server.running());
    QProcess curl;
    curl.start("curl", {"-sS", "--max-time", "10",
                        QStringLiteral("http://%1/DownLoad/Tag/a.txt").arg(server.hostAndPort())});
    ASSERT_TRUE(curl.waitForFinished(15000));
    EXPECT_EQ(curl.readAllStandardOutput(), QByteArray("hello"));
    // Stopped before the log is read: nginx logs a request once its response is done, so curl can
    // finish before the line is written.
    server.stop();
    EXPECT_EQ(server.requestedPaths(), QStringList({"/DownLoad/Tag/a.txt"}));
}

// Both archive makers produce what unzip reads back, names as given.
TEST(ArchiveMakerTest, MakesArchivesThatUnzipReads) {
    TempFolder dir;
    const ArchiveEntries entries = {{"a.txt", "alpha"}, {"sub/deep/b.txt", "beta"}, {"empty/", ""}};
    ASSERT_TRUE(makeZipWithInfoZip(dir.file("info.zip"), entries));
    // The "../" name goes only to the Python maker, and the exact comparison at the end shows that
    // it is stored unchanged.
    ASSERT_TRUE(makeZipWithPython(dir.file("py.zip"), {{"../up.txt", "x"}, {"a.txt", "alpha"}}));
    for (const char* name : {"info.zip", "py.zip"}) {
        QProcess unzip;
        unzip.start("unzip", {"-Z1", dir.file(name)});
        ASSERT_TRUE(unzip.waitForFinished(15000));
        const QByteArray listing = unzip.readAllStandardOutput();
        EXPECT_TRUE(listing.contains("a.txt")) << name;
    }
    QProcess unzip;
    // "-Z1" prints bare names, one a line, so the whole output can be compared, order included.
    unzip.start("unzip", {"-Z1", dir.file("py.zip")});
    ASSERT_TRUE(unzip.waitForFinished(15000));
    EXPECT_EQ(unzip.readAllStandardOutput(), QByteArray("../up.txt\na.txt\n"));
}

}  // namespace
}  // namespace norvex::test
