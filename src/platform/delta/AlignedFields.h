#pragma once

// The fields whose change a stretch's alignment foretells, as both sides see
// them: the map of where each page of the base went (ShiftMap), and which
// bytes of a stretch are fields and how far each is off its base value
// (Fields). Defined here whole, not in a .cpp of their own: both sides ask
// Fields::at of every byte of every stretch, and that call has to stay
// inline in their loops.

#include "platform/delta/AlignedFormat.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace norvex::delta::aligned {

// Where the base's bytes went: for each page of the base, the shift (result
// position minus base position) of the last stretch of 64 bytes or more
// that covers part of it. Pages of 256 bytes, larger for a base of more than
// 256 MiB, so that the map takes at most 8 MiB.
class ShiftMap {
public:
    static constexpr std::int64_t kUnknown = std::numeric_limits<std::int64_t>::min();

    explicit ShiftMap(std::uint64_t baseSize) {
        while ((baseSize >> pageBits_) >= kMaxPages)
            ++pageBits_;
        shifts_.assign(static_cast<std::size_t>((baseSize >> pageBits_) + 1), kUnknown);
    }

    void cover(std::uint64_t oldStart, std::uint64_t length, std::int64_t shift) {
        if (length < kLeast)
            return;
        const std::uint64_t last = (oldStart + length - 1) >> pageBits_;
        for (std::uint64_t page = oldStart >> pageBits_; page <= last; ++page)
            shifts_[static_cast<std::size_t>(page)] = shift;
    }

    std::int64_t at(std::int64_t oldPosition) const {
        if (oldPosition < 0)
            return kUnknown;
        const auto page = static_cast<std::uint64_t>(oldPosition) >> pageBits_;
        return page < shifts_.size() ? shifts_[static_cast<std::size_t>(page)] : kUnknown;
    }

private:
    static constexpr std::uint64_t kMaxPages = std::uint64_t{1} << 20;
    static constexpr std::uint64_t kLeast = 64;  // shorter ones are chance matches as often

    int pageBits_ = 8;
    std::vector<std::int64_t> shifts_;
};

// The fields of a stretch whose change the alignment foretells: where a
// field points to moved with its part of the base, and the field with it.
//
// Code: the 4-byte displacements of x86 calls and jumps (E8, E9, 0F 8x)
// and of RIP-relative operands (ModRM 00 xxx 101 after a REX prefix or a
// MOV or LEA), whose highest byte says a near target. A displacement is the
// distance from the instruction to its target, so it changes by the
// difference of the two shifts.
//
// Pointers: 8-byte addresses, at base positions that are multiples of 8,
// that less the patch's origin fall within the base. An address changes by
// its target's shift.
//
// The difference holds only what the foretelling missed: the field's
// result value plus its correction (mod 2^32 or 2^64) is what the digits
// give. AlignedPatch.h says when a field starts and what it is foretold.
class Fields {
public:
    Fields(const unsigned char* base, std::int64_t baseSize, const ShiftMap* map, Kind kind,
           std::uint64_t origin, std::int64_t oldStart, std::int64_t length, std::int64_t shift)
        : base_(base), baseSize_(baseSize), map_(map), kind_(kind), origin_(origin),
          start_(oldStart), end_(oldStart + length), shift_(shift) {}

    // Whether a field starts at base position p, its width and correction.
    bool at(std::int64_t p, int& width, std::uint64_t& correction) const {
        switch (kind_) {
        case Kind::Plain:
            return false;
        case Kind::Code: {
            if (p < 3 || p + 4 > end_)
                return false;
            const unsigned char op = base_[p - 1];
            const bool jump =
                op == 0xe8 || op == 0xe9 || (base_[p - 2] == 0x0f && (op & 0xf0) == 0x80);
            const bool ripRelative =
                (op & 0xc7) == 0x05 && ((base_[p - 3] & 0xf0) == 0x40 || base_[p - 2] == 0x8b ||
                                        base_[p - 2] == 0x8d || base_[p - 2] == 0x89);
            if ((!jump && !ripRelative) || (base_[p + 3] != 0x00 && base_[p + 3] != 0xff))
                return false;
            const auto displacement = static_cast<std::int32_t>(littleEndian(base_ + p, 4));
            width = 4;
            correction = static_cast<std::uint64_t>(shift_ - foretold(p + 4 + displacement));
            return true;
        }
        case Kind::Pointers: {
            if (p % 8 != 0 || p + 8 > end_)
                return false;
            const std::uint64_t address = littleEndian(base_ + p, 8);
            if (address < origin_ || address - origin_ >= static_cast<std::uint64_t>(baseSize_))
                return false;
            width = 8;
            correction =
                std::uint64_t{0} - static_cast<std::uint64_t>(
                                       foretold(static_cast<std::int64_t>(address - origin_)));
            return true;
        }
        }
        return false;
    }

private:
    // The shift of the base at target: the stretch's own within it, else
    // the map's; where the map does not know, the target moved with the
    // code (a call) or stayed (a pointer).
    std::int64_t foretold(std::int64_t target) const {
        if (target >= start_ && target < end_)
            return shift_;
        if (const std::int64_t known = map_->at(target); known != ShiftMap::kUnknown)
            return known;
        return kind_ == Kind::Code ? shift_ : 0;
    }

    const unsigned char* base_;
    std::int64_t baseSize_;
    const ShiftMap* map_;
    Kind kind_;
    std::uint64_t origin_;
    std::int64_t start_;
    std::int64_t end_;
    std::int64_t shift_;
};

}  // namespace norvex::delta::aligned
