#include "platform/delta/Patch.h"

#include "platform/delta/PatchTexts.h"
#include "platform/text/Errors.h"
#include "support/ErrorMatchers.h"
#include "support/TestSupport.h"

#include <QRandomGenerator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// For ZSTD_getFrameHeader, to check what the frames made here ask for.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace norvex::delta {
namespace {

using ::testing::Le;
using ::testing::Matcher;

// Bytes that look like a compiled program rather than noise: machine code
// drawn from a few hundred recurring instruction sequences, tables of
// addresses that climb, and runs of text. It compresses somewhat on its own,
// as programs do, so that a patch that ignored its base would show.
QByteArray programLike(qsizetype size, quint32 seed) {
    QRandomGenerator random(seed);
    std::vector<QByteArray> sequences;
    for (int i = 0; i < 300; ++i) {
        sequences.push_back(test::randomBytes(4 + random.bounded(12U), seed * 1000 + static_cast<quint32>(i)));
    }
    const QByteArray text = "Norvex cost tables; rate %1 per unit; region code; ";
    QByteArray bytes;
    bytes.reserve(size + 64);
    quint32 address = 0x401000;
    while (bytes.size() < size) {
        const quint32 kind = random.bounded(10U);
        if (kind < 7) {
            for (int i = 0; i < 16; ++i) {
                bytes += sequences[random.bounded(static_cast<quint32>(sequences.size()))];
                bytes += static_cast<char>(random.bounded(256U));  // an operand
            }
        } else if (kind < 9) {
            for (int i = 0; i < 16; ++i) {
                address += 4 + random.bounded(60U);
                bytes.append(reinterpret_cast<const char*>(&address), sizeof address);
            }
        } else {
            bytes += text;
            bytes += QByteArray::number(random.generate());
        }
    }
    bytes.truncate(size);
    return bytes;
}

// A later build of a program: a few stretches changed in place, a few
// pieces inserted and a few removed, spread over the file. newBytes counts
// the bytes no patch can take from the base.
struct Edited {
    QByteArray bytes;
    qsizetype newBytes = 0;
};

Edited edited(const QByteArray& base, quint32 seed) {
    Edited result{base};
    const qsizetype n = base.size();
    quint32 piece = seed * 100;
    // At thousandths of the base, from the end backwards, so that each
    // position is still the base's.
    const auto change = [&](qsizetype at, qsizetype length) {
        result.bytes.replace(n * at / 1000, length, test::randomBytes(length, ++piece));
        result.newBytes += length;
    };
    const auto insert = [&](qsizetype at, qsizetype length) {
        result.bytes.insert(n * at / 1000, test::randomBytes(length, ++piece));
        result.newBytes += length;
    };
    const auto remove = [&](qsizetype at, qsizetype length) {
        result.bytes.remove(n * at / 1000, length);
    };
    change(930, 700);
    remove(810, 6000);
    insert(660, 3000);
    change(520, 64);
    remove(400, 250);
    insert(220, 12000);
    change(50, 1500);
    return result;
}

// Keeps what a patch gives, and how it was given.
class Collected final : public ResultSink {
public:
    void write(const char* data, std::size_t size) override {
        bytes.append(data, static_cast<qsizetype>(size));
        largestPiece = std::max(largestPiece, size);
        ++pieces;
    }

    QByteArray bytes;
    std::size_t largestPiece = 0;
    int pieces = 0;
};

QByteArray applied(QByteArrayView base, const QByteArray& patch, std::uint64_t resultSize) {
    PatchBytes data(patch);
    Collected out;
    applyPatch(Method::Zstd, base, data, resultSize, out);
    return out.bytes;
}

// A patch that comes in small pieces, as an archive's entry may: every
// read gives at most a few bytes.
class Trickle final : public PatchData {
public:
    Trickle(QByteArray bytes, std::size_t most) : bytes_(std::move(bytes)), most_(most) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) override {
        return bytes_.readAt(offset, buffer, std::min(size, most_));
    }

private:
    PatchBytes bytes_;
    std::size_t most_;
};

