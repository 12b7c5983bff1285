// The maker of "zstd-aligned" patches, the vendor's side: each stretch's
// difference from the base with the kind of fields that costs it least, the
// difference cut into its runs, the five streams compressed, and the header.

#include "platform/delta/AlignedPatch.h"

#include "platform/delta/AlignedFields.h"
#include "platform/delta/AlignedFormat.h"
#include "platform/delta/AlignedSteps.h"
#include "platform/text/Errors.h"

#include <zstd.h>

#include <QString>

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace norvex::delta::aligned {
namespace {

void putLe(QByteArray& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xff));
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

// The difference of an aligned stretch: result minus base as two numbers
// written least significant byte first, in digits of -128 to 127, each
// digit's carry going into the next byte (AlignedPatch.h); the fields with
// their corrections added.
void appendDifference(QByteArray& out, const unsigned char* base, const unsigned char* result,
                      std::int64_t oldStart, std::int64_t newStart, std::int64_t length,
                      const Fields& fields) {
    int carry = 0;
    int width = 0;
    int fieldLeft = 0;  // bytes of the current field still to come
    int fieldCarry = 0;
    std::uint64_t correction = 0;
    for (std::int64_t i = 0; i < length; ++i) {
        const std::int64_t p = oldStart + i;
        if (fieldLeft == 0 && fields.at(p, width, correction)) {
            fieldLeft = width;
            fieldCarry = 0;
        }
        int value = result[newStart + i];
        if (fieldLeft > 0) {
            const int sum = value +
                            static_cast<int>((correction >> (8 * (width - fieldLeft))) & 0xff) +
                            fieldCarry;
            value = sum & 0xff;
            fieldCarry = sum >> 8;
            --fieldLeft;
        }
        const auto digit = static_cast<signed char>(value - base[p] - carry);
        carry = (base[p] + digit + carry) >> 8;
        out.append(static_cast<char>(digit));
    }
}

// What a stretch's digits cost, about: each run of them and each digit.
qsizetype costOf(QByteArrayView digits) {
    qsizetype cost = 0;
    char previous = 0;
    for (const char digit : digits) {
        cost += (digit != 0) + (digit != 0 && previous == 0);
        previous = digit;
    }
    return cost;
}

// The origin of pointers: of 0 and every 64 KiB boundary below one of the
// base's 8-byte words, the one that puts the most words within the base
// (an image's load address, or 0 where addresses are file offsets).
std::uint64_t pointerOrigin(QByteArrayView base) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(base.data());
    const auto size = static_cast<std::uint64_t>(base.size());
    std::vector<std::uint64_t> words;
    for (qsizetype p = 0; p + 8 <= base.size(); p += 8) {
        if (const std::uint64_t word = littleEndian(bytes + p, 8); word < (std::uint64_t{1} << 48))
            words.push_back(word);
    }
    std::sort(words.begin(), words.end());
    const auto within = [&words, size](std::uint64_t origin) {
        return std::lower_bound(words.begin(), words.end(), origin + size) -
               std::lower_bound(words.begin(), words.end(), origin);
    };
    std::uint64_t best = 0;
    auto bestCount = within(0);
    std::uint64_t last = 0;
    for (const std::uint64_t word : words) {
        const std::uint64_t origin = word & ~std::uint64_t{0xffff};
        if (origin == last)
            continue;
        last = origin;
        if (const auto count = within(origin); count > bestCount) {
            best = origin;
            bestCount = count;
        }
    }
    return best;
}

// prefix: what the frame may refer back into besides itself (zstd's "patch
// from"), none when empty.
QByteArray compressed(QByteArrayView data, int level, QByteArrayView prefix = {}) {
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
    if (!prefix.isEmpty())
        ZSTD_CCtx_refPrefix(context.get(), prefix.data(), static_cast<std::size_t>(prefix.size()));
    QByteArray out(static_cast<qsizetype>(ZSTD_compressBound(size)), Qt::Uninitialized);
    const std::size_t written =
        ZSTD_compress2(context.get(), out.data(), static_cast<std::size_t>(out.size()),
                       data.data(), size);
    if (ZSTD_isError(written))
        throw Error(QStringLiteral("zstd 压缩失败：%1").arg(QString::fromUtf8(ZSTD_getErrorName(written))));
    out.truncate(static_cast<qsizetype>(written));
    return out;
}

// The difference stream as its runs: the lengths of the runs of zeros, the
// lengths of the runs of other digits between them, and those digits.
struct Runs {
    QByteArray zeros;
    QByteArray runs;
    QByteArray digits;
};

Runs runsOf(const QByteArray& difference) {
    Runs runs;
    const qsizetype size = difference.size();
    qsizetype at = 0;
    for (;;) {
        qsizetype digit = at;
        while (digit < size && difference[digit] == 0)
            ++digit;
        putVarint(runs.zeros, static_cast<std::uint64_t>(digit - at));
        if (digit == size)
            return runs;
        qsizetype end = digit;
        while (end < size && difference[end] != 0)
            ++end;
        putVarint(runs.runs, static_cast<std::uint64_t>(end - digit));
        runs.digits.append(difference.sliced(digit, end - digit));
        at = end;
    }
}

}  // namespace

