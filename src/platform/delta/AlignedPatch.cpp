#include "platform/delta/AlignedPatch.h"

#include "platform/delta/SuffixArray.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <QString>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace norvex::delta::aligned {
namespace {

constexpr char kMagic[6] = {'N', 'V', 'X', 'A', 'L', 'N'};
constexpr std::uint16_t kVersion = 1;
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kStreams = 3;  // control, difference, extra, in that order

[[noreturn]] void refuse(const QString& reason) {
    throw PatchRefused(reason);
}

[[noreturn]] void refuseDamaged() {
    refuse(QStringLiteral("差分数据已损坏"));
}

void putLe(QByteArray& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::uint64_t getLe(const unsigned char* in, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= static_cast<std::uint64_t>(in[i]) << (8 * i);
    return value;
}

void putVarint(QByteArray& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.append(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.append(static_cast<char>(value));
}

std::uint64_t zigzag(std::int64_t value) {
    return (static_cast<std::uint64_t>(value) << 1) ^ (value < 0 ? ~std::uint64_t{0} : 0);
}

// ---------------------------------------------------------------- the vendor's side

struct Step {
    std::int64_t add;
    std::int64_t copy;
    std::int64_t seek;
};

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

// The difference of an aligned stretch: result minus base as two numbers
// written least significant byte first, in digits of -128 to 127 (a byte as
// a signed char), each digit's carry going into the next byte. A field that
// moved by the same amount gives the same digits whatever it held, where
// byte by byte a borrow would now and then spill into the byte above.
void appendDifference(QByteArray& out, const unsigned char* base, const unsigned char* result,
                      std::int64_t length) {
    int carry = 0;
    for (std::int64_t i = 0; i < length; ++i) {
        const auto digit = static_cast<signed char>(result[i] - base[i] - carry);
        carry = (base[i] + digit + carry) >> 8;
        out.append(static_cast<char>(digit));
    }
}

QByteArray compressed(QByteArrayView data, int level) {
    const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(),
                                                                       ZSTD_freeCCtx);
    if (!context)
        throw std::bad_alloc();
    const auto size = static_cast<std::size_t>(data.size());
    // The level's own window: none is above kMaxWindowLog, and a larger one
    // than the level's costs the customer memory for next to nothing (the
    // difference stream's zeros are matched nearby).
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_contentSizeFlag, 1);
    QByteArray out(static_cast<qsizetype>(ZSTD_compressBound(size)), Qt::Uninitialized);
    const std::size_t written =
        ZSTD_compress2(context.get(), out.data(), static_cast<std::size_t>(out.size()),
                       data.data(), size);
    if (ZSTD_isError(written))
        throw Error(QStringLiteral("zstd 压缩失败：%1").arg(QString::fromUtf8(ZSTD_getErrorName(written))));
    out.truncate(static_cast<qsizetype>(written));
    return out;
}

// ---------------------------------------------------------------- the customer's side

constexpr std::size_t kChunk = 64 * 1024;

// One stream of the patch: its zstd frame read from the patch a piece at a
// time and decompressed as asked for.
class StreamReader {
public:
    StreamReader(PatchData& patch, std::uint64_t offset, std::uint64_t length)
        : patch_(patch), next_(offset), end_(offset + length),
          stream_(ZSTD_createDStream(), ZSTD_freeDStream),
          input_(ZSTD_DStreamInSize()) {
        if (!stream_)
            throw std::bad_alloc();
        check(ZSTD_DCtx_setParameter(stream_.get(), ZSTD_d_windowLogMax, kMaxWindowLog));
    }

    // Up to size bytes; 0 only once the frame has ended.
    std::size_t readSome(char* buffer, std::size_t size) {
        ZSTD_outBuffer output{buffer, size, 0};
        while (output.pos == 0 && !ended_ && size > 0) {
            if (in_.pos == in_.size && next_ < end_)
                fill();
            // With no input left the decoder may still hold output of its own.
            const bool starved = in_.pos == in_.size;
            const std::size_t hint = check(ZSTD_decompressStream(stream_.get(), &output, &in_));
            if (hint == 0)
                ended_ = true;
            else if (output.pos == 0 && starved)
                refuseDamaged();  // the frame needs more than the stream holds
        }
        return output.pos;
    }

