// The real norvex-update binary against nginx, as an administrator or a
// deployment tool runs it.

#include "ReleaseTool.h"
#include "console/ConsoleOptions.h"
#include "console/ConsoleTexts.h"
#include "platform/files/Files.h"
#include "support/EventWait.h"
#include "support/NginxServer.h"
#include "support/ServedInstallation.h"
#include "support/Release.h"
#include "platform/files/SystemErrorText.h"
#include "support/ReadOnlyMount.h"
#include "support/TestInstallation.h"
#include "update/RunTexts.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <functional>

#include <memory>
#include <optional>

#include <signal.h>

namespace norvex {
namespace {

struct Result {
    int exitCode = -1;
    QString out;
    QString err;
};

// The first "error" event of a --json run's output; empty when there is none.
QJsonObject firstErrorEvent(const QString& out) {
    for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts)) {
        const QJsonObject event = QJsonDocument::fromJson(line.toUtf8()).object();
        if (event.value("event") == "error") {
            return event;
        }
    }
    return {};
}

class ConsoleTest : public test::ServedInstallationTest {
protected:
    // Version 2.2.0 in two archives of the given sizes (random, so they do
    // not shrink).
    void publishTwoArchives(int size1 = 20000, int size2 = 30000) {
        release.publishManifest("Ver=2.2.0", {"Patch2.1.4.zip", "Patch2.2.0.zip"});
        ASSERT_TRUE(release.publishArchive(QStringLiteral("Patch2.1.4.zip"),
                                           {{"one.txt", test::randomBytes(size1, 1)}}));
        ASSERT_TRUE(release.publishArchive(QStringLiteral("Patch2.2.0.zip"),
                                           {{"Bin/two.dll", test::randomBytes(size2, 2)}}));
    }

    QProcess* start(const QStringList& arguments) {
        process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->start(binary, QStringList{"--install-dir", install.sysPath()} + arguments);
        EXPECT_TRUE(process->waitForStarted(10000));
        return process.get();
    }

    // Runs the program with no terminal: standard input is closed at once.
    Result run(const QStringList& arguments) {
        QProcess* p = start(arguments);
        p->closeWriteChannel();
        EXPECT_TRUE(p->waitForFinished(60000));
        return {p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1,
                QString::fromUtf8(p->readAllStandardOutput()),
                QString::fromUtf8(p->readAllStandardError())};
    }

    // The program on a pseudo-terminal, answering its question as
    // run_in_pty.py is told; everything it wrote goes to capture.
    int runInPty(const QStringList& answer, const QString& capture) {
        QProcess pty;
        pty.start(QStringLiteral("/usr/bin/python3"),
                  QStringList{QStringLiteral(NORVEX_CONSOLE_TESTS_DIR "/run_in_pty.py")} + answer +
                      QStringList{capture, binary, "--install-dir", install.sysPath()});
        pty.closeWriteChannel();
        EXPECT_TRUE(pty.waitForFinished(60000));
        return pty.exitStatus() == QProcess::NormalExit ? pty.exitCode() : -1;
    }

    QStringList archiveRequests() const {
        QStringList paths = server->requestedPaths();
        paths.removeAll(QStringLiteral("/DownLoad/VelmoraCost/VelmoraCostVersion.ini"));
        return paths;
    }

    // The console's environment: this one's, without the proxies this
    // machine may name (a test adds its own).
    QProcessEnvironment environment = [] {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            e.remove(QString::fromLatin1(name));
        }
        return e;
    }();
    std::unique_ptr<QProcess> process;
    QString binary = QStringLiteral(NORVEX_UPDATE_BINARY);
};

