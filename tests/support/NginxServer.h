#pragma once

#include <QString>
#include <QTemporaryDir>

#include <vector>

#include <sys/types.h>

namespace norvex::test {

// A real nginx serving one folder on 127.0.0.1 and a port of its own, for tests
// where a real server matters. Its configuration, logs and temporary files
// live in a folder of its own; it is stopped when the object goes away.
// Served files must be readable by others (nginx's workers run as nobody).
class NginxServer {
public:
    enum class Scheme { Http, Https };

    // bytesPerSecond > 0 slows every response down to that rate. With Https
    // the server speaks TLS with a certificate for 127.0.0.1 that a test
    // certificate authority made for this server alone (see
    // certificatePath()).
    // serveRanges false: the server answers every request whole, Range or
    // not, as some servers do.
    // serverConfig: more lines for nginx's server block (a redirect, say).
    explicit NginxServer(const QString& root, int bytesPerSecond = 0,
                         Scheme scheme = Scheme::Http, bool serveRanges = true,
                         const QString& serverConfig = {});
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    bool running() const { return pid_ > 0; }
    int port() const { return port_; }
    QString hostAndPort() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    // "http://127.0.0.1:<port>" or "https://..." followed by path.
    QString url(const QString& path) const;
    // The certificate of the test authority behind an Https server, in PEM:
    // what a client must trust to talk to it.
    QString certificatePath() const { return dir_.filePath(QStringLiteral("ca.pem")); }
    // The paths requested so far, in order ("/DownLoad/Tag/a.zip").
    QStringList requestedPaths() const;

    struct Request {
        QString path;
        int status = 0;
        QString range;  // the Range header; empty when none was sent
    };
    // The requests so far, in order, with their status and Range header.
    std::vector<Request> requests() const;

    void stop();

private:
    bool start(const QString& root, int bytesPerSecond, bool serveRanges,
               const QString& serverConfig);
    bool makeCertificate();

    QTemporaryDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    Scheme scheme_ = Scheme::Http;
};

// A port on 127.0.0.1 that refuses connections for as long as the object
// lives: its socket is bound but not listening, so no other process can take
// the port meanwhile.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace norvex::test
