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

class IniSnapshot;

// The most entries a manifest may hold (lines of the form key=value, in any
// section). A release lists a few dozen archives; a manifest beyond this is
// refused before anything of it is used.
inline constexpr qsizetype kMaxManifestEntries = 50000;

// The most bytes a manifest may weigh: room for some 30,000 signed entries
// (about 110 bytes each with their FilesHash line). Its signature is checked
// before a byte of it is parsed.
inline constexpr qint64 kMaxManifestBytes = 4 * 1024 * 1024;

// Deletes the old temporary manifest, fetches MyURL + strVerfile into it and,
// when that succeeds, reads its bytes once: every decision about the
// manifest is taken on these bytes, never on the file, which anyone who can
// write the installation folder could change meanwhile. Nothing when the
// download returned false; whatever the download throws passes through
// unchanged; throws norvex::Error when the file cannot be read or weighs more
// than kMaxManifestBytes.
std::optional<QByteArray> fetchManifestBytes(const ManifestRequest& request,
                                             const ManifestDownloader& download);

// What the manifest says to an installation at localVersion: "Ver" of
// "VerInfo", the "FilesList" lines, and, when the published version is newer
// than localVersion, every listed archive whose file name is newer.
ManifestResult readManifest(const IniSnapshot& manifest, const QString& localVersion);

// The manifest's bytes parsed once, with at most kMaxManifestEntries entries
// (else norvex::Error).
IniSnapshot parseManifest(const QByteArray& bytes);

// fetchManifestBytes, then readManifest of what it fetched.
std::optional<ManifestResult> DownNetUpdateIni(const ManifestRequest& request,
                                               const ManifestDownloader& download);

}  // namespace norvex
