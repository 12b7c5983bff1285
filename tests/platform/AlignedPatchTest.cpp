/*
 * Tests make, which builds a patch from a base and a result, and apply, which rebuilds the result
 * from the base and a patch. The round trips run one after the other on generated pairs and check
 * the bytes, the patch's size and how much is read or written at a time. The tests by hand leave
 * make out: steps and a difference are encoded into five streams, wrapped in uncompressed zstd
 * frames and laid out behind a header, so that exact bytes reach apply. The refusals damage a made
 * patch or encode a faulty one and expect PatchRefused. In each case apply reads through a
 * PatchData and writes to a CollectingSink defined here.
 */
#include "platform/delta/AlignedPatch.h"

#include "platform/delta/Patch.h"
#include "platform/text/Errors.h"

#include "support/ErrorMatchers.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QString>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace norvex::delta::aligned {
namespace {

using test::ContainsText;
using test::ErrorMessage;
using ::testing::AllOf;
using ::testing::Not;
using ::testing::Throws;

// Each patch that comes from make is made at this level, so the size limits of the round trips are
// checked for it alone.
constexpr int kLevel = 19;

// A patch in memory that remembers the largest read it was asked for.
class MemoryPatch final : public PatchData {
public:
    explicit MemoryPatch(QByteArray bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t size() const override { return static_cast<std::uint64_t>(bytes_.size()); }
    std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) override {
        // Counts what was asked for, not what was returned: a caller that requests the whole patch
        // at once shows up here even if the patch is small or the offset lies past its end.
        largestRead = std::max(largestRead, size);
        if (offset >= this->size())
            return 0;
        // A read that crosses the end is cut short, so 10 bytes asked for at offset 95 of 100 give
        // 5. The check above keeps the subtraction from wrapping around.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, this->size() - offset));
        std::memcpy(buffer, bytes_.constData() + offset, n);
        return n;
    }
    std::size_t largestRead = 0;

private:
    QByteArray bytes_;
};

// One whose reads fail after the first few, as a damaged archive's would.
class FailingPatch final : public PatchData {
public:
    FailingPatch(QByteArray bytes, int goodReads) : inner_(std::move(bytes)), goodReads_(goodReads) {}
    std::uint64_t size() const override { return inner_.size(); }
    std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) override {
        // The count drops with each call, so goodReads 0 fails the first read and 3 fails the
        // fourth. size() is not counted and does not fail.
        if (goodReads_-- <= 0)
            throw Error(QStringLiteral("读不出更新包"));
        return inner_.readAt(offset, buffer, size);
    }

private:
    MemoryPatch inner_;
    int goodReads_;
};

// Joins the pieces in the order they are written and remembers the largest, which is how a test
// can tell streaming from one big write.
class CollectingSink final : public ResultSink {
public:
    void write(const char* data, std::size_t size) override {
        bytes.append(data, static_cast<qsizetype>(size));
        largestPiece = std::max(largestPiece, size);
    }
    QByteArray bytes;
    std::size_t largestPiece = 0;
};

// For tests that expect success: whatever apply throws goes through to the test and fails it.
QByteArray applied(const QByteArray& base, const QByteArray& patch, std::uint64_t resultSize) {
    MemoryPatch data(patch);
    CollectingSink sink;
    apply(base, data, resultSize, sink);
    return sink.bytes;
}

// ---------------------------------------------------------------- inputs

QByteArray randomBytes(qsizetype size, quint32 seed) {
    // The generator is seeded by the caller, so a seed gives the same bytes on each run. Such
    // bytes do not compress, which is why the limits on patch sizes can sit just above the number
    // of new bytes.
    QRandomGenerator random(seed);
    QByteArray data(size, Qt::Uninitialized);
    for (char& c : data)
        c = static_cast<char>(random.bounded(256));
    return data;
}

// The base with some stretches overwritten, some bytes inserted and some
// taken out, as an edited file is.
QByteArray edited(const QByteArray& base, quint32 seed) {
    QRandomGenerator random(seed);
    QByteArray result;
    qsizetype at = 0;
    while (at < base.size()) {
        // Runs of 500 to 19999 unchanged bytes, the last one cut to what is left of the base. A
        // change is drawn after that last run too: an insertion then lands at the very end, while
        // the other two kinds find nothing to work on.
        const qsizetype keep = std::min<qsizetype>(base.size() - at, random.bounded(500, 20000));
        result.append(base.sliced(at, keep));
        at += keep;
        switch (random.bounded(3)) {
        case 0:  // overwritten
            // Both positions advance together, so an overwrite leaves the length as it was and the
            // bytes behind it keep their distance from the start, unlike after the other two
            // changes.
            for (qsizetype i = 0; i < 40 && at < base.size(); ++i, ++at)
                result.append(static_cast<char>(random.bounded(256)));
            break;
        case 1:  // inserted
            result.append(randomBytes(random.bounded(1, 600), random.generate()));
            break;
        default:  // taken out
            // Skips base bytes without adding to the result; the min keeps the position from
            // running past the base when fewer bytes are left than were drawn.
            at = std::min(base.size(), at + random.bounded(1, 600));
        }
    }
    return result;
}

