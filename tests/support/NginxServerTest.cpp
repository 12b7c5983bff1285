#include "support/NginxServer.h"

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
    server.stop();
    EXPECT_EQ(server.requestedPaths(), QStringList({"/DownLoad/Tag/a.txt"}));
}

}  // namespace
}  // namespace norvex::test
