#pragma once

#include <QString>

namespace norvex {

// What support asks first when a customer reports a problem, one fact per
// line: the program and its version, the server it downloads from (before
// any DownloadHost of the installation), and how many release keys it
// trusts (none: it installs unsigned releases).
QString aboutThisBuild(const QString& program);

}  // namespace norvex