// A source that fails after the first bytes, or that ends before the size
// it claims.
class FailingSource final : public PatchData {
public:
    FailingSource(QByteArray bytes, std::function<void()> fail) : bytes_(std::move(bytes)), fail_(std::move(fail)) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) override {
        if (offset > 0) {
            fail_();
            return 0;
        }
        return bytes_.readAt(offset, buffer, std::min<std::size_t>(size, 64));
    }

private:
    PatchBytes bytes_;
    std::function<void()> fail_;
};

// A zstd frame made directly, with the options the updater's own patches
// never use: no size in its header, and any window. A frame with a prefix
// gets a window shrunk to fit the prefix, whatever it was told; without one
// it keeps what it was told.
QByteArray frame(QByteArrayView base, QByteArrayView result, int windowLog) {
    const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> c(ZSTD_createCCtx(), &ZSTD_freeCCtx);
    ZSTD_CCtx_setParameter(c.get(), ZSTD_c_compressionLevel, 1);
    ZSTD_CCtx_setParameter(c.get(), ZSTD_c_windowLog, windowLog);
    ZSTD_CCtx_setParameter(c.get(), ZSTD_c_contentSizeFlag, 0);
    ZSTD_CCtx_setParameter(c.get(), ZSTD_c_checksumFlag, 1);
    ZSTD_CCtx_refPrefix(c.get(), base.data(), static_cast<std::size_t>(base.size()));
    // Fed in two steps, so that zstd does not learn the size from a single
    // call and shrink the window to fit it.
    QByteArray out(static_cast<qsizetype>(ZSTD_compressBound(static_cast<std::size_t>(result.size())) + 64),
                   Qt::Uninitialized);
    ZSTD_outBuffer output{out.data(), static_cast<std::size_t>(out.size()), 0};
    const std::size_t half = static_cast<std::size_t>(result.size()) / 2;
    ZSTD_inBuffer first{result.data(), half, 0};
    ZSTD_inBuffer rest{result.data() + half, static_cast<std::size_t>(result.size()) - half, 0};
    EXPECT_FALSE(ZSTD_isError(ZSTD_compressStream2(c.get(), &output, &first, ZSTD_e_continue)));
    EXPECT_EQ(ZSTD_compressStream2(c.get(), &output, &rest, ZSTD_e_end), 0U);
    out.truncate(static_cast<qsizetype>(output.pos));
    return out;
}

// The window a frame asks the decoder for.
unsigned long long windowOf(const QByteArray& frame) {
    ZSTD_frameHeader header{};
    EXPECT_EQ(ZSTD_getFrameHeader(&header, frame.constData(), static_cast<std::size_t>(frame.size())), 0U);
    return header.windowSize;
}

TEST(PatchMethodTest, NamesRoundTripAndUnknownNamesAreNone) {
    for (const Method method : {Method::Zstd, Method::ZstdAligned}) {
        EXPECT_EQ(methodNamed(nameOf(method)), method);
    }
    EXPECT_EQ(nameOf(Method::Zstd), QStringLiteral("zstd"));
    EXPECT_EQ(nameOf(Method::ZstdAligned), QStringLiteral("zstd-aligned"));
    for (const char* name : {"", "ZSTD", "zstd ", "bsdiff", "zstd-aligned2"}) {
        EXPECT_EQ(methodNamed(QString::fromUtf8(name)), std::nullopt) << name;
    }
}

