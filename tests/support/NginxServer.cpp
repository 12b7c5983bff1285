/*
 * Runs a real nginx on a loopback port for as long as an object lives, with its configuration,
 * logs, pid file and certificates in dir_. Construction makes the certificates first if HTTPS is
 * wanted, then binds the socket, writes the configuration, forks and waits until nginx is ready; a
 * failure is reported to the running test. The request readers parse the access log, so they
 * depend on the log format written into the configuration. The same bind helper also serves to
 * hold a port that refuses connections.
 */
#include "support/NginxServer.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace norvex::test {
namespace {

// A TCP socket bound to 127.0.0.1 on a port the kernel chose. Listening,
// connections queue on it; not listening, they are refused.
struct LoopbackSocket {
    // The defaults mean "no socket"; callers test fd for a negative value.
    int fd = -1;
    int port = 0;
};

LoopbackSocket bindLoopback(bool listening) {
    LoopbackSocket s;
    s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s.fd < 0) {
        return s;
    }
    // Zeroing leaves sin_port at 0, which asks the kernel for a free port; getsockname() then
    // reads back the one it chose.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        (listening && ::listen(s.fd, 128) != 0) ||
        ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(s.fd);
        // The descriptor is closed by now, so a fresh value with fd -1 goes back and nobody closes
        // it twice.
        return {};
    }
    // The port is in network byte order: 8080 is stored as 1F 90, which a little-endian machine
    // would read as 36895.
    s.port = ntohs(addr.sin_port);
    return s;
}

}  // namespace

// Keeping the bound socket open without listen() reserves the port, so no other server can start
// answering on it meanwhile.
RefusingPort::RefusingPort() {
    const LoopbackSocket s = bindLoopback(false);
    fd_ = s.fd;
    port_ = s.port;
}

RefusingPort::~RefusingPort() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

NginxServer::NginxServer(const QString& root, int bytesPerSecond, Scheme scheme, bool serveRanges,
                         const QString& serverConfig)
    : scheme_(scheme) {
    // The certificate must exist before start(), because nginx loads the files named in its
    // configuration when it starts.
    if (scheme_ == Scheme::Https && !makeCertificate()) {
        ADD_FAILURE() << "openssl could not make a certificate in " << dir_.path().toStdString();
        return;
    }
    if (!start(root, bytesPerSecond, serveRanges, serverConfig)) {
        ADD_FAILURE() << "nginx did not start; see " << dir_.path().toStdString();
    }
}

NginxServer::~NginxServer() { stop(); }

// A test certificate authority and, signed by it, the server's certificate
// for 127.0.0.1: what a vendor with a private CA has. EC keys, which openssl
// makes at once.
bool NginxServer::makeCertificate() {
    const QString d = dir_.path();
    // Clients check an IP address against subjectAltName, not against the common name.
    writeFile(d + "/leaf.ext", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    // The order matters: the CA's key and certificate, then the server's key and signing request,
    // then the signing, which reads files from both earlier steps.
    const QList<QStringList> steps = {
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-days", "2", "-subj", "/CN=Norvex Test CA", "-keyout", d + "/ca.key", "-out",
         certificatePath()},
        {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
         "/CN=127.0.0.1", "-keyout", d + "/key.pem", "-out", d + "/leaf.csr"},
        {"x509", "-req", "-in", d + "/leaf.csr", "-CA", certificatePath(), "-CAkey", d + "/ca.key",
         "-CAcreateserial", "-days", "2", "-extfile", d + "/leaf.ext", "-out", d + "/cert.pem"},
    };
    for (const QStringList& arguments : steps) {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"), arguments);
        if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit ||
            openssl.exitCode() != 0) {
            return false;
        }
    }
    return true;
}

