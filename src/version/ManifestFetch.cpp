/*
 * Turns the server's manifest into the list of archives this installation still has to download.
 * DownNetUpdateIni runs the chain: the bytes are fetched through a temporary file, parsed into a
 * snapshot, and compared with the local version. Fetching, parsing and selecting are separate
 * functions, so a caller can also work on the raw bytes before they are parsed. Only a download
 * that returns false ends in an empty result; other failures arrive as exceptions.
 */
#include "version/ManifestFetch.h"

#include "platform/text/Errors.h"
#include "platform/files/Files.h"

#include "version/CompareVerStr.h"
#include "version/IniFile.h"
#include "version/VersionFiles.h"


namespace norvex {

QString tempManifestPath(const QString& sysPath, const QString& verFile) {
    return sysPath + verfile::kTempPrefix + verFile;
}

QString listedFileNamePart(const QString& value) {
    // lastIndexOf gives -1 for a missing character, so without either one cut + 1 is 0 and the
    // whole value stays. In "Patches\Ver2.2.0.zip" the "\" is at 7, and mid(8) gives
    // "Ver2.2.0.zip".
    const qsizetype cut = std::max(value.lastIndexOf(u'\\'), value.lastIndexOf(u':'));
    return value.mid(cut + 1);
}

std::optional<QByteArray> fetchManifestBytes(const ManifestRequest& request,
                                             const ManifestDownloader& download) {
    const QString tempPath = tempManifestPath(request.strSysPath, request.strVerfile);
    try {
        files::removeFile(tempPath);
    } catch (const Error&) {
        // A file that cannot be removed is left to the transfer, which
        // overwrites it or reports that it cannot.
    }
    // The false turns resuming off: the manifest keeps its name from release to release, so bytes
    // of an older one must not be continued.
    if (!download(request.MyURL + request.strVerfile, tempPath, false)) {
        return std::nullopt;
    }
    return files::readSmallFile(tempPath, kMaxManifestBytes);
}

IniSnapshot parseManifest(const QByteArray& bytes) {
    return IniSnapshot::parse(bytes, kMaxManifestEntries);
}

ManifestResult readManifest(const IniSnapshot& manifest, const QString& localVersion) {
    ManifestResult result;
    result.NetFileList = manifest.readSectionValues(verfile::kFilesListSection);
    // A manifest without "Ver" counts as "1.0", which compares equal to the local default "Ver1.0"
    // and so offers such an installation nothing.
    result.NetVerStr =
        manifest.readString(verfile::kVerInfoSection, verfile::kVerKey, verfile::kDefaultNetVer);
    result.selected =
        selectArchives(localVersion, result.NetVerStr, listedArchives(result.NetFileList));
    return result;
}

std::optional<ManifestResult> DownNetUpdateIni(const ManifestRequest& request,
                                               const ManifestDownloader& download) {
    const std::optional<QByteArray> bytes = fetchManifestBytes(request, download);
    if (!bytes) {
        return std::nullopt;
    }
    return readManifest(parseManifest(*bytes), request.LocalVerStr);
}

QList<ListedArchive> listedArchives(const QStringList& filesListLines) {
    QList<ListedArchive> listed;
    for (const QString& line : filesListLines) {
        // Only the first "=" separates, so "1=a=b.zip" gives the key "1" and the path "a=b.zip".
        const qsizetype equals = line.indexOf(u'=');
        listed.append({line.left(equals), line.mid(equals + 1).left(verfile::kMaxListedPathLength)});
    }
    return listed;
}

QStringList selectArchives(const QString& localVersion, const QString& published,
                           const QList<ListedArchive>& listed) {
    QStringList selected;
    // An equal version stops here too, whatever the archives are called.
    if (CompareVerStr(localVersion, published) >= 0) {
        return selected;
    }
    for (const ListedArchive& archive : listed) {
        // Only the file name is compared, so digits in a folder name cannot pass for a version.
        // The path is what gets selected, since the folder is still part of the archive's address.
        if (CompareVerStr(localVersion, listedFileNamePart(archive.path)) < 0) {
            selected.append(archive.path);
        }
    }
    return selected;
}

}  // namespace norvex