TEST_F(ConsoleTest, CheckTellsUpToDateAvailableAndFailedApart) {
    startServer();
    publishTwoArchives();
    const Result available = run({"--check"});
    EXPECT_EQ(available.exitCode, 10) << available.err.toStdString();
    EXPECT_TRUE(available.out.contains(QStringLiteral("本地版本：Ver2.1.3")));
    EXPECT_TRUE(available.out.contains(QStringLiteral("服务器版本：2.2.0")));
    EXPECT_TRUE(available.out.contains(QStringLiteral("  Patch2.1.4.zip\n  Patch2.2.0.zip\n")))
        << available.out.toStdString();
    // It downloads no archive and changes nothing of the installation.
    EXPECT_EQ(server->requestedPaths(),
              QStringList({"/DownLoad/VelmoraCost/VelmoraCostVersion.ini"}));
    EXPECT_EQ(install.installedVer(), "Ver2.1.3");

    release.publishManifest("[VerInfo]\r\nVer=2.1.3\r\n");
    const Result upToDate = run({"--check"});
    EXPECT_EQ(upToDate.exitCode, 0) << upToDate.err.toStdString();
    EXPECT_TRUE(upToDate.out.contains(console::kConsoleUpToDate));

    QFile::remove(release.path(QStringLiteral("VelmoraCostVersion.ini")));
    const Result failed = run({"--check"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_TRUE(failed.err.startsWith(runtext::kManifestFailedBox + "\n\n")) << failed.err.toStdString();
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines()[0].contains(runtext::kManifestFailedLog));
}

// --verbose adds the decisions of the transfers to standard error, a line
// each after its category; without it standard error holds what it always
// held. Here the client's attempt at a missing manifest fails and the
// fallback is tried.
TEST_F(ConsoleTest, VerboseAddsTheTransfersDecisionsToStandardError) {
    startServer();
    publishTwoArchives();
    QFile::remove(release.path(QStringLiteral("VelmoraCostVersion.ini")));

    const Result plain = run({"--check"});
    const Result verbose = run({"--check", "--verbose"});

    EXPECT_EQ(plain.exitCode, 1);
    EXPECT_EQ(verbose.exitCode, 1);
    EXPECT_TRUE(plain.err.startsWith(runtext::kManifestFailedBox + "\n\n")) << plain.err.toStdString();
    EXPECT_FALSE(plain.err.contains(QStringLiteral("norvex."))) << plain.err.toStdString();
    QStringList diagnostics;
    QStringList rest;
    for (const QString& line : verbose.err.split(u'\n')) {
        (line.startsWith(QStringLiteral("norvex.")) ? diagnostics : rest).append(line);
    }
    EXPECT_EQ(rest.join(u'\n'), plain.err);
    EXPECT_EQ(verbose.out, plain.out);
    const QString manifest = server->url(QStringLiteral("/DownLoad/VelmoraCost/VelmoraCostVersion.ini"));
    const QString fallback = QStringLiteral("norvex.transfer: %1: the client's attempt failed "
                                            "(HTTP/1.1 404 Not Found); the fallback fetches the "
                                            "whole file")
                                 .arg(manifest);
    EXPECT_TRUE(diagnostics.contains(fallback)) << verbose.err.toStdString();
}

// Another updater holds the installation: exit 4 at once, no request, no
// recovery of its work; once it has let go, the same command goes ahead.
TEST_F(ConsoleTest, ASecondUpdaterExitsWithFourAndChangesNothing) {
    startServer();
    publishTwoArchives();
    std::optional<files::FolderLock> other = files::FolderLock::tryTake(install.sysPath());
    ASSERT_TRUE(other);
    test::writeFile(install.file(".norvex-update/stage/one.txt"), "the other's staging");

    for (const QStringList& arguments : {QStringList{"--check", "--json"}, QStringList{"--yes", "--json"}}) {
        const Result result = run(arguments);
        EXPECT_EQ(result.exitCode, 4) << result.err.toStdString();
        const QStringList lines = result.out.split(u'\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 2) << result.out.toStdString();
        const QJsonObject error = QJsonDocument::fromJson(lines[0].toUtf8()).object();
        EXPECT_EQ(error.value("event").toString(), "error");
        EXPECT_EQ(error.value("message").toString(), runtext::kInstallationBusy);
        EXPECT_EQ(QJsonDocument::fromJson(lines[1].toUtf8()).object().value("exitCode").toInt(), 4);
    }
    EXPECT_TRUE(server->requestedPaths().isEmpty());
    EXPECT_EQ(test::readFile(install.file(".norvex-update/stage/one.txt")), "the other's staging");
    EXPECT_FALSE(QFile::exists(install.file("Error.Log")));

    other.reset();
    const Result result = run({"--yes"});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(install.installedVer(), "2.2.0");
    EXPECT_FALSE(QFile::exists(install.file(".norvex-update")));
}

TEST_F(ConsoleTest, YesUpdatesTheInstallation) {
    startServer();
    publishTwoArchives();
    install.writeMainProgram(QStringLiteral("start.sh"));

    // --launch, as the owner runs it: ElevatedConsoleTest.
    const Result result = run({"--yes"});

    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(result.err.isEmpty()) << result.err.toStdString();
    EXPECT_EQ(test::readFile(install.file(QStringLiteral("one.txt"))), test::randomBytes(20000, 1));
    EXPECT_EQ(test::readFile(install.file(QStringLiteral("Bin/two.dll"))), test::randomBytes(30000, 2));
    EXPECT_EQ(install.installedVer(), "2.2.0");
    EXPECT_TRUE(result.out.contains(runtext::kSuccess)) << result.out.toStdString();
    // On a pipe: one plain line per event, no terminal control.
    EXPECT_FALSE(result.out.contains(u'\r'));
    EXPECT_FALSE(result.out.contains(u'\033'));
    test::handleEventsFor(std::chrono::milliseconds(300));
    EXPECT_EQ(install.startCount(), 0);  // not without --launch
}

TEST_F(ConsoleTest, WithoutATerminalOrYesNothingIsApplied) {
    startServer();
    publishTwoArchives();

    const Result result = run({});

    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.err.contains(QStringLiteral("--yes"))) << result.err.toStdString();
    EXPECT_TRUE(server->requestedPaths().isEmpty());
    EXPECT_EQ(install.installedVer(), "Ver2.1.3");
    EXPECT_FALSE(QFile::exists(install.file(QStringLiteral("one.txt"))));
}

// Ctrl+C, SIGTERM and a closed terminal (SIGHUP, a dropped ssh session) end
// a run the same way: at once, as interrupted, "done" last.
class ConsoleSignalTest : public ConsoleTest, public ::testing::WithParamInterface<int> {};

TEST_P(ConsoleSignalTest, InterruptDuringADownloadEndsPromptlyAndChangesNothing) {
    startServer(200 * 1024);  // two seconds for the second archive
    publishTwoArchives(20000, 400 * 1024);
    QProcess* p = start({"--yes", "--json"});
    p->closeWriteChannel();

    // Wait until the slow archive is on its way.
    QByteArray out;
    QElapsedTimer waited;
    waited.start();
    while (!out.contains("\"progress\"") || !out.contains("Patch2.2.0.zip")) {
        ASSERT_LT(waited.elapsed(), 20000) << out.toStdString();
        p->waitForReadyRead(100);
        out += p->readAllStandardOutput();
    }
    ::kill(static_cast<pid_t>(p->processId()), GetParam());
    QElapsedTimer ending;
    ending.start();
    ASSERT_TRUE(p->waitForFinished(10000));
    const qint64 took = ending.elapsed();
    std::cout << "norvex-update ended " << took << " ms after signal " << GetParam() << "\n";

    EXPECT_LT(took, 1000);
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p->exitCode(), 3);
    out += p->readAllStandardOutput();
    EXPECT_TRUE(out.contains("\"kind\":\"interrupted\"")) << out.toStdString();
    const QList<QByteArray> lines = out.trimmed().split('\n');
    EXPECT_EQ(QJsonDocument::fromJson(lines.last()).object().value("event").toString(), "done")
        << out.toStdString();
    EXPECT_TRUE(QString::fromUtf8(p->readAllStandardError()).contains(QStringLiteral("已被用户中断")));
    EXPECT_FALSE(QFile::exists(install.file(QStringLiteral("one.txt"))));
    EXPECT_EQ(install.installedVer(), "Ver2.1.3");
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines()[0].endsWith(QStringLiteral("已被用户中断")));
}

