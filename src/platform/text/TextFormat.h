#pragma once

#include <QString>
#include <QStringList>

namespace norvex {

// Replaces each "%S" of the pattern, from left to right, by the next
// argument, inserted as it is (a "%S" inside an argument stays; a "%S" with
// no argument left stays too). The texts of every program are written with
// it, so that an argument is never read as a placeholder, as QString::arg
// would read a "%1" in a file name.
QString fillPlaceholders(const QString& pattern, const QStringList& args);

}  // namespace norvex
