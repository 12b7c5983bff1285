#pragma once

#include "ReleaseRules.h"

#include <QString>

namespace norvex::release {

// Entry names that do not survive on the customer's disk. The updater reads
// a name as the format says: UTF-8 when bit 11 is set or a matching Info-ZIP
// Unicode path field gives it, code page 437 otherwise. Info-ZIP's zip on a
// UTF-8 system and the zip tools of a Chinese Windows write their own bytes
// without saying so, and 定额.txt arrives as σ«ÜΘó¥.txt or ╢¿╢ε.txt.
// repack (ReleaseTool.h) mends such an archive.

// One error for the archive at file (listed as listedPath) when any of its
// entries has a name with bytes above 0x7F that the updater reads as code
// page 437: the first such entry as the vendor most likely meant it and as
// the customer would get it, how many there are, and the repack that mends
// them. Throws norvex::Error when the archive cannot be read.
void entryNamesRule(const QString& listedPath, const QString& file, Findings& findings);

}  // namespace norvex::release
