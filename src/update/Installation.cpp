#include "update/Installation.h"

#include "norvex/BuildConfig.h"
#include "version/VersionFiles.h"

#include <QFileInfo>

namespace norvex {

Installation readInstallation(const QString& folder, const QString& compiledHost) {
    Installation installation;
    installation.folder = folder;
    installation.versionFile = verfile::kFileName;

    QString host = compiledHost;
    const QString versionFile = folder + installation.versionFile;
    if (QFileInfo(versionFile).isFile()) {
        const verfile::LocalVersionInfo info = verfile::readLocalVersionFile(versionFile);
        installation.localVersion = info.ver;
        installation.productName = info.productName;
        installation.mainExe = info.mainExe;
        installation.softwareTag = info.softWareTag;
        if (!info.downloadHost.isEmpty()) {
            host = info.downloadHost;
        }
    }
    installation.baseUrl = QStringLiteral("http://") + host + QStringLiteral("/DownLoad/") +
                           installation.softwareTag + u'/';
    return installation;
}

Installation readInstallation(const QString& folder) {
    return readInstallation(folder, QString::fromUtf8(kDownloadHost));
}

}  // namespace norvex
