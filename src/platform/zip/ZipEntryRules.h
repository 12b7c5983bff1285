#pragma once

#include <zip.h>

#include <QString>
#include <QStringList>

#include <ctime>

namespace norvex {

// Permission bits of a new file when the archive says nothing we can use:
// read by all, written by the owner only.
inline constexpr unsigned kDefaultFileMode = 0644;

// An entry as the central directory describes it, its name read by the one
// rule for names inside the installation.
struct ZipEntry {
    zip_uint64_t index = 0;
    QString name;
    QStringList parts;    // inside the folder, ".." resolved
    bool climbs = false;  // a ".." would leave the folder
    bool isFolder = false;
    zip_uint16_t method = ZIP_CM_STORE;
    zip_uint16_t encryption = ZIP_EM_NONE;
    bool hasTime = false;
    std::time_t modified = 0;
    unsigned mode = kDefaultFileMode;  // the permission bits (sys::FileMode)
};

// Reads entry `index` of archive: its name (decoded by the format's own
// rule), method, encryption, time and permission bits. Throws norvex::Error
// with libzip's reason alone.
ZipEntry readZipEntry(zip_t* archive, zip_uint64_t index);

// The rules every entry must pass before anything of the archive is written:
// a name that is not empty, not absolute, leaves the folder by no "..", lies
// outside the updater's work folder, holds no control character, and whose
// every part Windows holds as it stands (no device's name, none of
// < > : " | ? *, no trailing dot or space), whatever system reads it; for a
// file, also a method we inflate (stored or deflate), no encryption, and a
// name that points at a file. Throws norvex::Error with the reason alone.
void checkZipEntry(const ZipEntry& entry);

}  // namespace norvex