// Each method's patch is made by its own maker and read by its own reader:
// given as the other method's, it is refused rather than misread.
TEST(PatchMethodTest, EachMethodReadsTheFormItsMakerWrites) {
    const QByteArray base = programLike(80000, 3);
    const QByteArray result = edited(base, 3).bytes;
    const auto apply = [&](Method method, const QByteArray& patch) {
        PatchBytes data(patch);
        Collected out;
        applyPatch(method, base, data, static_cast<std::uint64_t>(result.size()), out);
        return out.bytes;
    };
    for (const auto& [method, other] : {std::pair{Method::Zstd, Method::ZstdAligned},
                                       std::pair{Method::ZstdAligned, Method::Zstd}}) {
        SCOPED_TRACE(nameOf(method).toStdString());
        const QByteArray patch = makePatch(method, base, result);
        EXPECT_EQ(apply(method, patch), result);
        EXPECT_THROW(apply(other, patch), PatchRefused);
    }
    EXPECT_TRUE(makePatch(Method::ZstdAligned, base, result).startsWith("NVXALN"));
}

TEST(PatchBytesTest, ReadsAtAnyOffsetAndNothingBeyondTheEnd) {
    PatchBytes bytes(QByteArray("0123456789"));
    char buffer[8] = {};
    EXPECT_EQ(bytes.size(), 10U);
    ASSERT_EQ(bytes.readAt(3, buffer, 4), 4U);
    EXPECT_EQ(QByteArrayView(buffer, 4), QByteArrayView("3456"));
    ASSERT_EQ(bytes.readAt(7, buffer, 8), 3U);
    EXPECT_EQ(QByteArrayView(buffer, 3), QByteArrayView("789"));
    EXPECT_EQ(bytes.readAt(10, buffer, 8), 0U);
    EXPECT_EQ(bytes.readAt(~std::uint64_t{0}, buffer, 8), 0U);
}

struct RoundTripRow {
    const char* label;
    std::function<QByteArray()> base;
    std::function<Edited(const QByteArray& base)> result;
    int level;
    // The patch may be this much larger than the bytes it must carry.
    qsizetype slack;
};

void PrintTo(const RoundTripRow& row, std::ostream* os) {
    *os << row.label;
}

class PatchRoundTripTest : public ::testing::TestWithParam<RoundTripRow> {};

// A patch gives back its result exactly, and it is about the size of what
// is new in the result: what the result repeats of its base, however far
// back, costs next to nothing.
TEST_P(PatchRoundTripTest, GivesTheResultForTheCostOfWhatIsNew) {
    const QByteArray base = GetParam().base();
    const Edited result = GetParam().result(base);

    const QByteArray patch = makePatch(Method::Zstd, base, result.bytes, GetParam().level);
    Collected out;
    PatchBytes data(patch);
    applyPatch(Method::Zstd, base, data, static_cast<std::uint64_t>(result.bytes.size()), out);

    EXPECT_EQ(out.bytes.size(), result.bytes.size());
    EXPECT_TRUE(out.bytes == result.bytes);  // not printed: megabytes
    EXPECT_LE(out.largestPiece, std::size_t{1} << 20);
    EXPECT_THAT(patch.size(), Le(result.newBytes + GetParam().slack))
        << "base " << base.size() << ", result " << result.bytes.size() << ", new " << result.newBytes;
    RecordProperty("base", static_cast<int>(base.size()));
    RecordProperty("result", static_cast<int>(result.bytes.size()));
    RecordProperty("new", static_cast<int>(result.newBytes));
    RecordProperty("patch", static_cast<int>(patch.size()));
}

// The very bytes of the base, shared, as two copies of an unchanged file
// are.
Edited unchanged(const QByteArray& base) {
    return {base, 0};
}

Edited nothing(const QByteArray&) {
    return {};
}

// All new: random bytes do not compress, so the patch carries them all.
Edited unrelated(const QByteArray&) {
    return {test::randomBytes(200 * 1024, 77), 200 * 1024};
}

