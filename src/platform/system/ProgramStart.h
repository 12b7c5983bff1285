#pragma once

#include <QString>

namespace norvex {

// Starts an executable regular file as a process of its own in
// workingDirectory, without waiting for it. Returns false, starting nothing,
// when path is not an executable regular file or the start fails. A path that
// begins with "//" (an installation directly under the root) is fine.
bool startProgram(const QString& path, const QString& workingDirectory);

}  // namespace norvex
