#pragma once

#include <QString>

namespace norvex {

// Hands a file to the desktop, as double-clicking it would: an executable
// regular file is started as a process of its own in workingDirectory, and
// anything else (a folder, a document, a missing file) goes to the desktop's
// default handler. The caller does not wait for the started program and is
// not told whether anything opened: the updater ends the same either way.
void shellOpen(const QString& path, const QString& workingDirectory);

}  // namespace norvex
