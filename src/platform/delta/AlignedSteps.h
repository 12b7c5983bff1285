#pragma once

// The alignment of a base to a result, bsdiff's way, for the maker of
// "zstd-aligned" patches: the steps that give the result as stretches of the
// base and new bytes between them.

#include <QByteArrayView>

#include <cstdint>
#include <vector>

namespace norvex::delta::aligned {

// One step of the control stream, before its fields are chosen.
struct Step {
    std::int64_t add;
    std::int64_t copy;
    std::int64_t seek;
};

// The steps that turn base into result, found over a suffix array of the
// base, which is freed before they are returned. Throws std::bad_alloc when
// memory fails, and std::length_error for a base of 2 GiB or more.
std::vector<Step> alignedSteps(QByteArrayView base, QByteArrayView result);

}  // namespace norvex::delta::aligned
