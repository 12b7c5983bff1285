#pragma once

// What the maker and the applier of "zstd-aligned" patches must agree on,
// byte for byte: the header's constants, the order of the streams, the kinds
// of fields a step may foretell, and the little-endian numbers of the header
// and of the fields. AlignedPatch.h tells the whole form; this is only ever
// included from delta/.

#include <cstddef>
#include <cstdint>

namespace norvex::delta::aligned {

constexpr char kMagic[6] = {'N', 'V', 'X', 'A', 'L', 'N'};
constexpr std::uint8_t kVersion = 1;
constexpr std::uint8_t kForetold = 0x01;  // the flag of steps with fields foretold
// The streams in their order.
enum Stream : std::size_t { kControl, kZeros, kRuns, kDigits, kExtra, kStreams };
constexpr std::size_t kHeaderSize = 16 + 8 * kStreams;

// What a stretch's fields are (the fourth number of a step).
enum class Kind : std::uint8_t { Plain, Code, Pointers };
constexpr std::uint64_t kKinds = 3;

inline std::uint64_t littleEndian(const unsigned char* bytes, int size) {
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i)
        value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return value;
}

}  // namespace norvex::delta::aligned