INSTANTIATE_TEST_SUITE_P(Signals, ConsoleSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& test) {
                             return std::string(test.param == SIGINT    ? "SIGINT"
                                                : test.param == SIGTERM ? "SIGTERM"
                                                                        : "SIGHUP");
                         });

// A reader that goes away (`norvex-update --yes | head -n 3`) stops the run
// as an interrupt does, before anything is installed, with exit code 3
// rather than a silent death by SIGPIPE.
TEST_F(ConsoleTest, AReaderThatGoesAwayStopsTheRunAsAnInterrupt) {
    startServer(200 * 1024);
    publishTwoArchives(20000, 400 * 1024);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    QProcess p;
    p.setChildProcessModifier([&pipeEnds] {
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
    });
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(binary, {"--install-dir", install.sysPath(), "--yes", "--json"});
    ASSERT_TRUE(p.waitForStarted(10000));
    ::close(pipeEnds[1]);
    // Read until the slow archive is on its way, then stop reading for good.
    QByteArray out;
    char buffer[4096];
    while (!out.contains("Patch2.2.0.zip")) {
        const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
        ASSERT_GT(got, 0) << out.toStdString();
        out.append(buffer, got);
    }
    ::close(pipeEnds[0]);

    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 3);
    EXPECT_FALSE(QFile::exists(install.file(QStringLiteral("one.txt"))));
    EXPECT_EQ(install.installedVer(), "Ver2.1.3");
}

