#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace norvex {

// Fetches one address into a local file: (address, local path, resume) ->
// true when the file now holds what the server sent. May throw.
using ManifestDownloader =
    std::function<bool(const QString& aURL, const QString& aFile, bool bResume)>;

// What the manifest fetch needs to know of the installation.
struct ManifestRequest {
    QString strSysPath;  // installation folder, ends in the separator
    QString strVerfile;
    QString MyURL;  // ends in "/"
    QString LocalVerStr;
};

// What a fetched manifest says, as far as this installation is concerned.
struct ManifestResult {
    QString NetVerStr;        // the published version ("Ver" of "VerInfo")
    QStringList NetFileList;  // "FilesList" as key=value lines
    // The listed archives newer than the installation, in list order, each
    // cut to 100 code units; empty unless the published version is newer.
    QStringList selected;
};

// The temporary copy of the manifest: the installation folder, "temp" and the
// version-file name, with no separator between the two.
QString tempManifestPath(const QString& sysPath, const QString& verFile);

// The part of a listed archive path that carries its version: the text after
// the last "\" or ":" (a "/" does not count), or the whole value.
QString listedFileNamePart(const QString& value);

// One archive of "FilesList": its key, and its path as the updater takes it
// (the value, cut to 100 code units; "\" between folders).
struct ListedArchive {
    QString key;
    QString path;
};

// The archives "FilesList" names, in list order, from its key=value lines.
QList<ListedArchive> listedArchives(const QStringList& filesListLines);

// The archives an installation at localVersion downloads: none unless the
// published version is newer, else every listed archive whose file name is
// newer than localVersion, in list order. The one selection rule, for the
// run and for the release tool's forecast alike.
QStringList selectArchives(const QString& localVersion, const QString& published,
                           const QList<ListedArchive>& listed);

// Deletes the old temporary manifest, fetches MyURL + strVerfile into it, and
// when that succeeds reads it: "Ver" of "VerInfo", the "FilesList" lines, and,
// when the published version is newer than LocalVerStr, every listed archive
// whose file name is newer than LocalVerStr. Nothing when the download
// returned false; whatever the download throws passes through unchanged.
std::optional<ManifestResult> DownNetUpdateIni(const ManifestRequest& request,
                                               const ManifestDownloader& download);

}  // namespace norvex