// Machine code as far as a patch sees it: noise with 4-byte little-endian
// fields every 16 bytes, each the distance from its end to a target.
// Recompiled, some bytes come in between here and there, and every field
// whose distance spans them changes; the rest stays.
struct Program {
    QByteArray base;
    QByteArray result;
};

enum class Targets {
    Near,      // distances to a few KiB away, after no opcode in particular
    Anywhere,  // distances to anywhere in the file, after an x86 call (E8)
    Pointers,  // 8-byte addresses of anywhere, from a load address
};

// Above 32 bits, so a pointer needs more than its low four bytes, and no plain offset into the
// generated file can be mistaken for an address.
constexpr std::uint64_t kLoadAddress = 0x180000000;

// Chooses fields, targets and insertions first, then writes each field twice: into the base with
// the old positions and into the result with the moved ones. The two files thus differ in the
// inserted bytes and in the fields whose value depends on them, and in nothing else.
Program recompiled(qsizetype size, quint32 seed, Targets kind = Targets::Near) {
    QRandomGenerator random(seed);
    std::vector<qsizetype> fields;
    std::vector<qsizetype> targets;
    QByteArray base = randomBytes(size, random.generate());
    // Fields start at 8, 24, 40 and so on; the bound leaves eight bytes from there. A size of
    // 1500000 gives 93750 fields.
    for (qsizetype at = 8; at + 8 <= size; at += 16) {
        // Pointers go to the start of their 16 bytes, so they sit at multiples of 8.
        fields.push_back(kind == Targets::Pointers ? at - 8 : at);
        if (kind == Targets::Near) {
            // Near the ends of the file the target is clamped, so it is always a position within
            // the base.
            targets.push_back(std::clamp<qsizetype>(at + random.bounded(-4096, 4096), 0, size - 1));
        } else {
            targets.push_back(random.bounded(static_cast<quint32>(size)));
            if (kind == Targets::Anywhere)
                base[at - 1] = '\xe8';
        }
    }
    // Insertions (where, how many) in order; positions map old to new.
    std::vector<std::pair<qsizetype, qsizetype>> insertions;
    // Places and lengths are rounded to multiples of 16: an insertion never splits a field, and a
    // pointer at a multiple of 8 is still at one in the result. Places lie at least 3000 apart
    // before rounding, so they stay distinct and in rising order, which the slicing below needs.
    for (qsizetype at = random.bounded(3000, 9000); at < size; at += random.bounded(3000, 30000))
        insertions.push_back({at - at % 16, 16 * random.bounded(1, 8)});
    // Adds up the lengths inserted at or before the position. A byte right at an insertion's place
    // moves behind the inserted bytes, in keeping with how the result is put together: with 32
    // bytes inserted at 3200, position 3199 stays and 3200 becomes 3232.
    const auto moved = [&insertions](qsizetype position) {
        qsizetype shift = 0;
        for (const auto& [where, length] : insertions)
            if (where <= position)
                shift += length;
        return position + shift;
    };
    const auto putField = [](QByteArray& data, qsizetype at, std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i)
            data[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    };
    // A distance counts from the end of its 4-byte field: a field at 100 with target 254 holds
    // 150. A backward distance becomes a large unsigned number, and putField keeps its low four
    // bytes, which are its two's complement form. A pointer holds no trace of its own position, so
    // only its target's move changes it.
    const auto fieldValue = [kind](qsizetype field, qsizetype target) {
        return kind == Targets::Pointers ? kLoadAddress + static_cast<std::uint64_t>(target)
                                         : static_cast<std::uint64_t>(target - (field + 4));
    };
    const int width = kind == Targets::Pointers ? 8 : 4;
    // This must come before the result is cut from the base, so that the bytes between fields are
    // the same in both.
    for (std::size_t i = 0; i < fields.size(); ++i)
        putField(base, fields[i], fieldValue(fields[i], targets[i]), width);

    QByteArray result;
    qsizetype from = 0;
    // Copies the base up to each insertion, then adds fresh noise. from stays at the insertion's
    // place, since an insertion uses up no base bytes.
    for (const auto& [where, length] : insertions) {
        result.append(base.sliced(from, where - from));
        result.append(randomBytes(length, random.generate()));
        from = where;
    }
    result.append(base.sliced(from));
    // The copied fields still hold their old values. Both the field and its target are moved
    // before the value is worked out, so a distance with no insertion between its ends comes out
    // unchanged.
    for (std::size_t i = 0; i < fields.size(); ++i)
        putField(result, moved(fields[i]), fieldValue(moved(fields[i]), moved(targets[i])), width);
    return {base, result};
}

QByteArray repeated(const QByteArray& unit, qsizetype size) {
    QByteArray data;
    while (data.size() < size)
        data.append(unit);
    data.truncate(size);
    return data;
}

// ---------------------------------------------------------------- round trips

struct RoundTrip {
    // Also becomes the end of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // Called inside the test, so the megabytes of input are built when a case runs and not when
    // the table is set up.
    std::function<Program()> make;
    // The most the patch may take, in bytes; 0 for no bound.
    qsizetype atMost = 0;
};

// GoogleTest finds this by the parameter's type and prints the name in its messages; without it,
// it would dump the struct's raw bytes.
void PrintTo(const RoundTrip& trip, std::ostream* os) {
    *os << trip.name;
}

class AlignedPatchRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(AlignedPatchRoundTrip, GivesTheResultInPieces) {
    const Program program = GetParam().make();
    const QByteArray patch = make(program.base, program.result, kLevel);
    if (GetParam().atMost > 0) {
        EXPECT_LE(patch.size(), GetParam().atMost);
    }

    MemoryPatch data(patch);
    CollectingSink sink;
    apply(program.base, data, static_cast<std::uint64_t>(program.result.size()), sink);
    // Compared as a plain bool, so that a mismatch does not print two files of up to megabytes
    // into the log.
    EXPECT_TRUE(sink.bytes == program.result) << "the result differs";
    // Streamed: neither the result nor a stream is ever taken whole.
    EXPECT_LE(sink.largestPiece, 64u * 1024);
    // The limit is on single requests, not on their sum; the base is handed over whole and is not
    // covered by it.
    EXPECT_LE(data.largestRead, 256u * 1024);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, AlignedPatchRoundTrip,
    ::testing::Values(
        RoundTrip{"EqualToTheBase", [] {
                      // An equal pair has no new bytes, so nearly all of the 200 allowed are for
                      // the header, which alone takes 56, and the five frames.
                      const QByteArray base = randomBytes(300000, 1);
                      return Program{base, base};
                  }, 200},
        RoundTrip{"Edited", [] {
                      const QByteArray base = randomBytes(400000, 2);
                      return Program{base, edited(base, 3)};
                  }, 10000},
        // A shifted field differs from its base in its low byte or two;
        // the patch holds little more than those.
        RoundTrip{"Recompiled", [] { return recompiled(1500000, 4); }, 40000},
        // Calls all over: nearly every one changes, by what the alignment
        // foretells.
        RoundTrip{"RecompiledCalls", [] { return recompiled(1500000, 13, Targets::Anywhere); }, 40000},
        // A table of addresses, as a program's data holds.
        RoundTrip{"RecompiledPointers", [] { return recompiled(1500000, 16, Targets::Pointers); }, 40000},
        // Too changed to align, but made of the base: the extra bytes refer
        // back into it.
        RoundTrip{"ScatteredPiecesOfTheBase", [] {
                      // 500 pieces of 64 bytes make 32000 bytes, twice what the patch may take. In
                      // each piece every eighth byte is inverted, so at most seven bytes in a row
                      // match the base. Storing the pieces as they are would break the limit,
                      // because noise does not compress by itself.
                      const QByteArray base = randomBytes(200000, 14);
                      QRandomGenerator random(15);
                      QByteArray result;
                      for (int piece = 0; piece < 500; ++piece) {
                          QByteArray bytes = base.sliced(random.bounded(199000), 64);
                          for (qsizetype i = 7; i < bytes.size(); i += 8)
                              bytes[i] = static_cast<char>(~bytes[i]);
                          result.append(bytes);
                      }
                      return Program{base, result};
                  }, 16000},
        RoundTrip{"BlocksSwapped", [] {
                      // The base is cut at 60000 and 120000 and its three parts are put together
                      // in reverse order, so the steps have to jump backwards in the base. 300
                      // bytes leave no room to store any of the parts.
                      const QByteArray base = randomBytes(200000, 5);
                      return Program{base, base.sliced(120000) + base.sliced(60000, 60000) +
                                               base.first(60000)};
                  }, 300},
        RoundTrip{"Truncated", [] {
                      const QByteArray base = randomBytes(100000, 6);
                      return Program{base, base.first(70000)};
                  }, 200},
        RoundTrip{"Extended", [] {
                      const QByteArray base = randomBytes(100000, 7);
                      // The 5000 appended bytes are noise and have to be carried in full; 300
                      // remain for everything else.
                      return Program{base, base + randomBytes(5000, 8)};
                  }, 5300},
        // What cannot be aligned goes as it is, at little cost on top.
        RoundTrip{"EmptyBase", [] { return Program{QByteArray(), randomBytes(100000, 9)}; }, 100200},
        RoundTrip{"EmptyResult", [] { return Program{randomBytes(50000, 10), QByteArray()}; }, 200},
        RoundTrip{"BothEmpty", [] { return Program{QByteArray(), QByteArray()}; }, 200},
        RoundTrip{"Unrelated", [] { return Program{randomBytes(80000, 11), randomBytes(90000, 12)}; }, 90200},
        RoundTrip{"OneByteEach", [] { return Program{QByteArray("a"), QByteArray("b")}; }},
        RoundTrip{"Repetitive", [] {
                      // Almost any offset matches almost any other here, which makes the alignment
                      // ambiguous. The result is also longer than the base, and the x stands in
                      // the middle of it.
                      QByteArray result = repeated("abab", 100000);
                      result[50001] = 'x';
                      return Program{repeated("ab", 90000), result};
                  }, 400},
        RoundTrip{"ZerosToZeros", [] {
                      // The base is 50000 zeros shorter than the result, so the alignment cannot
                      // simply run on to the end, and the inserted word shifts what follows by
                      // eight.
                      QByteArray result(200000, '\0');
                      result.insert(1000, "inserted");
                      return Program{QByteArray(150000, '\0'), result};
                  }, 400}),
    [](const ::testing::TestParamInfo<RoundTrip>& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------- patches by hand

// A zstd frame that stores its content in raw blocks: no compression, and
// no checksum, so a test can say exactly what a stream holds.
QByteArray rawFrame(const QByteArray& content, int windowLog = 20) {
    QByteArray frame("\x28\xb5\x2f\xfd", 4);
    frame.append('\0');  // no content size, no checksum, a window descriptor
    // The upper five bits hold the window's log less 10, the lower three a fraction that stays 0
    // here: 20 gives 0x50, a window of 1 MiB. The parameter lets a test announce a window larger
    // than its content needs.
    frame.append(static_cast<char>((windowLog - 10) << 3));
    constexpr qsizetype kBlock = 128 * 1024;
    qsizetype at = 0;
    // Runs at least once, so empty content still gives a valid frame, with one last block of size
    // 0. That differs from a stream of no bytes, which is no frame at all.
    do {
        const qsizetype size = std::min(kBlock, content.size() - at);
        const bool last = at + size == content.size();
        // Three bytes, low byte first: bit 0 marks the last block, bits 1 and 2 are the type, 0
        // for raw, and the size follows. For the three bytes of abc that is 3 * 8 + 1 = 25,
        // written as 19 00 00 in hex. 128 KiB is the largest block that zstd allows.
        const auto header = static_cast<std::uint32_t>(size << 3) | (last ? 1u : 0u);
        for (int i = 0; i < 3; ++i)
            frame.append(static_cast<char>((header >> (8 * i)) & 0xff));
        frame.append(content.sliced(at, size));
        at += size;
    } while (at < content.size());
    return frame;
}

void putLe(QByteArray& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Seven bits a byte, lowest first, with the top bit set on all but the last. 300 becomes ac 02 in
// hex: 0x2c with the top bit set, then 300 >> 7 = 2. Zero takes one byte, and a 64-bit value at
// most ten.
void putVarint(QByteArray& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.append(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.append(static_cast<char>(value));
}

QByteArray numbers(std::initializer_list<std::uint64_t> values) {
    QByteArray out;
    for (const std::uint64_t value : values)
        putVarint(out, value);
    return out;
}

// A patch of the five streams, each stored as given.
QByteArray patchOfFrames(const std::array<QByteArray, 5>& frames, std::uint8_t flags = 0,
                         std::uint64_t origin = 0, std::uint8_t version = 1) {
    // The magic fills bytes 0 to 5, the version is byte 6, the flags byte 7, the origin bytes 8 to
    // 15 and the five lengths bytes 16 to 55; the streams start at 56. The helpers and refusals
    // below that change single bytes rely on these offsets.
    QByteArray patch("NVXALN");
    putLe(patch, version, 1);
    putLe(patch, flags, 1);
    putLe(patch, origin, 8);
    // Lengths are taken from the frames as given. A frame that was cut before it came here is
    // therefore described correctly by the header, and the damage lies in the stream alone.
    for (const QByteArray& frame : frames)
        putLe(patch, static_cast<std::uint64_t>(frame.size()), 8);
    for (const QByteArray& frame : frames)
        patch.append(frame);
    return patch;
}

// What the five streams hold; as they stand, a patch of no steps.
struct Streams {
    QByteArray control;
    // Even an empty difference has one run of zeros, of length 0, because the zeros stream holds
    // one number more than the runs stream.
    QByteArray zeros = numbers({0});
    QByteArray runs;
    QByteArray digits;
    QByteArray extra;
};

QByteArray patchOf(const Streams& streams, std::uint8_t flags = 0, std::uint64_t origin = 0) {
    return patchOfFrames({rawFrame(streams.control), rawFrame(streams.zeros), rawFrame(streams.runs),
                          rawFrame(streams.digits), rawFrame(streams.extra)},
                         flags, origin);
}

// A step adds the next add bytes of the base to the difference, then takes copy bytes from the
// extra stream, then moves the base position by seek, counted from the end of the bytes it added.
struct Step {
    std::uint64_t add;
    std::uint64_t copy;
    std::int64_t seek;
    std::uint64_t fields = 0;  // 1 code, 2 pointers
};

QByteArray controlOf(std::initializer_list<Step> steps) {
    QByteArray control;
    for (const Step& step : steps) {
        putVarint(control, step.add);
        putVarint(control, step.copy);
        // Folds the sign into the lowest bit, so that small seeks either way stay short: 6 becomes
        // 12 and -3 becomes 5. The cast comes before the shift, so negative values are shifted as
        // unsigned ones.
        putVarint(control, (static_cast<std::uint64_t>(step.seek) << 1) ^
                               (step.seek < 0 ? ~std::uint64_t{0} : 0));
        putVarint(control, step.fields);
    }
    return control;
}

// The streams of steps with a difference given whole: cut into its runs of
// zeros and of other digits.
Streams streamsOf(std::initializer_list<Step> steps, const QByteArray& difference,
                  const QByteArray& extra) {
    // zeros is emptied explicitly, since its default already holds a 0 that would stand in front
    // of the numbers written below.
    Streams streams{.control = controlOf(steps), .zeros = {}, .runs = {}, .digits = {}, .extra = extra};
    qsizetype at = 0;
    // Each round writes one run of zeros and, unless the difference ends there, one run of digits.
    // The bytes 00 00 01 02 give zeros 2 and 0, runs 2 and digits 01 02. A run of zeros closes the
    // list even if its length is 0; some refusals below drop it or add another.
    for (;;) {
        qsizetype digit = at;
        while (digit < difference.size() && difference[digit] == 0)
            ++digit;
        putVarint(streams.zeros, static_cast<std::uint64_t>(digit - at));
        if (digit == difference.size())
            return streams;
        qsizetype end = digit;
        while (end < difference.size() && difference[end] != 0)
            ++end;
        putVarint(streams.runs, static_cast<std::uint64_t>(end - digit));
        streams.digits.append(difference.sliced(digit, end - digit));
        at = end;
    }
}

// The patch is consistent only if the difference is as long as all adds together and extra as long
// as all copies together. Nothing checks this here, and several refusals break it on purpose.
QByteArray handPatch(std::initializer_list<Step> steps, const QByteArray& difference,
                     const QByteArray& extra, std::uint8_t flags = 0, std::uint64_t origin = 0) {
    return patchOf(streamsOf(steps, difference, extra), flags, origin);
}

TEST(AlignedPatchByHand, CarriesFromByteToByteWithinAStretch) {
    // 0xff + 1 carries into the byte above; 0x00 - 1 borrows from it; the
    // carry past the stretch's end is dropped and the next stretch starts
    // without one.
    const QByteArray base("\xff\x10\x00\x20\xff", 5);
    const QByteArray difference("\x01\x00\xff\x00\x01", 5);
    // Digits count as signed, so ff is -1. First stretch: ff + 1 gives 00 and carries, and 10
    // becomes 11. Second: 00 - 1 gives ff and borrows, and 20 becomes 1f. Third: ff + 1 gives 00
    // with no byte left to take the carry.
    const QByteArray patch = handPatch({{2, 0, 0}, {2, 0, 0}, {1, 0, 0}}, difference, {});
    EXPECT_EQ(applied(base, patch, 5), QByteArray("\x00\x11\xff\x1f\x00", 5));
}

TEST(AlignedPatchByHand, SeeksBackAndToTheBaseEnd) {
    const QByteArray base("0123456789");
    // After 0123 the position is 4, and the seek of 6 takes it to 10, the very end of the base,
    // which is allowed. The second step adds nothing, writes xy and goes back 7 to 3, from where
    // the last step takes 345.
    const QByteArray patch =
        handPatch({{4, 0, 6}, {0, 2, -7}, {3, 0, 0}}, QByteArray(7, '\0'), "xy");
    EXPECT_EQ(applied(base, patch, 9), QByteArray("0123xy345"));
}

// A call in the first stretch (shift 0) to the second stretch, which the
// result has 16 bytes later: foretold, a zero difference gives the call its
// new distance; plain, the old one.
TEST(AlignedPatchByHand, ForetellsTheMoveOfACallsTarget) {
    QByteArray base(300, '\x90');
    base[99] = '\xe8';
    base.replace(100, 4, QByteArray("\x96\x00\x00\x00", 4));  // to 104 + 150 = 254
    const QByteArray extra(16, 'x');
    const auto patchWith = [&](std::uint64_t fields) {
        // The header's flag 0x01 allows steps to name a kind of field. Only the first step does,
        // since the call lies in it; the second is needed to tell where its target ends up, as
        // base offset 200 lands at 216.
        return handPatch({{200, 16, 0, fields}, {100, 0, 0}}, QByteArray(300, '\0'), extra, 0x01);
    };
    const QByteArray moved = base.first(200) + extra + base.sliced(200);

    QByteArray foretold = moved;
    foretold.replace(100, 4, QByteArray("\xa6\x00\x00\x00", 4));  // to 104 + 166 = 270
    EXPECT_EQ(applied(base, patchWith(1), 316), foretold);
    EXPECT_EQ(applied(base, patchWith(0), 316), moved);
    // As pointers, the same bytes are no address within the base.
    EXPECT_EQ(applied(base, patchWith(2), 316), moved);
}

// Pointers (8-byte addresses less the origin, at multiples of 8) to both
// stretches, in the first: the one to the second stretch moves with it.
TEST(AlignedPatchByHand, ForetellsTheMoveOfAPointersTarget) {
    constexpr std::uint64_t kOrigin = 0x140000000;
    QByteArray base(300, '\0');
    const auto pointerAt = [](QByteArray& bytes, qsizetype at, std::uint64_t address) {
        for (int i = 0; i < 8; ++i)
            bytes[at + i] = static_cast<char>((address >> (8 * i)) & 0xff);
    };
    pointerAt(base, 64, kOrigin + 250);  // into the second stretch
    pointerAt(base, 72, kOrigin + 10);   // into the first
    // Holds the same address as the pointer at 64, so only its position can be the reason why it
    // stays as it is.
    pointerAt(base, 83, kOrigin + 250);  // not at a multiple of 8
    const QByteArray extra(16, 'x');
    const QByteArray patch =
        handPatch({{200, 16, 0, 2}, {100, 0, 0}}, QByteArray(300, '\0'), extra, 0x01, kOrigin);

    QByteArray expected = base.first(200) + extra + base.sliced(200);
    // The one change to the plain bytes: base offset 250 lies in the second stretch and ends up at
    // 266. The pointer to offset 10 keeps its value, as the first stretch does not move.
    pointerAt(expected, 64, kOrigin + 266);
    EXPECT_EQ(applied(base, patch, 316), expected);
}

// ---------------------------------------------------------------- refusals

struct Scenario {
    QByteArray base;
    QByteArray patch;
    std::uint64_t resultSize;
};

// A made patch whose three streams all hold something.
Scenario madePatch() {
    // Fixed seeds, so that each call gives the same patch; cases that measure one patch and change
    // another depend on it.
    const QByteArray base = randomBytes(60000, 20);
    const QByteArray result = edited(base, 21);
    return {base, make(base, result, kLevel), static_cast<std::uint64_t>(result.size())};
}

std::uint64_t streamLength(const QByteArray& patch, int stream) {
    std::uint64_t value = 0;
    // Goes through unsigned char, because a plain char of 0x80 or more could be sign-extended and
    // set all the higher bits.
    for (int i = 0; i < 8; ++i)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(patch[16 + 8 * stream + i]))
                 << (8 * i);
    return value;
}

Scenario withFlippedByteIn(int stream) {
    Scenario made = madePatch();
    // The streams follow the 56 bytes of header without gaps, so a stream begins where the lengths
    // of those before it end.
    std::uint64_t start = 56;
    for (int i = 0; i < stream; ++i)
        start += streamLength(made.patch, i);
    // The middle of the stream, away from the frame's first bytes, so that the damage is not
    // simply a broken frame magic. One bit changes, and all lengths still agree with the patch.
    const auto at = static_cast<qsizetype>(start + streamLength(made.patch, stream) / 2);
    made.patch[at] = static_cast<char>(made.patch[at] ^ 0x10);
    return made;
}

// Changes the number in the header only; the streams keep their bytes.
void setStreamLength(Scenario& scenario, int stream, std::uint64_t length) {
    for (int i = 0; i < 8; ++i)
        scenario.patch[16 + 8 * stream + i] = static_cast<char>((length >> (8 * i)) & 0xff);
}

Scenario withStreamLength(int stream, std::uint64_t length) {
    Scenario made = madePatch();
    setStreamLength(made, stream, length);
    return made;
}

const QByteArray kTenBytes("0123456789");

struct Refusal {
    const char* name;
    std::function<Scenario()> make;
    const char* reason;
};

void PrintTo(const Refusal& refusal, std::ostream* os) {
    *os << refusal.name;
}

// Pieces of the messages that the refusals are expected to carry. Many kinds of damage share the
// first one, while a case with wording of its own spells it out in the table.
const char* const kDamaged = "差分数据已损坏";
const char* const kOutside = "原文件范围之外";
const char* const kWrongSize = "大小与预期不符";

class AlignedPatchRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(AlignedPatchRefusal, RefusesWithoutWritingPastTheResult) {
    const Scenario scenario = GetParam().make();
    MemoryPatch data(scenario.patch);
    CollectingSink sink;
    EXPECT_THAT([&] { apply(scenario.base, data, scenario.resultSize, sink); },
                Throws<PatchRefused>(ErrorMessage(ContainsText(GetParam().reason))));
    // The result is streamed, so part of it may have reached the sink before the fault is found.
    // The test accepts that, as long as it is no more than the size the caller announced.
    EXPECT_LE(static_cast<std::uint64_t>(sink.bytes.size()), scenario.resultSize);
}

INSTANTIATE_TEST_SUITE_P(
    Patches, AlignedPatchRefusal,
    ::testing::Values(
        // The header and the streams' lengths.
        Refusal{"Empty", [] { return Scenario{kTenBytes, {}, 10}; }, kDamaged},
        Refusal{"HeaderCut", [] {
                    // 31 bytes end within the second of the five lengths, one byte before its end.
                    Scenario made = madePatch();
                    made.patch.truncate(31);
                    return made;
                }, kDamaged},
        Refusal{"WrongMagic", [] {
                    Scenario made = madePatch();
                    made.patch[0] = 'X';
                    return made;
                }, "格式无法识别"},
        Refusal{"LaterVersion", [] {
                    Scenario made = madePatch();
                    made.patch[6] = 2;
                    return made;
                }, "版本 2"},
        Refusal{"UnknownFlag", [] {
                    Scenario made = madePatch();
                    made.patch[7] = static_cast<char>(made.patch[7] | 0x02);
                    return made;
                }, "不认识的选项"},
        Refusal{"FieldsOfNoKind", [] {
                    // The flag is set here, so it is the kind 3 itself that is refused; the next
                    // case has a valid kind but no flag.
                    return Scenario{kTenBytes, handPatch({{4, 0, 0, 3}}, QByteArray(4, '\0'), {}, 0x01), 4};
                }, kDamaged},
        Refusal{"FieldsWithoutTheFlag", [] {
                    return Scenario{kTenBytes, handPatch({{4, 0, 0, 1}}, QByteArray(4, '\0'), {}), 4};
                }, kDamaged},
        Refusal{"LastByteCut", [] {
                    Scenario made = madePatch();
                    made.patch.chop(1);
                    return made;
                }, kDamaged},
        Refusal{"ByteAfterTheStreams", [] {
                    Scenario made = madePatch();
                    made.patch.append('\0');
                    return made;
                }, kDamaged},
        Refusal{"LengthBeyondThePatch", [] {
                    Scenario made = madePatch();
                    // The first patch serves only to read the length; withStreamLength builds an
                    // equal one and changes that.
                    return withStreamLength(1, streamLength(made.patch, 1) + 1);
                }, kDamaged},
        // Lengths whose sum wraps around to the patch's size.
        Refusal{"LengthsOverflowing", [] {
                    Scenario made = madePatch();
                    // Twice 2^63 is 2^64, which is 0 in 64 bits, so the sum of the lengths still
                    // matches the patch's size. Only a check of the single lengths, or of each
                    // addition, finds this.
                    for (const int stream : {0, 1})
                        setStreamLength(made, stream,
                                        streamLength(made.patch, stream) + (std::uint64_t{1} << 63));
                    return made;
                }, kDamaged},
        Refusal{"StreamsTooShort", [] {
                    // The extra stream one byte short, and the length says so.
                    Scenario made = madePatch();
                    made.patch.chop(1);
                    return withStreamLength(4, streamLength(made.patch, 4) - 1);
                }, kDamaged},

        // Damaged streams.
        Refusal{"FlippedControlByte", [] { return withFlippedByteIn(0); }, kDamaged},
        Refusal{"FlippedZerosByte", [] { return withFlippedByteIn(1); }, kDamaged},
        Refusal{"FlippedRunsByte", [] { return withFlippedByteIn(2); }, kDamaged},
        Refusal{"FlippedDigitsByte", [] { return withFlippedByteIn(3); }, kDamaged},
        Refusal{"FlippedExtraByte", [] { return withFlippedByteIn(4); }, kDamaged},
        Refusal{"NotAFrame", [] {
                    // The other four streams are valid and no result is expected, so the text in
                    // place of the control frame is the only thing to object to.
                    return Scenario{kTenBytes,
                                    patchOfFrames({"no zstd frame", rawFrame(numbers({0})), rawFrame({}),
                                             rawFrame({}), rawFrame({})}),
                                    0};
                }, kDamaged},
        Refusal{"StreamOfNoBytes", [] {
                    return Scenario{kTenBytes,
                                    patchOfFrames({rawFrame({}), {}, rawFrame({}), rawFrame({}), rawFrame({})}), 0};
                }, kDamaged},
        Refusal{"FrameCutShort", [] {
                    // The block's header still promises six bytes where four are left, while the
                    // patch's own length for the stream is right.
                    QByteArray extra = rawFrame("abcdef");
                    extra.chop(2);
                    return Scenario{kTenBytes,
                                    patchOfFrames({rawFrame(controlOf({{0, 6, 0}})), rawFrame(numbers({0})),
                                             rawFrame({}), rawFrame({}), extra}),
                                    6};
                }, kDamaged},
        Refusal{"WindowAboveTheLimit", [] {
                    // The content is a single byte; it is the announced window that is refused,
                    // before any large memory would be needed for it.
                    return Scenario{kTenBytes,
                                    patchOfFrames({rawFrame(controlOf({{4, 0, 0}})),
                                             rawFrame(numbers({4}), kMaxWindowLog + 1), rawFrame({}),
                                             rawFrame({}), rawFrame({})}),
                                    4};
                }, "解压窗口"},

        // Steps that do not fit their streams.
        Refusal{"ControlEndsWithinAStep", [] {
                    // Drops the step's last number, its kind of fields, after three complete ones.
                    Streams streams = streamsOf({{2, 0, 0}}, QByteArray(2, '\0'), {});
                    streams.control.chop(1);
                    return Scenario{kTenBytes, patchOf(streams), 2};
                }, kDamaged},
        Refusal{"NumberOver64Bits", [] {
                    Streams streams;
                    // Eleven bytes, where a 64-bit value takes at most ten. Numbers that only just
                    // fit are valid, as the largest seek backwards below shows.
                    streams.control = QByteArray(10, '\xff') + '\x01' + controlOf({{0, 0, 0}});
                    return Scenario{kTenBytes, patchOf(streams), 0};
                }, kDamaged},
        Refusal{"DifferenceEndsEarly", [] {
                    return Scenario{kTenBytes, handPatch({{5, 0, 0}}, QByteArray(3, '\0'), {}), 5};
                }, kDamaged},
        Refusal{"DifferenceLeftOver", [] {
                    return Scenario{kTenBytes, handPatch({{3, 0, 0}}, QByteArray(5, '\0'), {}), 3};
                }, kDamaged},
        Refusal{"DigitsEndEarly", [] {
                    Streams streams = streamsOf({{4, 0, 0}}, "\x01\x02\x03\x04", {});
                    streams.digits.chop(1);
                    return Scenario{kTenBytes, patchOf(streams), 4};
                }, kDamaged},
        Refusal{"DigitsLeftOver", [] {
                    Streams streams = streamsOf({{4, 0, 0}}, "\x01\x02\x03\x04", {});
                    streams.digits.append('\x05');
                    return Scenario{kTenBytes, patchOf(streams), 4};
                }, kDamaged},
        Refusal{"RunsEndEarly", [] {
                    Streams streams = streamsOf({{4, 0, 0}}, QByteArray("\0\0\x01\x02", 4), {});
                    // The zeros stream still says 2 and 0, which calls for one run of digits
                    // between them.
                    streams.runs.clear();
                    return Scenario{kTenBytes, patchOf(streams), 4};
                }, kDamaged},
        Refusal{"NoLastRunOfZeros", [] {
                    Streams streams = streamsOf({{4, 0, 0}}, QByteArray("\0\0\x01\x02", 4), {});
                    // Without the closing 0 the four bytes of difference are all there, yet the
                    // list is not finished.
                    streams.zeros = numbers({2});
                    return Scenario{kTenBytes, patchOf(streams), 4};
                }, kDamaged},
        Refusal{"RunAfterTheLastZeros", [] {
                    Streams streams = streamsOf({{4, 0, 0}}, QByteArray("\0\0\x01\x02", 4), {});
                    // The three streams agree with one another but describe five bytes, two zeros
                    // and then runs of two and one digits, where the step takes four.
                    streams.zeros = numbers({2, 0, 0});
                    streams.runs = numbers({2, 1});
                    streams.digits += '\x03';
                    return Scenario{kTenBytes, patchOf(streams), 4};
                }, kDamaged},
        Refusal{"ExtraEndsEarly", [] {
                    return Scenario{kTenBytes, handPatch({{0, 5, 0}}, {}, "abc"), 5};
                }, kDamaged},
        Refusal{"ExtraLeftOver", [] {
                    return Scenario{kTenBytes, handPatch({{0, 3, 0}}, {}, "abcde"), 3};
                }, kDamaged},
        Refusal{"SecondFrameInAStream", [] {
                    // The first frame alone supplies the three bytes the step wants, so only a
                    // look past its end reveals the second.
                    return Scenario{kTenBytes,
                                    patchOfFrames({rawFrame(controlOf({{0, 3, 0}})), rawFrame(numbers({0})),
                                             rawFrame({}), rawFrame({}), rawFrame("abc") + rawFrame("de")}),
                                    3};
                }, kDamaged},

        // Steps that reach outside the base.
        Refusal{"SeekBeforeTheBase", [] {
                    // From position 2 back to -1.
                    return Scenario{kTenBytes, handPatch({{2, 0, -3}, {1, 0, 0}}, QByteArray(3, '\0'), {}), 3};
                }, kOutside},
        Refusal{"SeekPastTheBase", [] {
                    // Position 2 plus 9 is 11, one past the end of the base. The step that follows
                    // adds nothing, so the seek has to be refused without a read of the base.
                    return Scenario{kTenBytes, handPatch({{2, 0, 9}, {0, 1, 0}}, QByteArray(2, '\0'), "x"), 3};
                }, kOutside},
        Refusal{"SeekAsFarBackAsCanBe", [] {
                    // This value has no positive counterpart in 64 bits, so code that negates it
                    // to check it would overflow. It is encoded as all 64 bits set.
                    return Scenario{kTenBytes,
                                    handPatch({{0, 0, std::numeric_limits<std::int64_t>::min()}}, {}, {}), 0};
                }, kOutside},
        Refusal{"AddPastTheBase", [] {
                    // The first step leaves the position at 6, and five more bytes would reach 11
                    // of the base's 10.
                    return Scenario{kTenBytes, handPatch({{6, 0, 0}, {5, 0, 0}}, QByteArray(11, '\0'), {}), 11};
                }, kOutside},

        // Other than resultSize bytes.
        Refusal{"ResultSizeTooSmall", [] {
                    // The patch itself is sound in this case and the next; only the caller's
                    // number is off by one.
                    Scenario made = madePatch();
                    --made.resultSize;
                    return made;
                }, kWrongSize},
        Refusal{"ResultSizeTooLarge", [] {
                    Scenario made = madePatch();
                    ++made.resultSize;
                    return made;
                }, kWrongSize},
        Refusal{"ResultLongerByAStepOfExtra", [] {
                    // The steps give 2 + 3 = 5 bytes where 4 are expected, and the excess comes
                    // from extra, so bounds on the base do not catch it.
                    return Scenario{kTenBytes, handPatch({{2, 0, 0}, {0, 3, 0}}, QByteArray(2, '\0'), "abc"), 4};
                }, kWrongSize},
        Refusal{"NoStepsForAResult", [] {
                    return Scenario{kTenBytes, patchOf(Streams{}), 1};
                }, kWrongSize}),
    [](const ::testing::TestParamInfo<Refusal>& param) { return std::string(param.param.name); });

// A read that fails is the archive's failure, not the patch's: it comes
// through as it was thrown, and the caller tells it apart from a refusal.
TEST(AlignedPatchReading, PassesOnAFailedRead) {
    const Scenario made = madePatch();
    // The failure comes at the first, second or fourth read, so that both the start and later
    // stages of apply meet it.
    for (const int goodReads : {0, 1, 3}) {
        FailingPatch data(made.patch, goodReads);
        CollectingSink sink;
        // Throws<Error> also accepts classes derived from Error, so the dynamic cast is needed to
        // rule out a refusal.
        EXPECT_THAT([&] { apply(made.base, data, made.resultSize, sink); },
                    Throws<Error>(AllOf(ErrorMessage(ContainsText("读不出更新包")),
                                        Not(::testing::WhenDynamicCastTo<const PatchRefused&>(
                                            ::testing::_)))))
            << goodReads << " good reads";
    }
}

}  // namespace
}  // namespace norvex::delta::aligned
