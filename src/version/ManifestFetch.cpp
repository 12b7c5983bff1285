#include "version/ManifestFetch.h"

#include "version/CompareVerStr.h"
#include "version/IniFile.h"
#include "version/VersionFiles.h"

#include <QFile>

namespace norvex {

QString tempManifestPath(const QString& sysPath, const QString& verFile) {
    return sysPath + verfile::kTempPrefix + verFile;
}

QString listedFileNamePart(const QString& value) {
    const qsizetype cut = std::max(value.lastIndexOf(u'\\'), value.lastIndexOf(u':'));
    return value.mid(cut + 1);
}

bool DownNetUpdateIni(const ManifestState& state, const ManifestDownloader& download) {
    const QString tempPath = tempManifestPath(state.strSysPath, state.strVerfile);
    if (QFile::exists(tempPath)) {
        // A file that cannot be removed is left to the transfer, which
        // overwrites it or reports that it cannot.
        QFile::remove(tempPath);
    }
    if (!download(state.MyURL + state.strVerfile, tempPath, false)) {
        return false;
    }

    const IniFile manifest(tempPath);
    *state.NetFileList = manifest.readSectionValues(verfile::kFilesListSection);
    *state.NetVerStr = manifest.readString(verfile::kVerInfoSection, verfile::kVerKey,
                                           verfile::kDefaultNetVer);

    if (CompareVerStr(state.LocalVerStr, *state.NetVerStr) >= 0) {
        return true;
    }
    const QStringList lines = *state.NetFileList;
    for (const QString& line : lines) {
        const QString value =
            line.mid(line.indexOf(u'=') + 1).left(verfile::kMaxListedPathLength);
        if (CompareVerStr(state.LocalVerStr, listedFileNamePart(value)) < 0) {
            ++*state.nDownFileCount;
            state.DownFileList->append(value);
        }
    }
    return true;
}

}  // namespace norvex
