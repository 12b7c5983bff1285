// The applier of "zstd-aligned" patches, the customer's side: the header
// checked, the control stream's steps checked against the base and the
// result before each is followed (Steps), and the result written as the
// streams give it, a piece at a time.

#include "platform/delta/AlignedPatch.h"

#include "platform/delta/AlignedFields.h"
#include "platform/delta/AlignedFormat.h"
#include "platform/delta/AlignedStreams.h"

#include <QString>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace norvex::delta::aligned {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

// The steps of the control stream, each checked against the base and the
// result before it is given.
class Steps {
public:
    // foretold: whether the patch's flags let steps have fields.
    Steps(StreamReader& stream, std::uint64_t baseSize, std::uint64_t resultSize, bool foretold)
        : control_(stream), baseSize_(baseSize), resultSize_(resultSize), foretold_(foretold) {}

    // The next step into add, copy, kind, oldStart and newStart; false
    // after the last, once the result is whole.
    bool next() {
        if (!control_.more()) {
            if (newPos_ != resultSize_)
                refuse(wrongSize());
            return false;
        }
        add = control_.number();
        copy = control_.number();
        const std::uint64_t seek = control_.number();
        const std::uint64_t fields = control_.number();
        if (fields >= kKinds || (fields != 0 && !foretold_))
            refuseDamaged();
        kind = static_cast<Kind>(fields);
        if (add > resultSize_ - newPos_ || copy > resultSize_ - newPos_ - add)
            refuse(wrongSize());
        if (add > baseSize_ - oldPos_)
            refuse(outsideBase());
        oldStart = oldPos_;
        newStart = newPos_;
        oldPos_ += add;
        newPos_ += add + copy;
        // Zigzag: the low bit is the sign, the magnitude of a negative value
        // is one more than the rest (which keeps -2^63 in range).
        const std::uint64_t magnitude = (seek >> 1) + (seek & 1);
        if (seek & 1) {
            if (magnitude > oldPos_)
                refuse(outsideBase());
            oldPos_ -= magnitude;
        } else {
            if (magnitude > baseSize_ - oldPos_)
                refuse(outsideBase());
            oldPos_ += magnitude;
        }
        return true;
    }

    std::uint64_t add = 0;
    std::uint64_t copy = 0;
    std::uint64_t oldStart = 0;
    std::uint64_t newStart = 0;
    Kind kind = Kind::Plain;

private:
    static QString outsideBase() { return QStringLiteral("差分数据指向了原文件范围之外的位置"); }
    static QString wrongSize() { return QStringLiteral("差分数据生成的文件大小与预期不符"); }

    NumberReader control_;
    const std::uint64_t baseSize_;
    const std::uint64_t resultSize_;
    const bool foretold_;
    std::uint64_t oldPos_ = 0;
    std::uint64_t newPos_ = 0;
};

}  // namespace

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
    if (header[6] != kVersion)
        refuse(QStringLiteral("差分数据的格式版本 %1 不受支持").arg(header[6]));
    const std::uint8_t flags = header[7];
    const std::uint64_t origin = littleEndian(header.data() + 8, 8);
    if ((flags & ~kForetold) != 0)
        refuse(QStringLiteral("差分数据用了本程序不认识的选项"));
    std::array<std::uint64_t, kStreams> offsets{};
    std::array<std::uint64_t, kStreams> lengths{};
    std::uint64_t offset = kHeaderSize;
    for (std::size_t i = 0; i < kStreams; ++i) {
        lengths[i] = littleEndian(header.data() + 16 + 8 * i, 8);
        if (lengths[i] > patchSize - offset)
            refuseDamaged();
        offsets[i] = offset;
        offset += lengths[i];
    }
    if (offset != patchSize)
        refuseDamaged();

    const auto* old = reinterpret_cast<const unsigned char*>(base.data());
    const auto baseSize = static_cast<std::uint64_t>(base.size());

    // Fields are foretold from where every stretch went: a first pass over
    // the control stream, alone, draws the map.
    std::unique_ptr<ShiftMap> map;
    const bool foretold = (flags & kForetold) != 0;
    ShiftMap noMap(0);
    if (foretold) {
        map = std::make_unique<ShiftMap>(baseSize);
        StreamReader controlStream(patch, offsets[kControl], lengths[kControl]);
        Steps steps(controlStream, baseSize, resultSize, foretold);
        while (steps.next())
            map->cover(steps.oldStart, steps.add,
                       static_cast<std::int64_t>(steps.newStart - steps.oldStart));
    }

    StreamReader controlStream(patch, offsets[kControl], lengths[kControl]);
    StreamReader zeros(patch, offsets[kZeros], lengths[kZeros]);
    StreamReader runs(patch, offsets[kRuns], lengths[kRuns]);
    StreamReader digits(patch, offsets[kDigits], lengths[kDigits]);
    StreamReader extra(patch, offsets[kExtra], lengths[kExtra], base);
    DifferenceReader difference(zeros, runs, digits);
    Steps steps(controlStream, baseSize, resultSize, foretold);
    std::vector<char> buffer(kChunk);
    while (steps.next()) {
        const auto oldStart = static_cast<std::int64_t>(steps.oldStart);
        const Fields fields(old, base.size(), map ? map.get() : &noMap, steps.kind, origin, oldStart,
                            static_cast<std::int64_t>(steps.add),
                            static_cast<std::int64_t>(steps.newStart - steps.oldStart));
        int carry = 0;  // from one byte to the next of the stretch
        int width = 0;
        int fieldLeft = 0;
        int fieldBorrow = 0;
        std::uint64_t correction = 0;
        for (std::uint64_t done = 0; done < steps.add;) {
            const auto piece =
                static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, steps.add - done));
            difference.read(buffer.data(), piece);
            for (std::size_t i = 0; i < piece; ++i) {
                const std::int64_t p = oldStart + static_cast<std::int64_t>(done + i);
                if (fieldLeft == 0 && fields.at(p, width, correction)) {
                    fieldLeft = width;
                    fieldBorrow = 0;
                }
                const int sum = old[p] + static_cast<signed char>(buffer[i]) + carry;
                carry = sum >> 8;
                int value = sum & 0xff;
                if (fieldLeft > 0) {
                    const int rest =
                        value -
                        static_cast<int>((correction >> (8 * (width - fieldLeft))) & 0xff) -
                        fieldBorrow;
                    value = rest & 0xff;
                    fieldBorrow = rest < 0 ? 1 : 0;
                    --fieldLeft;
                }
                buffer[i] = static_cast<char>(value);
            }
            out.write(buffer.data(), piece);
            done += piece;
        }
        for (std::uint64_t done = 0; done < steps.copy;) {
            const auto piece =
                static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, steps.copy - done));
            extra.read(buffer.data(), piece);
            out.write(buffer.data(), piece);
            done += piece;
        }
    }
    controlStream.finish();
    difference.finish();
    extra.finish();
}

}  // namespace norvex::delta::aligned