QString NginxServer::url(const QString& path) const {
    // The path goes in last, so a "%20" in it is not taken for a marker by a later arg().
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(scheme_ == Scheme::Https ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(port_)
        .arg(path);
}

bool NginxServer::start(const QString& root, int bytesPerSecond, bool serveRanges,
                        const QString& serverConfig) {
    // The listening socket is made here and handed to nginx, which takes over
    // the sockets its NGINX variable names. So no other process can take the
    // port between our choosing it and nginx using it, and nobody but this
    // nginx can answer on it.
    const LoopbackSocket listener = bindLoopback(true);
    if (listener.fd < 0) {
        return false;
    }
    port_ = listener.port;
    const QString d = dir_.path();
    const QString conf = QStringLiteral(
        "daemon off;\n"
        "worker_processes 1;\n"
        "pid %1/nginx.pid;\n"
        "error_log %1/error.log;\n"
        "events { worker_connections 64; }\n"
        "http {\n"
        "  log_format ranges '$remote_addr - - [$time_local] \"$request\" $status "
        "$body_bytes_sent \"$http_range\"';\n"
        "  access_log %1/access.log ranges;\n"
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
        "    %7\n"
        "    %8\n"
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
                                      : QString())
                             .arg(serveRanges ? QString() : QStringLiteral("max_ranges 0;"))
                             .arg(serverConfig);
    writeFile(d + "/nginx.conf", conf.toUtf8());

    const QByteArray prefix = QFile::encodeName(d + "/");
    const QByteArray confPath = QFile::encodeName(d + "/nginx.conf");
    const QByteArray errorLog = QFile::encodeName(d + "/early-error.log");
    // Everything the child needs is made before fork(): between fork() and
    // exec() only async-signal-safe calls are allowed.
    const QByteArray inherit = "NGINX=" + QByteArray::number(listener.fd) + ';';
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "NGINX=", 6) != 0) {
            env.push_back(*e);
        }
    }
    env.push_back(const_cast<char*>(inherit.constData()));
    env.push_back(nullptr);
    const char* const argv[] = {"nginx", "-p", prefix.constData(), "-c", confPath.constData(),
                                "-e", errorLog.constData(), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        ::fcntl(listener.fd, F_SETFD, 0);  // keep it across exec
        execvpe("nginx", const_cast<char* const*>(argv), env.data());
        // Reached only if exec failed. _exit() skips the exit handlers and stream buffers copied
        // from the test process.
        _exit(127);
    }
    ::close(listener.fd);
    if (pid < 0) {
        return false;
    }
    // nginx writes its pid file once its configuration is loaded and the
    // socket taken over; until then connections wait in the socket's queue.
    const QString pidFile = d + "/nginx.pid";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // This also reaps the child, and pid_ is not set, so stop() will not signal a process that
        // is gone.
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            return false;  // it exited: its error log says why
        }
        // A missing file has size 0, and so does one created but not yet written.
        if (QFile(pidFile).size() > 0) {
            pid_ = pid;
            return true;
        }
        QThread::msleep(10);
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
    // Once reaped, the number may be given to another process, so a later stop() must not signal
    // it.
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

std::vector<NginxServer::Request> NginxServer::requests() const {
    // "127.0.0.1 - - [date] "GET /path HTTP/1.1" 206 1234 "bytes=10-""
    std::vector<Request> requests;
    QFile log(dir_.path() + "/access.log");
    if (!log.open(QIODevice::ReadOnly)) {
        return requests;
    }
    for (const QByteArray& line : log.readAll().split('\n')) {
        // The example splits at its quotes into five pieces: [1] is the request, [2] is " 206 1234
        // ", [3] is "bytes=10-". The empty piece after the last newline has too few and is
        // skipped.
        const QList<QByteArray> quoted = line.split('"');
        if (quoted.size() < 4) {
            continue;
        }
        const QList<QByteArray> request = quoted[1].split(' ');
        // Without trimming, the leading space would make the first piece empty and the status 0.
        const QList<QByteArray> after = quoted[2].trimmed().split(' ');
        Request r;
        r.path = request.size() >= 2 ? QString::fromUtf8(request[1]) : QString();
        r.status = after.isEmpty() ? 0 : after[0].toInt();
        r.range = QString::fromLatin1(quoted[3]);
        // nginx logs "-" for a header that was not sent; an empty range means the same here.
        if (r.range == u'-') {
            r.range.clear();
        }
        requests.push_back(r);
    }
    return requests;
}

}  // namespace norvex::test