    // Exactly size bytes.
    void read(char* buffer, std::size_t size) {
        while (size > 0) {
            const std::size_t got = readSome(buffer, size);
            if (got == 0)
                refuseDamaged();
            buffer += got;
            size -= got;
        }
    }

    // That the frame ends here, with nothing after it.
    void finish() {
        char spare;
        if (readSome(&spare, 1) != 0 || in_.pos != in_.size || next_ != end_)
            refuseDamaged();
    }

private:
    void fill() {
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(input_.size(), end_ - next_));
        const std::size_t got = patch_.readAt(next_, input_.data(), want);
        if (got == 0 || got > want)
            refuseDamaged();
        next_ += got;
        in_ = {input_.data(), got, 0};
    }

    static std::size_t check(std::size_t code) {
        if (!ZSTD_isError(code))
            return code;
        if (ZSTD_getErrorCode(code) == ZSTD_error_frameParameter_windowTooLarge)
            refuse(QStringLiteral("差分数据要求的解压窗口超过了允许的上限"));
        refuse(QStringLiteral("差分数据已损坏（%1）").arg(QString::fromUtf8(ZSTD_getErrorName(code))));
    }

    PatchData& patch_;
    std::uint64_t next_;
    const std::uint64_t end_;
    std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> stream_;
    std::vector<char> input_;
    ZSTD_inBuffer in_{nullptr, 0, 0};
    bool ended_ = false;
};

// The control stream's numbers.
class ControlReader {
public:
    explicit ControlReader(StreamReader& stream) : stream_(stream) {}

    // Whether another step follows.
    bool more() { return available() || refill(); }

    std::uint64_t number() {
        std::uint64_t value = 0;
        for (int shift = 0;; shift += 7) {
            if (!available() && !refill())
                refuseDamaged();
            const auto byte = static_cast<unsigned char>(buffer_[position_++]);
            if (shift == 63 && byte > 1)
                refuseDamaged();  // more than 64 bits
            value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return value;
            if (shift == 63)
                refuseDamaged();
        }
    }

private:
    bool available() const { return position_ < filled_; }
    bool refill() {
        filled_ = stream_.readSome(buffer_.data(), buffer_.size());
        position_ = 0;
        return filled_ > 0;
    }

    StreamReader& stream_;
    std::array<char, 4096> buffer_{};
    std::size_t filled_ = 0;
    std::size_t position_ = 0;
};

}  // namespace

QByteArray make(QByteArrayView base, QByteArrayView result, int level) {
    const std::vector<Step> steps = Aligner(base, result).steps();

    QByteArray control;
    QByteArray difference;
    QByteArray extra;
    difference.reserve(result.size());
    const auto* old = reinterpret_cast<const unsigned char*>(base.data());
    const auto* now = reinterpret_cast<const unsigned char*>(result.data());
    std::int64_t oldPos = 0;
    std::int64_t newPos = 0;
    for (const Step& step : steps) {
        putVarint(control, static_cast<std::uint64_t>(step.add));
        putVarint(control, static_cast<std::uint64_t>(step.copy));
        putVarint(control, zigzag(step.seek));
        appendDifference(difference, old + oldPos, now + newPos, step.add);
        extra.append(result.sliced(newPos + step.add, step.copy));
        oldPos += step.add + step.seek;
        newPos += step.add + step.copy;
    }

    const std::array<QByteArray, kStreams> streams{compressed(control, 22),
                                                   compressed(difference, level),
                                                   compressed(extra, level)};
    QByteArray patch;
    patch.append(kMagic, sizeof kMagic);
    putLe(patch, kVersion, 2);
    for (const QByteArray& stream : streams)
        putLe(patch, static_cast<std::uint64_t>(stream.size()), 8);
    for (const QByteArray& stream : streams)
        patch.append(stream);
    return patch;
}

