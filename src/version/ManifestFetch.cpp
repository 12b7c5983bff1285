#include "version/ManifestFetch.h"

#include "platform/Errors.h"
#include "platform/Files.h"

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

std::optional<ManifestResult> DownNetUpdateIni(const ManifestRequest& request,
                                               const ManifestDownloader& download) {
    const QString tempPath = tempManifestPath(request.strSysPath, request.strVerfile);
    try {
        files::removeFile(tempPath);
    } catch (const Error&) {
        // A file that cannot be removed is left to the transfer, which
        // overwrites it or reports that it cannot.
    }
    if (!download(request.MyURL + request.strVerfile, tempPath, false)) {
        return std::nullopt;
    }

    const IniFile manifest(tempPath);
    ManifestResult result;
    result.NetFileList = manifest.readSectionValues(verfile::kFilesListSection);
    result.NetVerStr =
        manifest.readString(verfile::kVerInfoSection, verfile::kVerKey, verfile::kDefaultNetVer);

    if (CompareVerStr(request.LocalVerStr, result.NetVerStr) >= 0) {
        return result;
    }
    for (const QString& line : std::as_const(result.NetFileList)) {
        const QString value =
            line.mid(line.indexOf(u'=') + 1).left(verfile::kMaxListedPathLength);
        if (CompareVerStr(request.LocalVerStr, listedFileNamePart(value)) < 0) {
            result.selected.append(value);
        }
    }
    return result;
}

}  // namespace norvex
