#include "FtpTestServer.h"

#include <QDir>
#include <QFile>

namespace norvex::test {

FtpTestServer::FtpTestServer(const QStringList& accounts) {
    QDir(dir_.path()).mkpath(QStringLiteral("root"));
    process_.emplace(QStringLiteral("ftp_server.py"),
                     QStringList{dir_.file(QStringLiteral("root")),
                                 dir_.file(QStringLiteral("commands.log"))} +
                         accounts);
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
        return {};
    }
    return QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

}  // namespace norvex::test
