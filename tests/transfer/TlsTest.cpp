#include "transfer/HttpClient.h"
#include "transfer/HttpDownload.h"

#include "ScriptedHttpServer.h"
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
    EXPECT_EQ(result.end, TransferResult::End::NotConnected);
    EXPECT_FALSE(result.byFallback);
    EXPECT_EQ(dir.read("f.zip"), QByteArray());
    EXPECT_TRUE(result.reason.contains("certificate", Qt::CaseInsensitive))
        << result.reason.toStdString();
    EXPECT_TRUE(t.ui.boxes().empty());
}

// A release fetched over https stays on https: when the server (or whoever
// answers in its name with a trusted certificate) sends the fallback to a
// plain address, the fallback does not go, and the plain server hears
// nothing. An https redirect it does follow.
TEST(TlsTest, TheFallbackFollowsNoRedirectFromHttpsToHttp) {
    test::ScriptedHttpServer plain({test::ScriptedHttpServer::Reply::ok("body over plain http")});
    test::TempFolder www;
    www.write("moved.zip", "body over https");
    const QString config = QStringLiteral(
        "location = /f.zip { return 302 %1; }\n"
        "    location = /g.zip { return 302 /moved.zip; }").arg(plain.url("/f.zip"));
    test::NginxServer server(www.path(), 0, test::NginxServer::Scheme::Https, true, config);
    ASSERT_TRUE(server.running());
    test::TestHost t;
    t.host.caFile = server.certificatePath();
    HttpClient client(server.certificatePath());
    test::TempFolder dir;

    const TransferResult downgraded =
        HttpDownLoad(client, t.host, {server.url("/f.zip"), dir.file("f.zip")});
    EXPECT_EQ(downgraded.end, TransferResult::End::ServerRefused);
    EXPECT_TRUE(plain.requests().empty());
    EXPECT_NE(dir.read("f.zip"), QByteArray("body over plain http"));

    const TransferResult staying =
        HttpDownLoad(client, t.host, {server.url("/g.zip"), dir.file("g.zip")});
    EXPECT_EQ(staying.end, TransferResult::End::Fetched) << staying.reason.toStdString();
    EXPECT_TRUE(staying.byFallback);  // the client itself follows no redirect
    EXPECT_EQ(dir.read("g.zip"), QByteArray("body over https"));
}

}  // namespace
}  // namespace norvex
