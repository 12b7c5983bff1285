#pragma once

#include "FixtureProcess.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace norvex::test {

// pyftpdlib (tests/fixtures/ftp_server.py) serving a folder of the test
// read-only to anonymous and to the given "user:password" accounts. It
// records every command it receives.
class FtpTestServer {
public:
    // bytesPerSecond > 0: data connections send no faster than that.
    // closeOn: a command (such as "RETR") at which the server closes the
    // control connection without a reply.
    explicit FtpTestServer(const QStringList& accounts = {}, int bytesPerSecond = 0,
                           const QString& closeOn = {});

    // Puts a file (and its folders) into the served folder; call before the
    // transfer that fetches it.
    void addFile(const QString& relativePath, const QByteArray& bytes);

    quint16 port() const { return process_->port(); }
    // "ftp://" + credentials + "127.0.0.1:<port>" + path.
    QString url(const QString& path, const QString& credentials = {}) const;
    // Every command line the server received, in order.
    QStringList commands() const;
    void stop() { process_->stop(); }

private:
    TempFolder dir_;
    std::optional<FixtureProcess> process_;
};

}  // namespace norvex::test
