#pragma once

#include <QString>

#include <system_error>

namespace norvex {

// A plain description of an errno value for the texts the user reads in an
// error box: the common file-system failures in Chinese, anything rarer in
// the C library's words with its number, so that support can still tell it.
QString systemErrorText(int err);
// The same for a failure of the system-call door (SystemCalls.h): an errno
// value as above; a Windows code with no errno value near it in the system's
// own words, followed by "(Windows 错误 <code>)".
QString systemErrorText(const std::error_code& err);

}  // namespace norvex
