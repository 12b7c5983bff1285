#pragma once

// The "zstd-aligned" method: the base aligned to the result, and the result
// told as steps over that alignment.
//
// The patch, all integers little-endian:
//
//   offset  size  what
//        0     6  "NVXALN"
//        6     2  format version, 1; any other is refused
//        8     8  compressed length of the control stream
//       16     8  compressed length of the difference stream
//       24     8  compressed length of the extra stream
//       32        the three streams, one after the other in that order, and
//                 nothing after them
//
// Each stream is one zstd frame with its content size and checksum, made
// for a window of at most kMaxWindowLog (Patch.h).
//
// The control stream is a list of steps; each is three numbers in LEB128
// (seven bits a byte, least significant first, the top bit set on all bytes
// but the last, at most ten bytes):
//
//   add    the next add bytes of the result are the base's next add bytes,
//          from the current base position, plus the next add bytes of the
//          difference stream (below); the base position moves past them
//   copy   the next copy bytes of the result are the next bytes of the extra
//          stream
//   seek   zigzag-coded (0, -1, 1, -2, ... as 0, 1, 2, 3, ...): moved by this
//          much, the base position must stay within [0, base size]
//
// The sum of an aligned stretch is taken as of two numbers written least
// significant byte first: each difference byte a digit from -128 to 127 (a
// signed char), each byte of the result the low byte of base byte + digit +
// carry, and the rest (-1, 0 or 1) the carry into the next byte. The carry
// starts at 0 with each add, and what is left past its last byte is dropped.
//
// The base position starts at 0. The steps give the result whole: their
// add and copy add up to its size, and they use the difference and extra
// streams to their last byte.
//
// Recompiled code differs from its base in addresses shifted a little all
// over, so an aligned stretch keeps most bytes and the difference stream
// is mostly zeros, which zstd shrinks to little. With the carry, a field
// moved by some amount shows as that amount's digits whatever it held, so
// the fields that moved together repeat each other; byte by byte, a borrow
// into the byte above would come and go with the field's low byte.

#include "platform/delta/Patch.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

namespace norvex::delta::aligned {

// The patch that turns base into result; level is zstd's (1 to 22), for the
// difference and extra streams. Memory: about 9 bytes a byte of base for
// the alignment, besides zstd's. Throws norvex::Error when zstd fails and
// std::bad_alloc when memory does.
QByteArray make(QByteArrayView base, QByteArrayView result, int level);

// Writes the result of patch applied to base into out, exactly resultSize
// bytes, in pieces; the streams are read side by side, a little at a time.
// Throws PatchRefused when the patch is damaged or of another form, reaches
// outside the base, or gives other than resultSize bytes; what patch and
// out throw passes through.
void apply(QByteArrayView base, PatchData& patch, std::uint64_t resultSize, ResultSink& out);

}  // namespace norvex::delta::aligned