// A kill (or a power cut) gives the program no chance to note anything: what
// the next run needs to resume is kept as the download starts.
TEST_F(ConsoleTest, ADownloadKilledHalfWayIsResumedByTheNextRun) {
    startServer(200 * 1024);
    publishTwoArchives(20000, 400 * 1024);
    QProcess* p = start({"--yes", "--json"});
    p->closeWriteChannel();
    // Until 100 KiB of the slow archive are in.
    const auto halfWay = [](const QByteArray& line) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        return event.value("event") == QStringLiteral("progress") &&
               event.value("file") == QStringLiteral("Patch2.2.0.zip") &&
               event.value("received").toDouble() >= 100 * 1024;
    };
    QElapsedTimer waited;
    waited.start();
    for (bool reached = false; !reached;) {
        ASSERT_LT(waited.elapsed(), 20000);
        if (!p->canReadLine()) {
            p->waitForReadyRead(100);
            continue;
        }
        reached = halfWay(p->readLine().trimmed());
    }
    p->kill();
    ASSERT_TRUE(p->waitForFinished(10000));

    server->stop();
    startServer();
    const Result again = run({"--yes"});
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_EQ(install.installedVer(), "2.2.0");
    const std::vector<test::NginxServer::Request> requests = server->requests();
    const auto slow = std::find_if(requests.begin(), requests.end(), [](const auto& r) {
        return r.path.endsWith(QStringLiteral("Patch2.2.0.zip"));
    });
    ASSERT_NE(slow, requests.end());
    EXPECT_EQ(slow->status, 206);
    EXPECT_TRUE(slow->range.startsWith(QStringLiteral("bytes=")) &&
                !slow->range.startsWith(QStringLiteral("bytes=0-")))
        << slow->range.toStdString();
}

TEST_F(ConsoleTest, JsonEventsParseAndTheirBytesAddUp) {
    startServer();
    publishTwoArchives(150000, 260000);
    const qint64 sizes = QFileInfo(release.path(QStringLiteral("Patch2.1.4.zip"))).size() +
                         QFileInfo(release.path(QStringLiteral("Patch2.2.0.zip"))).size();

    const Result result = run({"--yes", "--json"});

    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    QStringList events;
    qint64 bytes = 0;
    for (const QString& line : result.out.split(u'\n', Qt::SkipEmptyParts)) {
        QJsonParseError error{};
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8(), &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        const QString event = object.value("event").toString();
        if (event != QStringLiteral("progress")) {
            events.append(event);
        }
        if (event == QStringLiteral("fileDone")) {
            bytes += static_cast<qint64>(object.value("bytes").toDouble());
        }
        if (event == QStringLiteral("done")) {
            EXPECT_EQ(object.value("exitCode").toInt(), 0);
            EXPECT_EQ(object.value("version").toString(), "2.2.0");
            EXPECT_EQ(object.value("updated"), QJsonValue(true));
        }
    }
    EXPECT_EQ(events, QStringList({"start", "manifest", "fileStart", "fileDone", "extraction",
                                   "fileStart", "fileDone", "extraction", "commit", "done"}));
    EXPECT_EQ(bytes, sizes);
}

