#pragma once

#include "support/NginxServer.h"
#include "support/Release.h"
#include "support/TestInstallation.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>

namespace norvex::test {

// What the tests of whole runs share: an installation, the vendor's release
// and the local server that publishes it.
class ServedInstallationTest : public ::testing::Test {
protected:
    // Serves the release (bytesPerSecond > 0: slowly, to interrupt a
    // download; serverConfig: more lines for nginx's server block) and
    // points the installation at it: version 2.1.3 of VelmoraCost, whose
    // main program is start.sh.
    void startServer(int bytesPerSecond = 0) {
        server = std::make_unique<NginxServer>(release.www().path(), bytesPerSecond,
                                               NginxServer::Scheme::Http, true, serverConfig);
        ASSERT_TRUE(server->running());
        install.writeVersionFile("Ver=Ver2.1.3\r\nMainExe=start.sh\r\nSoftWareTag=VelmoraCost\r\n"
                                 "DownloadHost=" + server->hostAndPort().toUtf8() + "\r\n");
    }

    // The installation's error log, a line each; none when there is no log.
    QStringList logLines() const { return install.errorLogLines(); }

    TestInstallation install;
    Release release;
    std::unique_ptr<NginxServer> server;
    QString serverConfig;  // more lines for nginx's server block
};

}  // namespace norvex::test
