#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace norvex {

// Fetches one address into a local file: (address, local path, resume) ->
// true when the file now holds what the server sent. May throw.
using ManifestDownloader =
    std::function<bool(const QString& aURL, const QString& aFile, bool bResume)>;

// The window's fields that the manifest fetch reads and writes. The window
// owns them; the fetch only works on them.
struct ManifestState {
    // Read.
    QString strSysPath;  // installation folder, ends in the separator
    QString strVerfile;
    QString MyURL;  // ends in "/"
    QString LocalVerStr;
    // Written.
    QString* NetVerStr = nullptr;
    QStringList* NetFileList = nullptr;
    // Only ever appended to, and always together.
    QStringList* DownFileList = nullptr;
    qint32* nDownFileCount = nullptr;
};

// The temporary copy of the manifest: the installation folder, "temp" and the
// version-file name, with no separator between the two.
QString tempManifestPath(const QString& sysPath, const QString& verFile);

// The part of a listed archive path that carries its version: the text after
// the last "\" or ":" (a "/" does not count), or the whole value.
QString listedFileNamePart(const QString& value);

// Deletes the old temporary manifest, fetches MyURL + strVerfile into it, and
// when that succeeds reads "FilesList" into NetFileList and "Ver" into
// NetVerStr. When the published version is newer than LocalVerStr, every
// listed archive whose file name is newer than LocalVerStr is appended to
// DownFileList (cut to 100 code units) and counted in nDownFileCount.
// Returns what the download returned; on false nothing but the temporary
// file has changed. Whatever the download throws passes through unchanged.
bool DownNetUpdateIni(const ManifestState& state, const ManifestDownloader& download);

}  // namespace norvex
