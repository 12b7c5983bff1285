// The alignment behind a "zstd-aligned" patch: the longest matches of the
// result in the base, found over the base's suffix array (MatchFinder), and
// the walk that turns them into steps (Aligner).

#include "platform/delta/AlignedSteps.h"

#include "platform/delta/SuffixArray.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace norvex::delta::aligned {
namespace {

struct Match {
    std::int64_t position = 0;
    std::int64_t length = 0;
};

// Finds the suffixes of the base with the longest common prefix with text.
class MatchFinder {
public:
    explicit MatchFinder(QByteArrayView base)
        : base_(reinterpret_cast<const unsigned char*>(base.data())), size_(base.size()),
          sa_(suffixArray(base)) {}

    // near: where in the base text is expected to be found.
    Match longest(const unsigned char* text, std::int64_t length, std::int64_t near) const {
        // Binary search for where text falls among the suffixes; every suffix
        // between the bounds shares at least the lesser of their common
        // prefixes with text, so each comparison starts past it.
        std::int64_t low = -1;
        std::int64_t high = size_;
        std::int64_t lowCommon = 0;
        std::int64_t highCommon = 0;
        while (high - low > 1) {
            const std::int64_t middle = low + (high - low) / 2;
            const std::int64_t position = sa_[static_cast<std::size_t>(middle)];
            std::int64_t common = std::min(lowCommon, highCommon);
            common += commonPrefix(base_ + position + common, size_ - position - common,
                                   text + common, length - common);
            if (common == length)
                return {position, length};
            if (position + common == size_ || base_[position + common] < text[common]) {
                low = middle;
                lowCommon = common;
            } else {
                high = middle;
                highCommon = common;
            }
        }
        Match best;
        std::int64_t at = -1;
        if (low >= 0 && lowCommon > best.length) {
            best = {sa_[static_cast<std::size_t>(low)], lowCommon};
            at = low;
        }
        if (high < size_ && highCommon > best.length) {
            best = {sa_[static_cast<std::size_t>(high)], highCommon};
            at = high;
        }
        if (at < 0)
            return best;
        // Of the suffixes as long in common (neighbours in the array), the
        // one nearest where the base was expected: the alignment carried on,
        // or a short seek, rather than a far copy of the same bytes.
        const auto distance = [near](std::int64_t position) {
            return position > near ? position - near : near - position;
        };
        const auto asLong = [&](std::int64_t index) {
            const std::int64_t position = sa_[static_cast<std::size_t>(index)];
            return size_ - position >= best.length &&
                   std::memcmp(base_ + position, text, static_cast<std::size_t>(best.length)) == 0;
        };
        const auto consider = [&](std::int64_t index) {
            const std::int64_t position = sa_[static_cast<std::size_t>(index)];
            if (distance(position) < distance(best.position))
                best.position = position;
        };
        for (std::int64_t i = at - 1; i >= 0 && i >= at - kNearby && asLong(i); --i)
            consider(i);
        for (std::int64_t i = at + 1; i < size_ && i <= at + kNearby && asLong(i); ++i)
            consider(i);
        return best;
    }

private:
    // How many neighbours on each side are weighed against each other.
    static constexpr std::int64_t kNearby = 64;

    static std::int64_t commonPrefix(const unsigned char* a, std::int64_t aLength,
                                     const unsigned char* b, std::int64_t bLength) {
        const std::int64_t limit = std::min(aLength, bLength);
        std::int64_t i = 0;
        while (i < limit && a[i] == b[i])
            ++i;
        return i;
    }

    const unsigned char* base_;
    std::int64_t size_;
    std::vector<std::int32_t> sa_;
};

// The alignment: a walk over the result that keeps the current offset into
// the base while it still explains the result about as well as the longest
// exact match does, and moves to a new offset once a match beats it by
// kSwitchMargin bytes. Each aligned stretch is then stretched forward from
// where it began and backward from where the next begins, for as long as
// more than half of its bytes agree; the bytes in between are extra.
class Aligner {
public:
    Aligner(QByteArrayView base, QByteArrayView result)
        : finder_(base), old_(reinterpret_cast<const unsigned char*>(base.data())),
          oldSize_(base.size()), new_(reinterpret_cast<const unsigned char*>(result.data())),
          newSize_(result.size()) {}

