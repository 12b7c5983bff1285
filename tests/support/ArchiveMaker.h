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

}  // namespace norvex::test
