#pragma once

#include <QString>

namespace norvex {

// Orders two version texts ("Ver3.2.0", "Patch3.2.1.zip"): each is reduced to
// its ASCII non-letters (a code unit above 128 is dropped together with the
// one after it), the shorter is padded with "0" on the left, and the two are
// compared code unit by code unit. Gives -1, 0 or 1. Callers only ever test
// for a result below 0 ("A is older than B").
int CompareVerStr(const QString& A, const QString& B);

}  // namespace norvex
