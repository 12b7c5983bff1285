#pragma once

#include "platform/delta/Patch.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

namespace norvex::delta::zstd {

// Method::Zstd (Patch.h): one zstd frame whose history begins with the
// whole base, so that the result is coded as pieces copied from the base
// and whatever is new. The frame carries the result's size and a checksum
// of it: a patch applied to another base than its own is refused, not
// turned into a wrong file.

// The window a patch for base and result is made with, as a power of two:
// enough for the end of the result to reach back to the start of the base,
// and never more than kMaxWindowLog (a base larger than that is reached
// only as far back as the window goes).
int windowLogFor(std::uint64_t baseSize, std::uint64_t resultSize) noexcept;

void apply(QByteArrayView base, PatchData& patch, std::uint64_t resultSize, ResultSink& out);
QByteArray make(QByteArrayView base, QByteArrayView result, int level);

}  // namespace norvex::delta::zstd
