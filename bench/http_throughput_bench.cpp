// Fetches a 1 GiB file from nginx on loopback, once with `curl -o` and once
// with the updater's HTTP transfer, and prints both throughputs, their ratio
// and the peak resident memory of this process (which runs only our
// transfer). Goal: at least 0.9 of curl's throughput, under 64 MiB resident.
//
//   http_throughput_bench [size-in-MiB] [rounds]
#include "platform/text/UserInterface.h"
#include "transfer/HttpClient.h"
#include "transfer/HttpDownload.h"
#include "transfer/TransferHost.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Stands in for a person: a box goes to stderr and is answered OK at once, and an input box
// returns an empty text, so no round waits for anybody.
class SilentUserInterface : public norvex::UserInterface {
public:
    int messageBox(const QString& text, const QString&, int) override {
        std::fprintf(stderr, "box: %s\n", qPrintable(text));
        return norvex::kAnswerOk;
    }
    QString inputBox(const QString&, const QString&, const QString&) override { return {}; }
    void setBusyCursor(bool) override {}
};

// Lets the kernel choose a port: binding with port 0 assigns a free one, and getsockname writes it
// back into address. The socket is then closed so that nginx can bind the same port.
quint16 freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed structure leaves sin_port at 0, which is the request for a port of the kernel's
    // choice.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Tries one connection and drops it without sending anything. On loopback a port nobody listens on