INSTANTIATE_TEST_SUITE_P(
    Files, PatchRoundTripTest,
    ::testing::Values(
        RoundTripRow{"EditedProgram", [] { return programLike(3 << 20, 1); },
                     [](const QByteArray& base) { return edited(base, 1); }, 19, 4096},
        // The pieces the result repeats lie 24 MiB back, in a window of
        // 64 MiB; at a fast level only the long-distance matcher finds them.
        RoundTripRow{"LargeEditedProgram", [] { return programLike(24 << 20, 2); },
                     [](const QByteArray& base) { return edited(base, 2); }, 19, 16384},
        RoundTripRow{"LargeEditedProgramFast", [] { return programLike(24 << 20, 3); },
                     [](const QByteArray& base) { return edited(base, 3); }, 3, 65536},
        RoundTripRow{"UnchangedProgram", [] { return programLike(1 << 20, 4); }, unchanged, 19, 512},
        RoundTripRow{"NewFile", [] { return QByteArray(); },
                     [](const QByteArray&) {
                         const QByteArray program = programLike(256 * 1024, 5);
                         return Edited{program, program.size()};
                     },
                     19, 0},
        RoundTripRow{"EmptiedFile", [] { return programLike(64 * 1024, 6); }, nothing, 19, 64},
        RoundTripRow{"BothEmpty", [] { return QByteArray(); }, nothing, 19, 64},
        RoundTripRow{"NoLikenessToTheBase", [] { return programLike(1 << 20, 7); }, unrelated, 19, 1024}),
    [](const auto& row) { return std::string(row.param.label); });

// However the patch's source cuts it up, the same result comes out.
TEST(PatchTest, ReadsAPatchThatComesInSmallPieces) {
    const QByteArray base = programLike(256 * 1024, 8);
    const Edited result = edited(base, 8);
    const QByteArray patch = makePatch(Method::Zstd, base, result.bytes, 9);
    for (const std::size_t most : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        Trickle data(patch, most);
        Collected out;
        applyPatch(Method::Zstd, base, data, static_cast<std::uint64_t>(result.bytes.size()), out);
        EXPECT_TRUE(out.bytes == result.bytes) << "pieces of " << most;
    }
}

// The largest window a patch may ask for is decoded; the next one up is
// refused (PatchRefusalTest).
TEST(PatchTest, DecodesAWindowAtTheLimit) {
    const QByteArray result = programLike(64 * 1024, 9);
    const QByteArray patch = frame({}, result, kMaxWindowLog);
    ASSERT_EQ(windowOf(patch), 1ULL << kMaxWindowLog);
    EXPECT_TRUE(applied(programLike(64 * 1024, 10), patch, static_cast<std::uint64_t>(result.size())) == result);
}

// What the sink throws is a failure of the run, not of the patch: taking
// the full archive instead would only meet the same full disk.
TEST(PatchTest, WhatTheSinkThrowsPassesThrough) {
    class Full final : public ResultSink {
    public:
        void write(const char*, std::size_t) override { throw Error(QStringLiteral("磁盘空间不足")); }
    };
    const QByteArray base = programLike(64 * 1024, 10);
    const Edited result = edited(base, 10);
    PatchBytes data(makePatch(Method::Zstd, base, result.bytes, 3));
    Full out;
    try {
        applyPatch(Method::Zstd, base, data, static_cast<std::uint64_t>(result.bytes.size()), out);
        ADD_FAILURE() << "nothing thrown";
    } catch (const PatchRefused& e) {
        ADD_FAILURE() << "refused: " << e.what();
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), QStringLiteral("磁盘空间不足"));
    }
}

// An interruption while the patch is read stops the run; it is no reason
// to fetch the full archive.
TEST(PatchTest, AnInterruptionWhileReadingPassesThrough) {
    const QByteArray base = programLike(64 * 1024, 11);
    const Edited result = edited(base, 11);
    FailingSource data(makePatch(Method::Zstd, base, result.bytes, 3), [] { throw SilentAbort(); });
    Collected out;
    EXPECT_THROW(applyPatch(Method::Zstd, base, data, static_cast<std::uint64_t>(result.bytes.size()), out),
                 SilentAbort);
}