// With nothing newer, --yes says so and nothing else: no commit, no
// congratulations, and "updated": false for a script to tell it apart.
TEST_F(ConsoleTest, NothingToDoIsSaidAsSuch) {
    startServer();
    release.publishManifest("[VerInfo]\r\nVer=2.1.3\r\n");

    const Result json = run({"--yes", "--json"});
    const Result plain = run({"--yes"});

    EXPECT_EQ(json.exitCode, 0) << json.err.toStdString();
    EXPECT_EQ(plain.exitCode, 0) << plain.err.toStdString();
    QStringList events;
    QJsonObject done;
    for (const QString& line : json.out.split(u'\n', Qt::SkipEmptyParts)) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        events.append(object.value("event").toString());
        if (events.last() == QStringLiteral("done")) {
            done = object;
        }
    }
    EXPECT_EQ(events, QStringList({"start", "manifest", "done"})) << json.out.toStdString();
    EXPECT_EQ(done.value("updated"), QJsonValue(false));
    EXPECT_EQ(done.value("exitCode").toInt(), 0);
    EXPECT_TRUE(plain.out.contains(QStringLiteral("已经是最新版本"))) << plain.out.toStdString();
    EXPECT_FALSE(plain.out.contains(runtext::kSuccess)) << plain.out.toStdString();
    EXPECT_FALSE(plain.out.contains(console::kConsoleCommitting)) << plain.out.toStdString();
}

TEST_F(ConsoleTest, OnATerminalTheProgressLineIsRedrawnInPlace) {
    startServer(300 * 1024);  // about a second for the archive
    publishTwoArchives(20000, 300 * 1024);
    const QString capture = release.www().file(QStringLiteral("terminal.out"));

    EXPECT_EQ(runInPty({"--answer", "y"}, capture), 0);

    const QString out = QString::fromUtf8(test::readFile(capture));
    // The line under way is rewritten from its start, the old rest erased.
    const qsizetype redraws = out.count(QStringLiteral("\rPatch2.2.0.zip  "));
    EXPECT_GE(redraws, 3) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("\033[K")));
    EXPECT_TRUE(out.contains(QStringLiteral(" / 300.")) || out.contains(QStringLiteral(" / 301.")))
        << out.toStdString();
    EXPECT_EQ(install.installedVer(), "2.2.0");
}

// On a terminal, without --yes, the console shows what it would do and asks;
// only "y" or "yes" goes ahead. Anything else, or no answer at all, changes
// nothing and exits 2.
TEST_F(ConsoleTest, OnATerminalItAsksBeforeItDownloads) {
    struct Case {
        QStringList answer;
        int exitCode;
    };
    const Case cases[] = {
        {{"--answer", "n"}, 2},   {{"--answer", ""}, 2},    {{"--eof"}, 2},
        {{"--answer", "maybe"}, 2}, {{"--answer", "YES"}, 0},
    };
    startServer();
    publishTwoArchives();
    const QString capture = release.www().file(QStringLiteral("terminal.out"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.join(u' ').toStdString());
        EXPECT_EQ(runInPty(c.answer, capture), c.exitCode);
        const QString out = QString::fromUtf8(test::readFile(capture));
        const qsizetype asked = out.indexOf(QStringLiteral("[y/N]"));
        ASSERT_GE(asked, 0) << out.toStdString();
        // The question comes after the versions and the list.
        EXPECT_LT(out.indexOf(QStringLiteral("Patch2.2.0.zip")), asked);
        if (c.exitCode == 2) {
            EXPECT_TRUE(archiveRequests().isEmpty()) << archiveRequests().join(u' ').toStdString();
            EXPECT_EQ(install.installedVer(), "Ver2.1.3");
            EXPECT_FALSE(QFile::exists(install.file(QStringLiteral("Error.Log"))));
        }
    }
    EXPECT_EQ(install.installedVer(), "2.2.0");
    EXPECT_EQ(archiveRequests().size(), 2);
}

