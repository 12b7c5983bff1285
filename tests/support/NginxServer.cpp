#include "support/NginxServer.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace norvex::test {
namespace {

bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
}

NginxServer::NginxServer(const QString& root, int bytesPerSecond, Scheme scheme)
    : scheme_(scheme) {
    if (scheme_ == Scheme::Https && !makeCertificate()) {
        ADD_FAILURE() << "openssl could not make a certificate in " << dir_.path().toStdString();
        return;
    }
    // The port is free when chosen, but another process may take it before
    // nginx binds it: try a few.
    for (int attempt = 0; attempt < 5 && !start(root, bytesPerSecond); ++attempt) {
    }
    if (pid_ <= 0) {
        ADD_FAILURE() << "nginx did not start; see " << dir_.path().toStdString();
    }
}

NginxServer::~NginxServer() { stop(); }

bool NginxServer::makeCertificate() {
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                   "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                   dir_.filePath(QStringLiteral("key.pem")), "-out", certificatePath()});
    return openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit &&
           openssl.exitCode() == 0;
}

QString NginxServer::url(const QString& path) const {
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(scheme_ == Scheme::Https ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(port_)
        .arg(path);
}

bool NginxServer::start(const QString& root, int bytesPerSecond) {
    port_ = freePort();
    const QString d = dir_.path();
    const QString conf = QStringLiteral(
        "daemon off;\n"
        "worker_processes 1;\n"
        "pid %1/nginx.pid;\n"
        "error_log %1/error.log;\n"
        "events { worker_connections 64; }\n"
        "http {\n"
        "  access_log %1/access.log;\n"
        "  client_body_temp_path %1/body;\n"
        "  proxy_temp_path %1/proxy;\n"
        "  fastcgi_temp_path %1/fastcgi;\n"
        "  uwsgi_temp_path %1/uwsgi;\n"
        "  scgi_temp_path %1/scgi;\n"
        "  default_type application/octet-stream;\n"
        "  server {\n"
        "    listen 127.0.0.1:%2%5;\n"
        "    %6\n"
        "    root %3;\n"
        "    %4\n"
        "  }\n"
        "}\n")
                             .arg(d)
                             .arg(port_)
                             .arg(root)
                             .arg(bytesPerSecond > 0
                                      ? QStringLiteral("limit_rate %1;").arg(bytesPerSecond)
                                      : QString())
                             .arg(scheme_ == Scheme::Https ? QStringLiteral(" ssl") : QString())
                             .arg(scheme_ == Scheme::Https
                                      ? QStringLiteral("ssl_certificate %1/cert.pem; "
                                                       "ssl_certificate_key %1/key.pem;")
                                            .arg(d)
                                      : QString());
    writeFile(d + "/nginx.conf", conf.toUtf8());

    const QByteArray prefix = QFile::encodeName(d + "/");
    const QByteArray confPath = QFile::encodeName(d + "/nginx.conf");
    const QByteArray errorLog = QFile::encodeName(d + "/early-error.log");
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("nginx", "nginx", "-p", prefix.constData(), "-c", confPath.constData(), "-e",
               errorLog.constData(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            return false;  // it exited: most likely the port was taken
        }
        if (accepts(port_)) {
            pid_ = pid;
            return true;
        }
        QThread::msleep(20);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}

void NginxServer::stop() {
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGTERM);  // fast shutdown, workers included
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            break;
        }
        QThread::msleep(10);
    }
    pid_ = -1;
}

QStringList NginxServer::requestedPaths() const {
    // Log lines look like: 127.0.0.1 - - [date] "GET /path HTTP/1.1" 200 ...
    QStringList paths;
    QFile log(dir_.path() + "/access.log");
    if (!log.open(QIODevice::ReadOnly)) {
        return paths;
    }
    for (const QByteArray& line : log.readAll().split('\n')) {
        const qsizetype quote = line.indexOf('"');
        if (quote < 0) {
            continue;
        }
        const QList<QByteArray> request = line.mid(quote + 1).split(' ');
        if (request.size() >= 2) {
            paths.append(QString::fromUtf8(request[1]));
        }
    }
    return paths;
}

}  // namespace norvex::test
