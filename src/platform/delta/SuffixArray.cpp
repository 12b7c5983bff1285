#include "platform/delta/SuffixArray.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace norvex::delta {
namespace {

// Induced sorting (Nong, Zhang and Chan, "Two efficient algorithms for
// linear time suffix array construction"). The sentinel that ends the text
// is virtual: it is never stored, and the last suffix, which it makes
// L-type, is induced first by hand.
//
// The reduced problem of one level lives in the array of the level above:
// its text in the upper part, its suffix array in the lower part. There are
// at most n/2 LMS suffixes, so the two never overlap.

constexpr std::int32_t kEmpty = -1;

// Whether each position starts an S-type suffix (smaller than the next).
template <typename Char>
std::vector<std::uint8_t> suffixTypes(const Char* text, std::int32_t n) {
    std::vector<std::uint8_t> types(static_cast<std::size_t>(n), 0);
    std::uint8_t* const smaller = types.data();
    for (std::int32_t i = n - 2; i >= 0; --i)
        smaller[i] = text[i] < text[i + 1] || (text[i] == text[i + 1] && smaller[i + 1]);
    return types;
}

bool isLms(const std::uint8_t* smaller, std::int32_t i) {
    return i > 0 && smaller[i] && !smaller[i - 1];
}

// First (heads) or one past the last (!heads) slot of each character's bucket.
template <typename Char>
void bucketEdges(const Char* text, std::int32_t n, std::int32_t alphabet, bool heads,
                 std::vector<std::int32_t>& edges) {
    edges.assign(static_cast<std::size_t>(alphabet), 0);
    std::int32_t* const edge = edges.data();
    for (std::int32_t i = 0; i < n; ++i)
        ++edge[text[i]];
    std::int32_t sum = 0;
    for (std::int32_t c = 0; c < alphabet; ++c) {
        sum += edge[c];
        edge[c] = heads ? sum - edge[c] : sum;
    }
}

// From the LMS suffixes placed at the ends of their buckets, in order, the
// L-type suffixes (left to right) and then the S-type ones (right to left).
template <typename Char>
void induce(const Char* text, std::int32_t* sa, std::int32_t n, std::int32_t alphabet,
            const std::uint8_t* smaller, std::vector<std::int32_t>& edges) {
    bucketEdges(text, n, alphabet, true, edges);
    sa[edges.data()[text[n - 1]]++] = n - 1;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t j = sa[i] - 1;
        if (sa[i] > 0 && !smaller[j])
            sa[edges.data()[text[j]]++] = j;
    }
    bucketEdges(text, n, alphabet, false, edges);
    for (std::int32_t i = n - 1; i >= 0; --i) {
        const std::int32_t j = sa[i] - 1;
        if (sa[i] > 0 && smaller[j])
            sa[--edges.data()[text[j]]] = j;
    }
}

// Whether the LMS substrings starting at a and b (both LMS positions) are
// equal, types included. One that runs into the sentinel equals nothing.
template <typename Char>
bool sameLmsSubstring(const Char* text, std::int32_t n, const std::uint8_t* smaller,
                      std::int32_t a, std::int32_t b) {
    for (std::int32_t d = 0;; ++d) {
        if (a + d == n || b + d == n)
            return false;
        if (text[a + d] != text[b + d] || smaller[a + d] != smaller[b + d])
            return false;
        if (d > 0 && isLms(smaller, a + d))
            return true;  // b + d is LMS too: the types agree up to here
    }
}

template <typename Char>
void sais(const Char* text, std::int32_t* sa, std::int32_t n, std::int32_t alphabet) {
    if (n == 0)
        return;
    if (n == 1) {
        sa[0] = 0;
        return;
    }
    const std::vector<std::uint8_t> types = suffixTypes(text, n);
    const std::uint8_t* const smaller = types.data();
    std::vector<std::int32_t> edges;

    // Sort the LMS substrings: place the LMS positions in any order, induce.
    std::fill(sa, sa + n, kEmpty);
    bucketEdges(text, n, alphabet, false, edges);
    for (std::int32_t i = 1; i < n; ++i)
        if (isLms(smaller, i))
            sa[--edges.data()[text[i]]] = i;
    induce(text, sa, n, alphabet, smaller, edges);

    // Gather them in sorted order and name them; equal substrings share a
    // name. A name is kept at n1 + position / 2, which is free and unique as
    // no two LMS positions are adjacent.
    std::int32_t n1 = 0;
    for (std::int32_t i = 0; i < n; ++i)
        if (isLms(smaller, sa[i]))
            sa[n1++] = sa[i];
    std::fill(sa + n1, sa + n, kEmpty);
    std::int32_t names = 0;
    std::int32_t previous = kEmpty;
    for (std::int32_t i = 0; i < n1; ++i) {
        const std::int32_t position = sa[i];
        if (previous == kEmpty || !sameLmsSubstring(text, n, smaller, position, previous)) {
            ++names;
            previous = position;
        }
        sa[n1 + position / 2] = names - 1;
    }
    std::int32_t* const reduced = sa + n - n1;
    for (std::int32_t i = n - 1, j = n - 1; i >= n1; --i)
        if (sa[i] != kEmpty)
            sa[j--] = sa[i];

    // Sort the LMS suffixes: by recursion unless every name is unique.
    std::int32_t* const reducedSa = sa;
    if (names < n1) {
        sais(reduced, reducedSa, n1, names);
    } else {
        for (std::int32_t i = 0; i < n1; ++i)
            reducedSa[reduced[i]] = i;
    }
    for (std::int32_t i = 1, j = 0; i < n; ++i)
        if (isLms(smaller, i))
            reduced[j++] = i;
    for (std::int32_t i = 0; i < n1; ++i)
        reducedSa[i] = reduced[reducedSa[i]];

    // Place them at the ends of their buckets, last first so that none is
    // overwritten before it is moved (a slot's target is never below it).
    std::fill(sa + n1, sa + n, kEmpty);
    bucketEdges(text, n, alphabet, false, edges);
    for (std::int32_t i = n1 - 1; i >= 0; --i) {
        const std::int32_t position = sa[i];
        sa[i] = kEmpty;
        sa[--edges.data()[text[position]]] = position;
    }
    induce(text, sa, n, alphabet, smaller, edges);
}

}  // namespace

std::vector<std::int32_t> suffixArray(QByteArrayView data) {
    if (data.size() > std::numeric_limits<std::int32_t>::max())
        throw std::length_error("suffixArray: 2 GiB or more");
    const auto n = static_cast<std::int32_t>(data.size());
    std::vector<std::int32_t> sa(static_cast<std::size_t>(n));
    sais(reinterpret_cast<const std::uint8_t*>(data.data()), sa.data(), n, 256);
    return sa;
}

}  // namespace norvex::delta