// Scripts tell the failures apart by the error event's kind, and a failed
// fetch names its address and the transfer's reason.
TEST_F(ConsoleTest, EachFailureHasItsKind) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString kind;
        int exitCode;
        QString address;  // the error names it; empty: no address expected
        QString reason = {};  // the error's reason holds it
    };
    std::optional<files::FolderLock> held;
    const QString base = QStringLiteral("/DownLoad/VelmoraCost/");
    const Case cases[] = {
        {"ManifestMissing", [&] { QFile::remove(release.path(QStringLiteral("VelmoraCostVersion.ini"))); },
         "network", 1, base + "VelmoraCostVersion.ini"},
        // A listed archive the server does not have is the release's fault,
        // not the network's: no retry mends it.
        {"ArchiveMissing", [&] { QFile::remove(release.path(QStringLiteral("Patch2.2.0.zip"))); },
         "release", 1, base + "Patch2.2.0.zip", QStringLiteral("404")},
        {"ArchiveGone", [&] { serverConfig = QStringLiteral("location = /DownLoad/VelmoraCost/Patch2.2.0.zip { return 410; }"); },
         "release", 1, base + "Patch2.2.0.zip", QStringLiteral("410")},
        {"ArchiveRefused", [&] { serverConfig = QStringLiteral("location = /DownLoad/VelmoraCost/Patch2.2.0.zip { return 503; }"); },
         "network", 1, base + "Patch2.2.0.zip", QStringLiteral("503")},
        {"Unsigned", [&] { binary = QStringLiteral(NORVEX_UPDATE_TESTKEYS_BINARY); }, "trust", 1,
         base + "VelmoraCostVersion.ini"},
        {"DamagedArchive",
         [&] { test::writeFile(release.path(QStringLiteral("Patch2.2.0.zip")), "PK\x03\x04 not an archive"); },
         "release", 1, {}},
        {"NotAnInstallation", [&] { QFile::remove(install.file(QStringLiteral("VelmoraCostVersion.ini"))); },
         "disk", 1, {}},
        {"Busy", [&] { held = files::FolderLock::tryTake(install.sysPath()); }, "busy", 4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        binary = QStringLiteral(NORVEX_UPDATE_BINARY);
        held.reset();
        serverConfig.clear();
        startServer();
        publishTwoArchives();
        c.arrange();
        if (!serverConfig.isEmpty()) {
            startServer();  // again, with the lines the case added
        }

        const Result result = run({"--yes", "--json"});

        EXPECT_EQ(result.exitCode, c.exitCode) << result.err.toStdString();
        const QJsonObject error = firstErrorEvent(result.out);
        EXPECT_EQ(error.value("kind").toString(), c.kind) << result.out.toStdString();
        if (!c.address.isEmpty()) {
            EXPECT_TRUE(error.value("address").toString().endsWith(c.address)) << result.out.toStdString();
            EXPECT_FALSE(error.value("reason").toString().isEmpty());
            EXPECT_TRUE(error.value("reason").toString().contains(c.reason)) << result.out.toStdString();
            EXPECT_TRUE(result.err.contains(c.address)) << result.err.toStdString();
        }
    }
}

// A server that accepts the connection and never answers: the check gives
// up after --timeout seconds of silence, for the client's attempt and the
// fallback's alike, and the reason says how long it waited. A value out of
// range is a usage error before anything is asked.
TEST_F(ConsoleTest, ASilentServerIsGivenUpAfterTheTimeout) {
    // Listening but never accepting: the kernel completes the connection and
    // takes the request, and no reply ever comes.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    install.writeVersionFile("Ver=Ver2.1.3\r\nSoftWareTag=VelmoraCost\r\nDownloadHost=127.0.0.1:" +
                             QByteArray::number(ntohs(address.sin_port)) + "\r\n");

    const Result result = run({"--check", "--json", "--timeout", "1"});
    ::close(listener);

    EXPECT_EQ(result.exitCode, 1) << result.err.toStdString();
    const QJsonObject error = firstErrorEvent(result.out);
    EXPECT_EQ(error.value("kind").toString(), "network") << result.out.toStdString();
    EXPECT_TRUE(error.value("reason").toString().contains(QStringLiteral("服务器 1 秒没有送来任何数据")))
        << result.out.toStdString();

    for (const char* wrong : {"0", "3601", "soon", ""}) {
        SCOPED_TRACE(wrong);
        const Result refused = run({"--check", "--timeout", wrong});
        EXPECT_EQ(refused.exitCode, console::kExitUsage);
        EXPECT_TRUE(refused.err.contains(QStringLiteral("--timeout 需要 1 到 3600 之间的整数秒"))) << refused.err.toStdString();
    }
}