    std::vector<Step> steps() const {
        std::vector<Step> steps;
        std::int64_t scan = 0;
        Match match;
        std::int64_t lastScan = 0;   // where the current stretch starts in the result
        std::int64_t lastPos = 0;    // and in the base
        std::int64_t lastOffset = 0; // base position minus result position
        while (scan < newSize_) {
            std::int64_t oldScore = 0;  // bytes of [scan, scanned) that agree at lastOffset
            scan += match.length;
            std::int64_t scanned = scan;
            for (; scan < newSize_; ++scan) {
                match = finder_.longest(new_ + scan, newSize_ - scan, scan + lastOffset);
                for (; scanned < scan + match.length; ++scanned)
                    oldScore += agrees(scanned, lastOffset);
                if ((match.length == oldScore && match.length != 0) ||
                    match.length > oldScore + kSwitchMargin)
                    break;
                oldScore -= agrees(scan, lastOffset);
            }
            if (match.length == oldScore && scan != newSize_)
                continue;  // the current offset still holds: nothing to emit

            // Forward from the stretch's start, while more than half agree.
            std::int64_t forward = 0;
            {
                std::int64_t same = 0, best = 0;
                for (std::int64_t i = 0; lastScan + i < scan && lastPos + i < oldSize_;) {
                    same += old_[lastPos + i] == new_[lastScan + i];
                    ++i;
                    if (same * 2 - i > best * 2 - forward) {
                        best = same;
                        forward = i;
                    }
                }
            }
            // Backward from the next match, the same way.
            std::int64_t backward = 0;
            if (scan < newSize_) {
                std::int64_t same = 0, best = 0;
                for (std::int64_t i = 1; scan >= lastScan + i && match.position >= i; ++i) {
                    same += old_[match.position - i] == new_[scan - i];
                    if (same * 2 - i > best * 2 - backward) {
                        best = same;
                        backward = i;
                    }
                }
            }
            // Where they overlap, cut where the sum of agreeing bytes is
            // greatest.
            if (lastScan + forward > scan - backward) {
                const std::int64_t overlap = lastScan + forward - (scan - backward);
                std::int64_t score = 0, best = 0, cut = 0;
                for (std::int64_t i = 0; i < overlap; ++i) {
                    score += new_[lastScan + forward - overlap + i] ==
                             old_[lastPos + forward - overlap + i];
                    score -= new_[scan - backward + i] == old_[match.position - backward + i];
                    if (score > best) {
                        best = score;
                        cut = i + 1;
                    }
                }
                forward += cut - overlap;
                backward -= cut;
            }
            const std::int64_t next = scan < newSize_ ? match.position - backward : lastPos + forward;
            steps.push_back({forward, (scan - backward) - (lastScan + forward),
                             next - (lastPos + forward)});
            lastScan = scan - backward;
            lastPos = match.position - backward;
            lastOffset = match.position - scan;
        }
        return steps;
    }

private:
    // Below 12, short matches elsewhere break up stretches that hold; far
    // above it, stretches that should start run on as extra bytes.
    static constexpr std::int64_t kSwitchMargin = 12;

    bool agrees(std::int64_t resultPosition, std::int64_t offset) const {
        const std::int64_t basePosition = resultPosition + offset;
        return basePosition >= 0 && basePosition < oldSize_ &&
               old_[basePosition] == new_[resultPosition];
    }

    MatchFinder finder_;
    const unsigned char* old_;
    std::int64_t oldSize_;
    const unsigned char* new_;
    std::int64_t newSize_;
};

}  // namespace

std::vector<Step> alignedSteps(QByteArrayView base, QByteArrayView result) {
    return Aligner(base, result).steps();
}

}  // namespace norvex::delta::aligned