// A delta archive that cannot be read is no failure of the run: whatever
// the method, the patch is refused, and the full archive is fetched.
TEST(PatchTest, AnUnreadablePatchIsRefusedWhateverTheMethod) {
    const QByteArray base = programLike(64 * 1024, 12);
    const Edited result = edited(base, 12);
    for (const Method method : {Method::Zstd, Method::ZstdAligned}) {
        FailingSource data(makePatch(method, base, result.bytes, 3),
                           [] { throw Error(QStringLiteral("磁盘读写错误")); });
        Collected out;
        EXPECT_THAT([&] { applyPatch(method, base, data, static_cast<std::uint64_t>(result.bytes.size()), out); },
                    ::testing::Throws<PatchRefused>(test::ErrorMessage(
                        test::ContainsText(kPatchUnreadable.arg(QStringLiteral("磁盘读写错误"))))))
            << nameOf(method).toStdString();
    }
}

// One way to spoil a patch: what to apply, and the reason it must be
// refused with.
struct Spoiled {
    QByteArray base;
    std::unique_ptr<PatchData> patch;
    std::uint64_t resultSize;
};

struct RefusalRow {
    const char* label;
    std::function<Spoiled()> make;
    Matcher<const QString&> reason;
};

void PrintTo(const RefusalRow& row, std::ostream* os) {
    *os << row.label;
}

class PatchRefusalTest : public ::testing::TestWithParam<RefusalRow> {};

// A spoiled patch is refused with its reason, and never gives more than
// the result's size.
TEST_P(PatchRefusalTest, RefusesWithItsReason) {
    Spoiled spoiled = GetParam().make();
    Collected out;
    try {
        applyPatch(Method::Zstd, spoiled.base, *spoiled.patch, spoiled.resultSize, out);
        ADD_FAILURE() << "not refused";
    } catch (const PatchRefused& e) {
        EXPECT_THAT(e.message(), GetParam().reason);
    }
    EXPECT_LE(static_cast<std::uint64_t>(out.bytes.size()), spoiled.resultSize);
}

// The base and result every row spoils a patch of.
const QByteArray& sampleBase() {
    static const QByteArray base = programLike(512 * 1024, 12);
    return base;
}
const QByteArray& sampleResult() {
    static const QByteArray result = edited(sampleBase(), 12).bytes;
    return result;
}
const QByteArray& samplePatch() {
    static const QByteArray patch = makePatch(Method::Zstd, sampleBase(), sampleResult(), 9);
    return patch;
}
std::uint64_t sampleSize() {
    return static_cast<std::uint64_t>(sampleResult().size());
}

Spoiled withPatch(QByteArray patch, std::uint64_t resultSize = sampleSize()) {
    return {sampleBase(), std::make_unique<PatchBytes>(std::move(patch)), resultSize};
}

// The sample patch with one byte changed, at a place counted from its end
// when negative.
QByteArray flipped(qsizetype at) {
    QByteArray patch = samplePatch();
    patch[at < 0 ? patch.size() + at : at] ^= 0x55;
    return patch;
}

QByteArray skippableFrame() {
    QByteArray bytes("\x50\x2a\x4d\x18\x04\x00\x00\x00" "abcd", 12);
    return bytes;
}

const QString kTooLarge = kPatchWindowTooLarge.arg(128);

