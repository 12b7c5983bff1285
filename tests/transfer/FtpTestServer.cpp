/*
 * Runs the fixture FTP server as a child process over a temporary folder. The constructor creates
 * root/ for the served files and names commands.log for the record before it starts the process.
 * Later files land under root/, and the log is read afresh at each query.
 */
#include "FtpTestServer.h"

#include <QDir>
#include <QFile>

namespace norvex::test {

FtpTestServer::FtpTestServer(const QStringList& accounts, int bytesPerSecond,
                             const QString& closeOn) {
    QDir(dir_.path()).mkpath(QStringLiteral("root"));
    QStringList arguments{dir_.file(QStringLiteral("root")), dir_.file(QStringLiteral("commands.log"))};
    if (bytesPerSecond > 0) {
        arguments.append(QStringLiteral("--rate=%1").arg(bytesPerSecond));
    }
    if (!closeOn.isEmpty()) {
        arguments.append(QStringLiteral("--close-on=") + closeOn);
    }
    process_.emplace(QStringLiteral("ftp_server.py"), arguments + accounts);
}

void FtpTestServer::addFile(const QString& relativePath, const QByteArray& bytes) {
    dir_.write(QStringLiteral("root/") + relativePath, bytes);
}

QString FtpTestServer::url(const QString& path, const QString& credentials) const {
    const QString login = credentials.isEmpty() ? QString() : credentials + u'@';
    return QStringLiteral("ftp://") + login + QStringLiteral("127.0.0.1:") + QString::number(port()) +
           path;
}

QStringList FtpTestServer::commands() const {
    QFile log(dir_.file(QStringLiteral("commands.log")));
    if (!log.open(QIODevice::ReadOnly)) {
        // A log that cannot be opened gives an empty list, which a caller cannot tell from a
        // server that received no command.
        return {};
    }
    return QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

}  // namespace norvex::test
