#pragma once

#include <QString>

namespace norvex::verfile {

// The installation's version file and the server's manifest share one name
// and one format (see IniFile).
inline const QString kFileName = QStringLiteral("VelmoraCostVersion.ini");

// The manifest is fetched into the installation folder under this prefix plus
// the file name ("tempVelmoraCostVersion.ini"), and left there afterwards.
inline const QString kTempPrefix = QStringLiteral("temp");

inline const QString kVerInfoSection = QStringLiteral("VerInfo");
inline const QString kFilesListSection = QStringLiteral("FilesList");
// Our own addition: each listed archive's size and SHA-256, under the same
// key as in "FilesList". Updaters that know nothing of it ignore it.
inline const QString kFilesHashSection = QStringLiteral("FilesHash");
// Our own addition: a delta archive beside a listed one, under the same key
// as in "FilesList": its path, its size and its SHA-256. Updaters that know
// nothing of it fetch the full archive.
inline const QString kFilesDeltaSection = QStringLiteral("FilesDelta");
// Our own addition: an extra PEM bundle of certificate authorities, for a
// vendor with a private CA. A relative path is taken from the installation
// folder.
inline const QString kCaFileKey = QStringLiteral("CAFile");
inline const QString kProxyKey = QStringLiteral("Proxy");
// The manifest's signature lies beside it on the server under this suffix.
inline const QString kSignatureSuffix = QStringLiteral(".sig");

inline const QString kVerKey = QStringLiteral("Ver");
inline const QString kProductNameKey = QStringLiteral("ProductName");
inline const QString kMainExeKey = QStringLiteral("MainExe");
inline const QString kSoftWareTagKey = QStringLiteral("SoftWareTag");
// Our own addition: a mirror or a local test server instead of the compiled-in
// download host. Absent or empty means the compiled-in host.
inline const QString kDownloadHostKey = QStringLiteral("DownloadHost");

// Defaults for keys missing from an existing local version file.
inline const QString kDefaultLocalVer = QStringLiteral("Ver1.0");
inline const QString kDefaultProductName = QStringLiteral("Norvex造价软件平台");
inline const QString kDefaultMainExe = QStringLiteral("VelmoraCost.exe");
inline const QString kDefaultSoftWareTag = QStringLiteral("VelmoraCost");

// Default of the manifest's "Ver"; compares equal to kDefaultLocalVer.
inline const QString kDefaultNetVer = QStringLiteral("1.0");

// What the server version holds until a manifest has been read.
inline const QString kInitialNetVer = QStringLiteral("Ver1.0");

// Archive paths listed in the manifest are cut to this many code units.
inline constexpr qsizetype kMaxListedPathLength = 100;

// What the local version file says about the installation.
struct LocalVersionInfo {
    QString ver;
    QString productName;
    QString mainExe;
    QString softWareTag;
    QString downloadHost;  // empty: use the compiled-in host
    QString caFile;        // empty: the system's certificate store alone
    QString proxy;         // an address, or "none"; empty: the environment's or the system's
    QString releaseSerial; // the highest release serial accepted; empty: none yet
};

// Reads the four keys of "VerInfo" in their order, each with its default, plus
// the optional download host. Never throws; a file that cannot be read gives
// the defaults.
LocalVersionInfo readLocalVersionFile(const QString& path);

// Records the installed version. Throws Error("Unable to write to <path>").
void writeLocalVersion(const QString& path, const QString& ver);

}  // namespace norvex::verfile