INSTANTIATE_TEST_SUITE_P(
    Spoiled, PatchRefusalTest,
    ::testing::Values(
        RefusalRow{"Empty", [] { return withPatch({}); }, kPatchIncomplete},
        RefusalRow{"CutInItsHeader", [] { return withPatch(samplePatch().left(3)); }, kPatchIncomplete},
        RefusalRow{"CutShort", [] { return withPatch(samplePatch().chopped(10)); }, kPatchIncomplete},
        RefusalRow{"CutBeforeItsChecksum", [] { return withPatch(samplePatch().chopped(4)); }, kPatchIncomplete},
        RefusalRow{"NotZstd", [] { return withPatch(test::randomBytes(4096, 13)); }, kPatchNotZstd},
        RefusalRow{"SkippableFrameOnly", [] { return withPatch(skippableFrame()); }, kPatchNotZstd},
        RefusalRow{"ByteFlippedInTheData", [] { return withPatch(flipped(samplePatch().size() / 2)); },
                   ::testing::AnyOf(test::StartsWithText(kPatchDamaged), kPatchChecksumMismatch)},
        RefusalRow{"ByteFlippedInTheChecksum", [] { return withPatch(flipped(-1)); }, kPatchChecksumMismatch},
        RefusalRow{"TrailingByte", [] { return withPatch(samplePatch() + 'x'); }, kPatchTrailingBytes},
        RefusalRow{"SecondFrame", [] { return withPatch(samplePatch() + samplePatch()); }, kPatchTrailingBytes},
        RefusalRow{"SkippableFrameAfter", [] { return withPatch(samplePatch() + skippableFrame()); },
                   kPatchTrailingBytes},
        RefusalRow{"ResultSizeOneLess", [] { return withPatch(samplePatch(), sampleSize() - 1); },
                   kPatchWrongResultSize.arg(sampleSize()).arg(sampleSize() - 1)},
        RefusalRow{"ResultSizeOneMore", [] { return withPatch(samplePatch(), sampleSize() + 1); },
                   kPatchWrongResultSize.arg(sampleSize()).arg(sampleSize() + 1)},
        // Without the size in its header, only the bytes that come out tell.
        RefusalRow{"UnsizedGivesMore",
                   [] { return withPatch(frame(sampleBase(), sampleResult(), 22), sampleSize() - 1); },
                   kPatchResultTooLong.arg(sampleSize() - 1)},
        RefusalRow{"UnsizedGivesNothingWhereOneByteIsDue",
                   [] { return withPatch(frame(sampleBase(), {}, 22), 1); }, kPatchResultTooShort.arg(0).arg(1)},
        RefusalRow{"UnsizedGivesLess",
                   [] { return withPatch(frame(sampleBase(), sampleResult(), 22), sampleSize() + 1000); },
                   kPatchResultTooShort.arg(sampleSize()).arg(sampleSize() + 1000)},
        RefusalRow{"WindowAboveTheLimit",
                   [] {
                       const QByteArray patch = frame({}, sampleResult(), kMaxWindowLog + 1);
                       EXPECT_EQ(windowOf(patch), 2ULL << kMaxWindowLog);
                       return withPatch(patch);
                   },
                   kTooLarge},
        RefusalRow{"MadeForAnotherBase",
                   [] {
                       QByteArray other = sampleBase();
                       for (qsizetype at = 1000; at < other.size(); at += 50000) {
                           other[at] = static_cast<char>(other[at] ^ 1);
                       }
                       return Spoiled{other, std::make_unique<PatchBytes>(samplePatch()), sampleSize()};
                   },
                   kPatchChecksumMismatch},
        // Its pieces reach back before the start of a shorter base.
        RefusalRow{"MadeForALongerBase",
                   [] {
                       return Spoiled{sampleBase().right(1000), std::make_unique<PatchBytes>(samplePatch()),
                                      sampleSize()};
                   },
                   ::testing::AnyOf(test::StartsWithText(kPatchDamaged), kPatchChecksumMismatch)},
        RefusalRow{"SourceFails",
                   [] {
                       return Spoiled{sampleBase(),
                                      std::make_unique<FailingSource>(
                                          samplePatch(), [] { throw Error(QStringLiteral("磁盘读写错误")); }),
                                      sampleSize()};
                   },
                   kPatchUnreadable.arg(QStringLiteral("磁盘读写错误"))},
        RefusalRow{"SourceEndsBeforeItsSize",
                   [] {
                       return Spoiled{sampleBase(), std::make_unique<FailingSource>(samplePatch(), [] {}),
                                      sampleSize()};
                   },
                   kPatchIncomplete}),
    [](const auto& row) { return std::string(row.param.label); });

}  // namespace
}  // namespace norvex::delta
