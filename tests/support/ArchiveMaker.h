#pragma once

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

namespace norvex::test {

// Entries of a test archive: name as stored (with "/" between folders) and
// content; a name ending in "/" is a folder entry.
using ArchiveEntries = std::vector<std::pair<QString, QByteArray>>;

// Makes a ZIP archive with Info-ZIP's `zip`, from files staged in a temporary
// folder (so names must be plain relative paths). Returns false on failure.
bool makeZipWithInfoZip(const QString& archivePath, const ArchiveEntries& entries);

// Makes a ZIP archive with Python's zipfile, which stores names exactly as
// given (".." parts and absolute names included), deflated.
bool makeZipWithPython(const QString& archivePath, const ArchiveEntries& entries);

// The archivers a vendor may build a release with, each as it is commonly
// run. Streaming writers (a pipe, libarchive, Python on an unseekable file)
// put sizes and CRCs in data descriptors after the data.
enum class ZipTool {
    InfoZipToFile,        // zip -r a.zip ...
    InfoZipToPipe,        // zip -r - ... | cat > a.zip
    Bsdtar,               // bsdtar --format zip
    SevenZip,             // 7z a -tzip
    PythonSeekable,       // zipfile on a file
    PythonStreamed,       // zipfile on an unseekable stream
    PythonStreamedZip64,  // the same, every entry with Zip64 sizes
};

// Archives everything in folder (names relative to it, folders included)
// with the given tool. Returns false on failure.
bool makeZipWithTool(ZipTool tool, const QString& archivePath, const QString& folder);

}  // namespace norvex::test
