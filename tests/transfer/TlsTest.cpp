#include "transfer/HttpClient.h"
#include "transfer/HttpDownload.h"

#include "TestHost.h"
#include "support/NginxServer.h"
#include "support/TestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace norvex {
namespace {

// Neither the transfer nor its fallback accepts a server whose certificate
// nobody vouches for: what such a server sends never reaches the file.
TEST(TlsTest, AnUntrustedCertificateIsRefusedByBothAttempts) {
    test::TempFolder www;
    www.write("f.zip", "body from an impostor");
    test::NginxServer server(www.path(), 0, test::NginxServer::Scheme::Https);
    ASSERT_TRUE(server.running());

    // The server does answer over TLS to a client that trusts its certificate.
    QProcess curl;
    curl.start("curl", {"-sS", "--max-time", "10", "--cacert", server.certificatePath(),
                        server.url("/f.zip")});
    ASSERT_TRUE(curl.waitForFinished(15000));
    ASSERT_EQ(curl.readAllStandardOutput(), QByteArray("body from an impostor"));

    test::TempFolder dir;
    test::TestHost t;
    HttpClient client;
    const TransferResult result =
        HttpDownLoad(client, t.host, {server.url("/f.zip"), dir.file("f.zip")});
    EXPECT_EQ(result.end, TransferResult::End::NotFetched);
    EXPECT_FALSE(result.byFallback);
    EXPECT_EQ(dir.read("f.zip"), QByteArray());
    EXPECT_TRUE(result.reason.contains("certificate", Qt::CaseInsensitive))
        << result.reason.toStdString();
    EXPECT_TRUE(t.ui.boxes().empty());
}

}  // namespace
}  // namespace norvex
