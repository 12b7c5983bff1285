#pragma once

#include "platform/zip/ZipEntryRules.h"

#include <QString>

namespace norvex {

// What an entry meets on the disk where it goes, under root (a folder
// without a trailing separator, see extractionRoot). Every function throws
// norvex::Error with the reason alone, naming the path in the way.

// folder without its trailing separators ("/" stays "/").
QString extractionRoot(const QString& folder);

// Checks, writing nothing, that the entry could go where it goes: no folder
// on the way is a link leading out of root (links that stay inside are
// followed like folders), no folder on the way is something else, and a
// file's target is no folder and may be replaced.
void checkTarget(const QString& root, const ZipEntry& entry);

// Creates the folders the entry needs (for a folder entry, the folder
// itself) and checks that a file's target may be replaced. Returns where a
// file entry's data goes; empty for a folder entry. A link where a folder
// must go is refused, never followed.
QString prepareTarget(const QString& root, const ZipEntry& entry);

}  // namespace norvex
