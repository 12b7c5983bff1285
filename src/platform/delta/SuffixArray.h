#pragma once

#include <QByteArrayView>

#include <cstdint>
#include <vector>

namespace norvex::delta {

// The suffix array of data: the starting positions of all its suffixes in
// lexicographic order (a suffix that is a prefix of another comes first).
// Built by induced sorting in linear time; the array takes 4 bytes a byte of
// data and the work on top of it about 3 more at most. data must be shorter
// than 2^31 bytes (the positions are int32). Throws std::bad_alloc when the
// memory is not there.
std::vector<std::int32_t> suffixArray(QByteArrayView data);

}  // namespace norvex::delta