// A small forward proxy on a port of its own (tests/fixtures/http_proxy.py),
// which notes every address it is asked for.
class LoopbackProxy {
public:
    explicit LoopbackProxy(const QString& log, bool login = false) : log_(log) {
        test::writeFile(log, {});
        QStringList arguments{QStringLiteral(NORVEX_CONSOLE_TESTS_DIR "/../fixtures/http_proxy.py"), log};
        if (login) {
            arguments << QStringLiteral("--login");
        }
        process_.start(QStringLiteral("/usr/bin/python3"), arguments);
        if (process_.waitForStarted(10000) && process_.waitForReadyRead(10000)) {
            const QList<QByteArray> words = process_.readLine().trimmed().split(' ');
            if (words.size() == 2 && words[0] == "PORT") {
                port_ = words[1].toInt();
            }
        }
    }
    ~LoopbackProxy() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    int port() const { return port_; }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    // The addresses asked for so far.
    QStringList asked() const {
        return QString::fromUtf8(test::readFile(log_)).split(u'\n', Qt::SkipEmptyParts);
    }

private:
    QString log_;
    QProcess process_;
    int port_ = 0;
};

// Behind a proxy: the one the environment names (in curl's precedence: for
// http://, http_proxy but never HTTP_PROXY; then ALL_PROXY; NO_PROXY for
// the hosts reached directly), or the installation's own Proxy=, which wins.
// A proxy that wants a login gets an error that says so.
TEST_F(ConsoleTest, BehindAProxyTheChosenOneCarriesEveryRequest) {
    struct Case {
        const char* name;
        QMap<QString, QString> variables;  // "PROXY" stands for the proxy's address
        QByteArray versionFileLine;        // "PROXY" likewise
        bool throughProxy;
    };
    const Case cases[] = {
        {"HttpProxy", {{"http_proxy", "PROXY"}}, {}, true},
        {"AllProxy", {{"ALL_PROXY", "PROXY"}}, {}, true},
        {"UpperCaseHttpProxyIsNotRead", {{"HTTP_PROXY", "PROXY"}}, {}, false},
        {"NoProxyNamesTheServer", {{"http_proxy", "PROXY"}, {"NO_PROXY", "127.0.0.1"}}, {}, false},
        {"VersionFileSetting", {}, "Proxy=PROXY", true},
        {"VersionFileSaysNone", {{"http_proxy", "PROXY"}}, "Proxy=none", false},
    };
    startServer();
    publishTwoArchives();
    const QString log = release.www().file(QStringLiteral("proxy.log"));
    const LoopbackProxy proxy(log);
    ASSERT_GT(proxy.port(), 0);
    const QProcessEnvironment plain = environment;
    const QByteArray host = "DownloadHost=" + server->hostAndPort().toUtf8() + "\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        environment = plain;
        for (auto it = c.variables.cbegin(); it != c.variables.cend(); ++it) {
            environment.insert(it.key(), it.value() == "PROXY" ? proxy.address() : it.value());
        }
        QByteArray line = c.versionFileLine;
        line.replace("PROXY", proxy.address().toUtf8());
        install.writeVersionFile("Ver=Ver2.1.3\r\nSoftWareTag=VelmoraCost\r\n" + host +
                                 (line.isEmpty() ? QByteArray() : line + "\r\n"));
        const qsizetype before = proxy.asked().size();

        const Result result = run({"--check", "--verbose"});

        EXPECT_EQ(result.exitCode, 10) << result.err.toStdString();
        const QStringList asked = proxy.asked().mid(before);
        if (c.throughProxy) {
            EXPECT_EQ(asked, QStringList{server->url(QStringLiteral("/DownLoad/VelmoraCost/VelmoraCostVersion.ini"))});
            EXPECT_TRUE(result.err.contains(QStringLiteral("through the proxy ") + proxy.address()))
                << result.err.toStdString();
        } else {
            EXPECT_TRUE(asked.isEmpty()) << asked.join(u' ').toStdString();
        }
    }

    // A whole update through it: the manifest and both archives.
    environment = plain;
    environment.insert(QStringLiteral("http_proxy"), proxy.address());
    install.writeVersionFile("Ver=Ver2.1.3\r\nSoftWareTag=VelmoraCost\r\n" + host);
    const qsizetype before = proxy.asked().size();
    const Result updated = run({"--yes"});
    EXPECT_EQ(updated.exitCode, 0) << updated.err.toStdString();
    EXPECT_EQ(install.installedVer(), "2.2.0");
    const QStringList asked = proxy.asked().mid(before);
    EXPECT_FALSE(asked.filter(QStringLiteral("/Patch2.1.4.zip")).isEmpty()) << asked.join(u' ').toStdString();
    EXPECT_FALSE(asked.filter(QStringLiteral("/Patch2.2.0.zip")).isEmpty()) << asked.join(u' ').toStdString();
}

