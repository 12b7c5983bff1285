#pragma once

#include <QString>

namespace norvex {

// A plain description of an errno value for the texts the user reads in an
// error box: the common file-system failures in Chinese, anything rarer in
// the C library's words with its number, so that support can still tell it.
QString systemErrorText(int err);

}  // namespace norvex
