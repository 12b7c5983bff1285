/*
 * Builds the facts of an installation from its version file, starting from a host and scheme that
 * the file may override. The file's keys are copied first, then its download host is split into
 * scheme and bare host. The base address is put together last, because it needs the tag, host and
 * scheme settled before it. The shorter overload only supplies the compiled values.
 */
#include "update/Installation.h"

#include "norvex/BuildConfig.h"
#include "version/Freshness.h"
#include "version/VersionFiles.h"

#include <QDir>
#include <QFileInfo>

namespace norvex {

Installation readInstallation(const QString& folder, const QString& compiledHost,
                              const QString& compiledScheme) {
    Installation installation;
    installation.folder = folder;
    // openInstallation replaces this with a temporary folder for a check that may not write here.
    installation.workFolder = folder;
    installation.versionFile = verfile::kFileName;

    QString host = compiledHost;
    QString scheme = compiledScheme;
    const QString versionFile = folder + installation.versionFile;
    if (QFileInfo(versionFile).isFile()) {
        const verfile::LocalVersionInfo info = verfile::readLocalVersionFile(versionFile);
        installation.localVersion = info.ver;
        installation.productName = info.productName;
        installation.mainExe = info.mainExe;
        installation.softwareTag = info.softWareTag;
        installation.releaseSerial = parseSerial(info.releaseSerial);
        installation.proxy = info.proxy;
        if (!info.downloadHost.isEmpty()) {
            host = info.downloadHost;
            for (const QString& prefix : {QStringLiteral("http"), QStringLiteral("https")}) {
                if (host.startsWith(prefix + QStringLiteral("://"), Qt::CaseInsensitive)) {
                    scheme = prefix;
                    host = host.mid(prefix.size() + 3);
                }
            }
            // The base address adds its own "/" after the host, so one left here would be doubled.
            while (host.endsWith(u'/')) {
                host.chop(1);
            }
        }
        if (!info.caFile.isEmpty()) {
            installation.caFile = QDir::isAbsolutePath(info.caFile) ? info.caFile
                                                                    : folder + info.caFile;
        }
    }
    installation.baseUrl = scheme + QStringLiteral("://") + host + QStringLiteral("/DownLoad/") +
                           installation.softwareTag + u'/';
    return installation;
}

Installation readInstallation(const QString& folder) {
    return readInstallation(folder, QString::fromUtf8(kDownloadHost),
                            QString::fromUtf8(kDownloadScheme));
}

}  // namespace norvex