void apply(QByteArrayView base, PatchData& patch, std::uint64_t resultSize, ResultSink& out) {
    const std::uint64_t patchSize = patch.size();
    std::array<unsigned char, kHeaderSize> header{};
    if (patchSize < kHeaderSize)
        refuseDamaged();
    for (std::size_t got = 0; got < kHeaderSize;) {
        const std::size_t n =
            patch.readAt(got, reinterpret_cast<char*>(header.data()) + got, kHeaderSize - got);
        if (n == 0 || n > kHeaderSize - got)
            refuseDamaged();
        got += n;
    }
    if (std::memcmp(header.data(), kMagic, sizeof kMagic) != 0)
        refuse(QStringLiteral("差分数据的格式无法识别"));
    const auto version = static_cast<std::uint16_t>(getLe(header.data() + 6, 2));
    if (version != kVersion)
        refuse(QStringLiteral("差分数据的格式版本 %1 不受支持").arg(version));
    std::array<std::uint64_t, kStreams> offsets{};
    std::array<std::uint64_t, kStreams> lengths{};
    std::uint64_t offset = kHeaderSize;
    for (std::size_t i = 0; i < kStreams; ++i) {
        lengths[i] = getLe(header.data() + 8 + 8 * i, 8);
        if (lengths[i] > patchSize - offset)
            refuseDamaged();
        offsets[i] = offset;
        offset += lengths[i];
    }
    if (offset != patchSize)
        refuseDamaged();

    StreamReader controlStream(patch, offsets[0], lengths[0]);
    StreamReader difference(patch, offsets[1], lengths[1]);
    StreamReader extra(patch, offsets[2], lengths[2]);
    ControlReader control(controlStream);

    const auto* old = reinterpret_cast<const unsigned char*>(base.data());
    const auto baseSize = static_cast<std::uint64_t>(base.size());
    std::uint64_t oldPos = 0;
    std::uint64_t written = 0;
    std::vector<char> buffer(kChunk);
    const QString outsideBase = QStringLiteral("差分数据指向了原文件范围之外的位置");
    const QString wrongSize = QStringLiteral("差分数据生成的文件大小与预期不符");
    while (control.more()) {
        const std::uint64_t add = control.number();
        const std::uint64_t copy = control.number();
        const std::uint64_t seek = control.number();
        if (add > resultSize - written)
            refuse(wrongSize);
        if (add > baseSize - oldPos)
            refuse(outsideBase);
        int carry = 0;  // from one byte to the next of the stretch
        for (std::uint64_t done = 0; done < add;) {
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, add - done));
            difference.read(buffer.data(), piece);
            const unsigned char* from = old + oldPos + done;
            for (std::size_t i = 0; i < piece; ++i) {
                const int sum = from[i] + static_cast<signed char>(buffer[i]) + carry;
                buffer[i] = static_cast<char>(sum & 0xff);
                carry = sum >> 8;
            }
            out.write(buffer.data(), piece);
            done += piece;
        }
        oldPos += add;
        written += add;
        if (copy > resultSize - written)
            refuse(wrongSize);
        for (std::uint64_t done = 0; done < copy;) {
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, copy - done));
            extra.read(buffer.data(), piece);
            out.write(buffer.data(), piece);
            done += piece;
        }
        written += copy;
        // Zigzag: the low bit is the sign, the magnitude of a negative value
        // is one more than the rest (which keeps -2^63 in range).
        const std::uint64_t magnitude = (seek >> 1) + (seek & 1);
        if (seek & 1) {
            if (magnitude > oldPos)
                refuse(outsideBase);
            oldPos -= magnitude;
        } else {
            if (magnitude > baseSize - oldPos)
                refuse(outsideBase);
            oldPos += magnitude;
        }
    }
    if (written != resultSize)
        refuse(wrongSize);
    controlStream.finish();
    difference.finish();
    extra.finish();
}

}  // namespace norvex::delta::aligned
