/*
 * Moves the "VerInfo" section of an installation's version file into a LocalVersionInfo, and
 * writes the version back after an update. Reading fills in a default for each key that is
 * missing; writing passes on the version alone.
 */
#include "version/VersionFiles.h"

#include "version/Freshness.h"
#include "version/IniFile.h"

namespace norvex::verfile {

LocalVersionInfo readLocalVersionFile(const QString& path) {
    const IniFile ini(path);
    LocalVersionInfo info;
    info.ver = ini.readString(kVerInfoSection, kVerKey, kDefaultLocalVer);
    info.productName = ini.readString(kVerInfoSection, kProductNameKey, kDefaultProductName);
    info.mainExe = ini.readString(kVerInfoSection, kMainExeKey, kDefaultMainExe);
    info.softWareTag = ini.readString(kVerInfoSection, kSoftWareTagKey, kDefaultSoftWareTag);
    // From here on the default is an empty string, so a missing key and an empty one look the same
    // to the caller.
    info.downloadHost = ini.readString(kVerInfoSection, kDownloadHostKey, QString());
    info.caFile = ini.readString(kVerInfoSection, kCaFileKey, QString());
    // Trimmed so that a value of blanks counts as empty and " none " is still read as "none".
    info.proxy = ini.readString(kVerInfoSection, kProxyKey, QString()).trimmed();
    info.releaseSerial = ini.readString(kVerInfoSection, freshness::kRecordedSerialKey, QString());
    return info;
}

void writeLocalVersion(const QString& path, const QString& ver) {
    IniFile(path).writeString(kVerInfoSection, kVerKey, ver);
}

}  // namespace norvex::verfile