TEST_F(ConsoleTest, AProxyThatWantsALoginIsNamedAsSuch) {
    startServer();
    publishTwoArchives();
    const LoopbackProxy proxy(release.www().file(QStringLiteral("proxy.log")), true);
    ASSERT_GT(proxy.port(), 0);
    environment.insert(QStringLiteral("http_proxy"), proxy.address());

    const Result result = run({"--check", "--json"});

    EXPECT_EQ(result.exitCode, 1);
    const QJsonObject error = firstErrorEvent(result.out);
    EXPECT_EQ(error.value("kind").toString(), "network") << result.out.toStdString();
    EXPECT_TRUE(error.value("reason").toString().contains(QStringLiteral("代理服务器要求登录"))) << result.out.toStdString();
    EXPECT_TRUE(result.err.contains(QStringLiteral("代理服务器要求登录"))) << result.err.toStdString();
}

// A folder the console may not write: one message, kind "permission", exit
// 1, and not one request to the server.
TEST_F(ConsoleTest, AReadOnlyInstallationIsRefusedBeforeAnyRequest) {
    startServer();
    publishTwoArchives();
    const test::ReadOnlyMount readOnly(install.sysPath());
    if (!readOnly.mounted()) {
        GTEST_SKIP() << "needs root to mount the installation read-only";
    }

    const Result result = run({"--yes", "--json"});

    EXPECT_EQ(result.exitCode, 1);
    const QStringList lines = result.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << result.out.toStdString();
    const QJsonObject error = QJsonDocument::fromJson(lines[0].toUtf8()).object();
    EXPECT_EQ(error.value("kind").toString(), "permission");
    EXPECT_EQ(error.value("message").toString(),
              runtext::format(runtext::kFolderNotWritable, {install.sysPath(), systemErrorText(EROFS)}));
    EXPECT_TRUE(server->requestedPaths().isEmpty());
    EXPECT_EQ(result.err.count(u'\n'), 1) << result.err.toStdString();
}

// A build that trusts two release keys installs what either signed, and
// nothing else.
TEST_F(ConsoleTest, ABuildWithReleaseKeysInstallsOnlyWhatTheySigned) {
    binary = QStringLiteral(NORVEX_UPDATE_TESTKEYS_BINARY);
    startServer();
    publishTwoArchives();
    const QByteArray unsigned_ = test::readFile(release.path(QStringLiteral("VelmoraCostVersion.ini")));
    const auto signWith = [&](int key) {
        release.publishManifest(unsigned_);
        FILE* quiet = std::fopen("/dev/null", "w");
        release::SignOptions options;
        options.keyFile = QStringLiteral(NORVEX_RELEASE_KEYS_DIR "/test-key-%1.pem").arg(key);
        options.tag = QStringLiteral("VelmoraCost");
        const int code = release::sign(release.path(), options, {quiet, quiet});
        std::fclose(quiet);
        ASSERT_EQ(code, release::kExitOk);
    };

    signWith(3);  // somebody else's key
    const Result refused = run({"--yes"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.startsWith(runtext::kManifestUntrustedBox + "\n\n" +
                                       runtext::kSignatureNoTrustedKey))
        << refused.err.toStdString();
    EXPECT_EQ(logLines().size(), 1);
    EXPECT_EQ(install.installedVer(), "Ver2.1.3");
    EXPECT_FALSE(server->requestedPaths().contains(QStringLiteral("/DownLoad/VelmoraCost/Patch2.1.4.zip")));

    signWith(2);  // the second of the two trusted keys
    const Result updated = run({"--yes"});
    EXPECT_EQ(updated.exitCode, 0) << updated.err.toStdString();
    EXPECT_EQ(install.installedVer(), "2.2.0");
}

}  // namespace
}  // namespace norvex