// refuses at once, so this is cheap enough to poll.
bool portAnswers(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// nginx with a configuration of its own, everything under dir; its workers
// run as nobody, so the served file is world-readable.
bool startNginx(QProcess& nginx, const QString& dir, quint16 port) {
    // Both folders must exist before nginx starts, as it does not create the folder of its error
    // log. The served file goes into www later.
    QDir(dir).mkpath(QStringLiteral("www"));
    QDir(dir).mkpath(QStringLiteral("logs"));
    QFile conf(dir + QStringLiteral("/nginx.conf"));
    if (!conf.open(QIODevice::WriteOnly)) {
        return false;
    }
    // "daemon off" keeps nginx in the foreground, so the QProcess holds the real master process
    // and terminate() reaches it. Each arg() fills the lowest-numbered marker left: first the
    // folder for every %1, then the port for %2.
    conf.write(QStringLiteral(
                   "daemon off;\n"
                   "worker_processes 1;\n"
                   "error_log %1/logs/error.log;\n"
                   "pid %1/nginx.pid;\n"
                   "events { worker_connections 64; }\n"
                   "http {\n"
                   "  access_log off;\n"
                   "  sendfile on;\n"
                   "  client_body_temp_path %1/client_temp;\n"
                   "  proxy_temp_path %1/proxy_temp;\n"
                   "  fastcgi_temp_path %1/fastcgi_temp;\n"
                   "  uwsgi_temp_path %1/uwsgi_temp;\n"
                   "  scgi_temp_path %1/scgi_temp;\n"
                   "  server { listen 127.0.0.1:%2; root %1/www; }\n"
                   "}\n")
                   .arg(dir)
                   .arg(port)
                   .toUtf8());
    // Closing writes out the buffered text, which nginx must find complete when it starts.
    conf.close();
    nginx.setProcessChannelMode(QProcess::ForwardedChannels);
    // -e names the log used before the configuration is read, so that nginx does not try its
    // built-in location, which an ordinary user may be unable to write.
    nginx.start(QStringLiteral("/usr/sbin/nginx"),
                {QStringLiteral("-p"), dir, QStringLiteral("-c"), dir + QStringLiteral("/nginx.conf"),
                 QStringLiteral("-e"), dir + QStringLiteral("/logs/early.log")});
    if (!nginx.waitForStarted(5000)) {
        return false;
    }
    // A started process is not yet a listening one, so the port is polled up to 100 times, 50 ms
    // apart, or about 5 seconds.
    for (int i = 0; i < 100; ++i) {
        if (portAnswers(port)) {
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

double seconds(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    const qint64 mebibytes = argc > 1 ? std::atoll(argv[1]) : 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const qint64 size = mebibytes * 1024 * 1024;

    QTemporaryDir tmp;
    const QString dir = tmp.path();
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                   QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                   QFile::ExeOther);
    const quint16 port = freePort();
    // Declared after tmp, so it is destroyed first: on an early return QProcess's destructor kills
    // nginx before its folder is deleted.
    QProcess nginx;
    if (!startNginx(nginx, dir, port)) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }
    {
        // Real bytes rather than a sparse file, so the server reads what a
        // real archive would make it read (from the page cache).
        QFile big(dir + QStringLiteral("/www/big.bin"));
        if (!big.open(QIODevice::WriteOnly)) {
            return 1;
        }
        QByteArray block(1 << 20, '\0');
        for (int i = 0; i < block.size(); ++i) {
            // The product alone repeats its low byte every 256 positions; the shifted index makes
            // each 256-byte row of the first 64 KiB differ. At i = 0 the byte is 0; at i = 256 the
            // product is 0x8300, whose low byte is 0, and XOR with 1 gives 1.
            block[i] = static_cast<char>((i * 131) ^ (i >> 8));
        }
        // size is a whole number of MiB and the block is 1 MiB, so the loop ends exactly at size.
        // The scope then closes the file, so all of it is written before the first transfer.
        for (qint64 written = 0; written < size; written += block.size()) {
            big.write(block);
        }
    }
    const QString url = QStringLiteral("http://127.0.0.1:%1/big.bin").arg(port);
    const QString out = dir + QStringLiteral("/out.bin");

    // A start value in seconds far above any real round, so the first round replaces it. The best
    // round is kept because disturbances can only make a transfer slower.
    double curlBest = 1e9;
    for (int round = 0; round < rounds; ++round) {
        // Each round creates the file anew, so the size check cannot be met by what an earlier
        // round left behind.
        QFile::remove(out);
        QElapsedTimer timer;
        timer.start();
        // execute waits for curl to end, so the time includes curl's process start-up.
        const int rc = QProcess::execute(QStringLiteral("curl"),
                                         {QStringLiteral("-s"), QStringLiteral("-o"), out, url});
        const double took = seconds(timer);
        // The exit code is not enough: without -f curl saves an HTTP error page and still returns
        // 0. The size shows whether the real file arrived.
        if (rc != 0 || QFileInfo(out).size() != size) {
            std::fprintf(stderr, "curl failed (%d)\n", rc);
            return 1;
        }
        curlBest = std::min(curlBest, took);
    }

    SilentUserInterface ui;
    // Nothing here sets this flag, so no transfer is asked to stop.
    std::atomic<bool> abort{false};
    std::atomic<std::uint32_t> bytes{0};
    norvex::TransferHost host{ui, abort, bytes};
    // Made once, outside the timer, and used for every round, so its construction is not measured.
    norvex::HttpClient client;
    double oursBest = 1e9;
    for (int round = 0; round < rounds; ++round) {
        QFile::remove(out);
        QElapsedTimer timer;
        timer.start();
        const norvex::TransferResult result = norvex::HttpDownLoad(client, host, {url, out});
        const bool ok = result.ok();
        // The time is taken before the file's size is looked up, as in the curl rounds.
        const double took = seconds(timer);
        if (!ok || QFileInfo(out).size() != size) {
            std::fprintf(stderr, "the HTTP transfer failed: %s\n", qPrintable(result.reason));
            return 1;
        }
        oursBest = std::min(oursBest, took);
    }
    QFile::remove(out);

    // RUSAGE_SELF leaves out the child processes, so the memory of nginx and curl does not count.
    // The peak covers this process's whole life, including the writing of the test file.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const double mib = static_cast<double>(size) / (1024.0 * 1024.0);
    std::printf("file: %lld MiB, best of %d rounds\n", static_cast<long long>(mebibytes), rounds);
    std::printf("curl -o:        %8.1f MiB/s (%.3f s)\n", mib / curlBest, curlBest);
    std::printf("HttpDownLoad:   %8.1f MiB/s (%.3f s)\n", mib / oursBest, oursBest);
    // The size cancels out, which leaves the times inverted: 0.45 s for curl and 0.50 s for ours
    // give 0.900.
    std::printf("throughput ratio (ours / curl): %.3f (goal >= 0.9)\n", curlBest / oursBest);
    std::printf("peak resident memory of this process: %.1f MiB (goal < 64)\n",
                static_cast<double>(usage.ru_maxrss) / 1024.0);

    // Asks nginx to stop and waits up to 5 seconds, so that it is normally gone before its folder
    // is removed.
    nginx.terminate();
    nginx.waitForFinished(5000);
    return 0;
}
