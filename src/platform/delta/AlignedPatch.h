#pragma once

// The "zstd-aligned" method: the base aligned to the result, and the result
// told as steps over that alignment.
//
// The patch, all integers little-endian:
//
//   offset  size  what
//        0     6  "NVXALN"
//        6     1  format version, 1; any other is refused
//        7     1  flags: 0x01 steps may foretell fields (below); any other
//                 bit is refused
//        8     8  the origin of pointers (below)
//       16    40  compressed lengths of the five streams, 8 bytes each:
//                 control, zeros, runs, digits, extra
//       56        the five streams, one after the other in that order, and
//                 nothing after them
//
// Each stream is one zstd frame with its content size and checksum, made
// for a window of at most kMaxWindowLog (Patch.h). The extra stream's frame
// refers back into the base: it is decompressed with the base as its
// prefix (zstd's "patch from").
//
// Numbers are LEB128: seven bits a byte, least significant first, the top
// bit set on all bytes but the last, at most ten bytes.
//
// The control stream is a list of steps; each is four numbers:
//
//   add    the next add bytes of the result are the base's next add bytes,
//          from the current base position, plus the next add digits of the
//          difference (below); the base position moves past them
//   copy   the next copy bytes of the result are the next bytes of the extra
//          stream
//   seek   zigzag-coded (0, -1, 1, -2, ... as 0, 1, 2, 3, ...): moved by this
//          much, the base position must stay within [0, base size]
//   fields the kind of fields foretold in the add's bytes: 0 none, 1 code,
//          2 pointers (below); other than 0 only with flag 0x01
//
// The base position starts at 0. The steps give the result whole: their
// add and copy add up to its size, and they use the difference and the
// extra stream to their last byte.
//
// The difference is a string of digits, one for each byte of all the
// steps' adds, given as runs: z0 zeros, then r0 digits, then z1 zeros, r1
// digits, ... and at last zn zeros, where the zeros stream holds the
// numbers z0 ... zn, the runs stream the numbers r0 ... r(n-1), and the
// digits stream the digits of the runs, one byte each, end to end. Apart,
// each shrinks better: how long the runs of zeros are says nothing of what
// the digits between them are.
//
// The bytes of a step's add are its stretch, and its shift is the result
// position of the stretch's first byte minus its base position. A stretch
// is the sum of two numbers written least significant byte first: the
// base's bytes, and its digits, each a signed byte (-128 to 127). Each byte
// of the result is the low byte of base byte + digit + carry, and the rest
// (-1, 0 or 1) is the carry into the next byte. The carry starts at 0 with
// each stretch, and what is left past its last byte is dropped.
//
// A stretch with fields has some of its bytes in fields, of 4 or 8 bytes
// at base position p of the stretch, none overlapping the last, each
// wholly in the stretch:
//
//   code      4 bytes, the displacement of x86 code: p >= 3, the highest
//             base byte base[p + 3] is 0x00 or 0xff, and either
//             base[p - 1] is 0xe8 or 0xe9, or base[p - 2] is 0x0f and
//             base[p - 1] 0x80 to 0x8f, or (base[p - 1] & 0xc7) == 0x05 and
//             base[p - 3] is 0x40 to 0x4f or base[p - 2] 0x8b, 0x8d or 0x89.
//             Its target: p + 4 plus its base value as a signed 32-bit
//             number.
//   pointers  8 bytes, an address: p a multiple of 8, and the field's base
//             value less the origin (unsigned) less than the base size,
//             which is its target.
//
// The foretold shift of a target is the stretch's own shift when the
// target lies in the stretch, else the shift map's for it, else the
// stretch's own shift for code and 0 for pointers. The map is drawn from
// all steps before the first byte is given: the base in pages of 2^k bytes,
// k = 8 or, for a base of 2^28 bytes or more, the least k with base size /
// 2^k < 2^20; each stretch of 64 bytes or more, in order, sets the shift of
// every page it touches. The sum above gives not a field's result bytes
// but its value plus its correction, mod 2^32 (code) or 2^64 (pointers);
// the result bytes are that value less the same. The correction of code is
// the stretch's shift less the foretold, that of a pointer 0 less the
// foretold.
//
// Recompiled code differs from its base in addresses shifted a little all
// over, so a stretch keeps most bytes and the difference is mostly zeros.
// With the carry, a field moved by some amount shows as that amount's
// digits whatever it held, so the fields that moved together repeat each
// other; byte by byte, a borrow into the byte above would come and go with
// the field's low byte. A call, a reference to data or a pointer changes
// with every move of what it points to, but by what the alignment already
// tells: foretold, most of them come out as zeros.

#include "platform/delta/Patch.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

namespace norvex::delta::aligned {

// The patch that turns base into result; level is zstd's (1 to 22), for the
// difference and extra streams. Each stretch takes the kind of fields that
// leaves it the fewest digits, and the patch is made both so and with no
// fields at all; the smaller is kept. The origin is 0 or the 64 KiB
// boundary that puts the most 8-byte words of the base within it. Memory:
// about 9 bytes a byte of base for the alignment, three bytes a byte of
// result, and zstd's. Throws norvex::Error when zstd fails, std::bad_alloc
// when memory does, and std::length_error for a base of 2 GiB or more.
QByteArray make(QByteArrayView base, QByteArrayView result, int level);

// Writes the result of patch applied to base into out, exactly resultSize
// bytes, in pieces; the streams are read side by side, a little at a time
// (the control stream once before, for the map, with flag 0x01).
// Memory: the decoders' windows and buffers, and the map (at most 8 MiB,
// 1/32 of the base below that). Throws PatchRefused when the patch is
// damaged or of another form, reaches outside the base, or gives other than
// resultSize bytes; what patch and out throw passes through.
void apply(QByteArrayView base, PatchData& patch, std::uint64_t resultSize, ResultSink& out);

}  // namespace norvex::delta::aligned
