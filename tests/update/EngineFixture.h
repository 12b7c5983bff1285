#pragma once

// A release on nginx, an installation that points at it, and one update run
// of the engine as a front end makes it, with a scripted view.

#include "ScriptedView.h"
#include "support/ArchiveMaker.h"
#include "support/NginxServer.h"
#include "support/Release.h"
#include "support/TestInstallation.h"
#include "update/Installation.h"
#include "update/Transfers.h"
#include "update/UpdateRun.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace norvex::test {

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override { startServer(); }

    // extraVerInfo: more lines for the version file's "VerInfo".
    void startServer(NginxServer::Scheme scheme = NginxServer::Scheme::Http,
                     const QByteArray& extraVerInfo = {}, int bytesPerSecond = 0,
                     bool serveRanges = true) {
        server = std::make_unique<NginxServer>(published.www().path(), bytesPerSecond, scheme,
                                               serveRanges);
        ASSERT_TRUE(server->running());
        install.writeVersionFile("Ver=Ver2.1.3\r\nMainExe=start.sh\r\nSoftWareTag=VelmoraCost\r\n"
                                 "DownloadHost=" + server->url(QString()).toUtf8() + "\r\n" +
                                 extraVerInfo);
    }

    QString release(const QString& name = {}) const { return published.path(name); }

    void publish(const QByteArray& manifest, const QString& archive = {},
                 const ArchiveEntries& entries = {}) {
        published.publishManifest(manifest);
        if (!archive.isEmpty()) {
            ASSERT_TRUE(published.publishArchive(archive, entries));
        }
    }

    // One run, as a front end makes it: the installation read at start, one
    // set of transfers, the interrupt flag.
    UpdateRun::Outcome run(const QStringList& earlier = {}) {
        installation = readInstallation(install.sysPath());
        transfers = makeTransfers(installation, view, interrupt);
        engine = std::make_unique<UpdateRun>(installation, view, *transfers, interrupt,
                                             trustedKeys, earlier);
        return engine->execute();
    }

    QString installedVer() const { return install.installedVer(); }

    QStringList logLines() const { return install.errorLogLines(); }

    TestInstallation install;
    Release published;
    std::unique_ptr<NginxServer> server;
    ScriptedView view;
    std::atomic<bool> interrupt{false};
    QList<QByteArray> trustedKeys;
    Installation installation;
    std::unique_ptr<Transfers> transfers;
    std::unique_ptr<UpdateRun> engine;
};

}  // namespace norvex::test