QByteArray make(QByteArrayView base, QByteArrayView result, int level) {
    const std::vector<Step> steps = alignedSteps(base, result);

    ShiftMap map(static_cast<std::uint64_t>(base.size()));
    {
        std::int64_t oldPos = 0;
        std::int64_t newPos = 0;
        for (const Step& step : steps) {
            map.cover(static_cast<std::uint64_t>(oldPos), static_cast<std::uint64_t>(step.add),
                      newPos - oldPos);
            oldPos += step.add + step.seek;
            newPos += step.add + step.copy;
        }
    }

    // Two forms of the difference: plain, and with each stretch's fields
    // of the kind that leaves it the fewest digits; the smaller goes. Code
    // and tables of pointers gain a tenth or more; other data may lose a
    // little, where fields are seen in what has none.
    const std::uint64_t origin = pointerOrigin(base);
    QByteArray plainControl;
    QByteArray foretoldControl;
    QByteArray plain;
    QByteArray foretold;
    QByteArray extra;
    plain.reserve(result.size());
    foretold.reserve(result.size());
    const auto* old = reinterpret_cast<const unsigned char*>(base.data());
    const auto* now = reinterpret_cast<const unsigned char*>(result.data());
    bool anyFields = false;
    std::int64_t oldPos = 0;
    std::int64_t newPos = 0;
    QByteArray digits;
    for (const Step& step : steps) {
        const std::int64_t shift = newPos - oldPos;
        const auto fieldsOf = [&](Kind kind) {
            return Fields(old, base.size(), &map, kind, origin, oldPos, step.add, shift);
        };
        const qsizetype plainStart = plain.size();
        appendDifference(plain, old, now, oldPos, newPos, step.add, fieldsOf(Kind::Plain));
        const QByteArrayView plainDigits = QByteArrayView(plain).sliced(plainStart);
        Kind chosen = Kind::Plain;
        qsizetype chosenCost = costOf(plainDigits);
        QByteArray chosenDigits;
        for (const Kind kind : {Kind::Code, Kind::Pointers}) {
            if (chosenCost == 0)
                break;
            digits.clear();
            appendDifference(digits, old, now, oldPos, newPos, step.add, fieldsOf(kind));
            if (const qsizetype cost = costOf(digits); cost < chosenCost) {
                chosen = kind;
                chosenCost = cost;
                chosenDigits = digits;
            }
        }
        foretold.append(chosen == Kind::Plain ? plainDigits : QByteArrayView(chosenDigits));
        anyFields = anyFields || chosen != Kind::Plain;
        for (QByteArray* control : {&plainControl, &foretoldControl}) {
            putVarint(*control, static_cast<std::uint64_t>(step.add));
            putVarint(*control, static_cast<std::uint64_t>(step.copy));
            putVarint(*control, zigzag(step.seek));
            putVarint(*control, control == &plainControl ? 0 : static_cast<std::uint64_t>(chosen));
        }
        extra.append(result.sliced(newPos + step.add, step.copy));
        oldPos += step.add + step.seek;
        newPos += step.add + step.copy;
    }

    struct Compressed {
        QByteArray control, zeros, runs, digits;
        qsizetype size() const {
            return control.size() + zeros.size() + runs.size() + digits.size();
        }
    };
    const auto compressedRuns = [level](const QByteArray& control, const QByteArray& difference) {
        const Runs runs = runsOf(difference);
        return Compressed{compressed(control, 22), compressed(runs.zeros, level),
                          compressed(runs.runs, level), compressed(runs.digits, level)};
    };
    Compressed chosen = compressedRuns(plainControl, plain);
    std::uint8_t flags = 0;
    if (anyFields) {
        if (Compressed other = compressedRuns(foretoldControl, foretold);
            other.size() < chosen.size()) {
            chosen = std::move(other);
            flags |= kForetold;
        }
    }
    std::array<QByteArray, kStreams> streams;
    streams[kControl] = std::move(chosen.control);
    streams[kZeros] = std::move(chosen.zeros);
    streams[kRuns] = std::move(chosen.runs);
    streams[kDigits] = std::move(chosen.digits);
    // New bytes are often old ones moved further than an alignment reaches,
    // or with more changed: the extra stream refers back into the base.
    streams[kExtra] = compressed(extra, level, base);
    QByteArray patch;
    patch.append(kMagic, sizeof kMagic);
    putLe(patch, kVersion, 1);
    putLe(patch, flags, 1);
    putLe(patch, origin, 8);
    for (const QByteArray& stream : streams)
        putLe(patch, static_cast<std::uint64_t>(stream.size()), 8);
    for (const QByteArray& stream : streams)
        patch.append(stream);
    return patch;
}

}  // namespace norvex::delta::aligned
