#include "platform/delta/ZstdPatch.h"

#include "platform/delta/PatchTexts.h"
#include "platform/text/Errors.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <memory>

namespace norvex::delta::zstd {

namespace {

// The patch is read in pieces of this size, and the result handed on in
// pieces of at most this size: large enough that a file's writes are few.
constexpr std::size_t kInputPiece = std::size_t{128} << 10;
constexpr std::size_t kOutputPiece = std::size_t{1} << 20;
// A frame's header at its longest: the magic number, the descriptor, the
// window, the dictionary's id and the content size.
constexpr std::size_t kLongestFrameHeader = 4 + 1 + 1 + 4 + 8;

// Where the result repeats its base, the piece lies about a base's length
// back. The ordinary match finders of the faster levels keep one position
// per hash in tables that later bytes soon overwrite: past a MiB or so of
// base they lose more and more of it (a patch of an 8 MiB base at level 3
// came out over a hundred times larger without the long-distance matcher).
constexpr std::uint64_t kLongDistanceFrom = std::uint64_t{1} << 20;

struct FreeDCtx {
    void operator()(ZSTD_DCtx* context) const noexcept { ZSTD_freeDCtx(context); }
};
struct FreeCCtx {
    void operator()(ZSTD_CCtx* context) const noexcept { ZSTD_freeCCtx(context); }
};

[[noreturn]] void refuse(const QString& reason) {
    throw PatchRefused(reason);
}

QString reasonFor(std::size_t code) {
    switch (ZSTD_getErrorCode(code)) {
    case ZSTD_error_frameParameter_windowTooLarge:
        return kPatchWindowTooLarge.arg((std::uint64_t{1} << kMaxWindowLog) >> 20);
    case ZSTD_error_checksum_wrong: return kPatchChecksumMismatch;
    case ZSTD_error_memory_allocation: return kPatchOutOfMemory;
    case ZSTD_error_prefix_unknown:
    case ZSTD_error_version_unsupported: return kPatchNotZstd;
    default: return kPatchDamagedBecause.arg(QString::fromLatin1(ZSTD_getErrorName(code)));
    }
}

// The patch's bytes in order, a piece at a time. A source that cannot read
// makes the patch unusable, not the run: the full archive may still come.
// An interruption is no fault of the patch and goes on as it is.
class PatchReader {
public:
    explicit PatchReader(PatchData& patch) : patch_(patch), size_(patch.size()) {}

    bool atEnd() const noexcept { return offset_ >= size_; }

    // Fills buffer with the next bytes, all of its capacity unless the patch
    // ends first; returns how many.
    std::size_t next(char* buffer, std::size_t capacity) {
        std::size_t held = 0;
        while (held < capacity && offset_ < size_) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(capacity - held, size_ - offset_));
            std::size_t got = 0;
            try {
                got = patch_.readAt(offset_, buffer + held, want);
            } catch (const PatchRefused&) {
                throw;
            } catch (const SilentAbort&) {
                throw;
            } catch (const Error& e) {
                refuse(kPatchUnreadable.arg(e.message()));
            }
            if (got == 0) {
                refuse(kPatchIncomplete);  // the source ended before its own size
            }
            held += got;
            offset_ += got;
        }
        return held;
    }

private:
    PatchData& patch_;
    const std::uint64_t size_;
    std::uint64_t offset_ = 0;
};

// Checks what the frame's header says before anything is decoded: that the
// patch is one zstd frame (no skippable frame, no frame of an older zstd),
// and the result's size, when it is written there.
void checkHeader(const char* bytes, std::size_t held, std::uint64_t resultSize) {
    unsigned char magic[4];
    const std::uint32_t expected = ZSTD_MAGICNUMBER;
    for (int i = 0; i < 4; ++i) {
        magic[i] = static_cast<unsigned char>(expected >> (8 * i));  // little-endian in the frame
    }
    if (std::memcmp(bytes, magic, std::min<std::size_t>(held, 4)) != 0) {
        refuse(kPatchNotZstd);
    }
    const unsigned long long contentSize = ZSTD_getFrameContentSize(bytes, held);
    if (contentSize == ZSTD_CONTENTSIZE_ERROR) {
        refuse(held < kLongestFrameHeader ? kPatchIncomplete : kPatchDamaged);
    }
    if (contentSize != ZSTD_CONTENTSIZE_UNKNOWN && contentSize != resultSize) {
        refuse(kPatchWrongResultSize.arg(contentSize).arg(resultSize));
    }
}

void check(std::size_t result) {
    if (ZSTD_isError(result)) {
        throw Error(QStringLiteral("无法制作差分数据：%1").arg(QString::fromLatin1(ZSTD_getErrorName(result))));
    }
}

}  // namespace

int windowLogFor(std::uint64_t baseSize, std::uint64_t resultSize) noexcept {
    const std::uint64_t span = baseSize + resultSize;  // files of a few GiB at most
    const int log = static_cast<int>(std::bit_width(span));  // 2^log > span
    return std::clamp(log, ZSTD_cParam_getBounds(ZSTD_c_windowLog).lowerBound, kMaxWindowLog);
}

void apply(QByteArrayView base, PatchData& patch, std::uint64_t resultSize, ResultSink& out) {
    PatchReader reader(patch);
    const auto input = std::make_unique<char[]>(kInputPiece);
    ZSTD_inBuffer in{input.get(), reader.next(input.get(), kInputPiece), 0};
    checkHeader(input.get(), in.size, resultSize);

    const std::unique_ptr<ZSTD_DCtx, FreeDCtx> context(ZSTD_createDCtx());
    if (!context) {
        refuse(kPatchOutOfMemory);
    }
    if (const std::size_t err = ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, kMaxWindowLog);
        ZSTD_isError(err)) {
        refuse(reasonFor(err));
    }
    if (const std::size_t err =
            ZSTD_DCtx_refPrefix(context.get(), base.data(), static_cast<std::size_t>(base.size()));
        ZSTD_isError(err)) {
        refuse(reasonFor(err));
    }

    // One byte of room beyond what the result may still take, so that a
    // frame that gives more shows it at once, before a byte too many has
    // gone to out.
    const auto roomFor = [resultSize](std::uint64_t written) {
        const std::uint64_t left = resultSize - written;
        return left >= kOutputPiece ? kOutputPiece : static_cast<std::size_t>(left) + 1;
    };
    const std::size_t outputSize = roomFor(0);
    const auto output = std::make_unique<char[]>(outputSize);
    std::uint64_t written = 0;
    for (;;) {
        if (in.pos == in.size && !reader.atEnd()) {
            in = {input.get(), reader.next(input.get(), kInputPiece), 0};
        }
        ZSTD_outBuffer piece{output.get(), roomFor(written), 0};
        const std::size_t hint = ZSTD_decompressStream(context.get(), &piece, &in);
        if (ZSTD_isError(hint)) {
            refuse(reasonFor(hint));
        }
        if (piece.pos > resultSize - written) {
            refuse(kPatchResultTooLong.arg(resultSize));
        }
        if (piece.pos > 0) {
            out.write(output.get(), piece.pos);
            written += piece.pos;
        }
        if (hint == 0) {
            break;  // the frame is complete, its checksum matched
        }
        // Room left over means the decoder gave all it had and waits for
        // more of the frame.
        if (piece.pos < piece.size && in.pos == in.size && reader.atEnd()) {
            refuse(kPatchIncomplete);
        }
    }
    if (in.pos < in.size || !reader.atEnd()) {
        refuse(kPatchTrailingBytes);
    }
    if (written != resultSize) {
        refuse(kPatchResultTooShort.arg(written).arg(resultSize));
    }
}

QByteArray make(QByteArrayView base, QByteArrayView result, int level) {
    // zstd drops the part of a prefix that the input itself lies over, and
    // a result that shares the base's bytes (an unchanged file, held by two
    // implicitly shared copies) would be coded without its base at all.
    QByteArray copy;
    const std::less<const char*> before;
    if (!base.isEmpty() && !result.isEmpty() && before(result.data(), base.data() + base.size()) &&
        before(base.data(), result.data() + result.size())) {
        copy = result.toByteArray();  // a copy of its own
        result = copy;
    }
    const std::unique_ptr<ZSTD_CCtx, FreeCCtx> context(ZSTD_createCCtx());
    if (!context) {
        throw Error(QStringLiteral("无法制作差分数据：内存不足"));
    }
    const auto baseSize = static_cast<std::uint64_t>(base.size());
    const auto resultSize = static_cast<std::uint64_t>(result.size());
    ZSTD_CCtx* c = context.get();
    check(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level));
    check(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, windowLogFor(baseSize, resultSize)));
    if (baseSize >= kLongDistanceFrom) {
        check(ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1));
    }
    // The size lets apply refuse a patch for another result before it
    // decodes a byte, and the checksum one for another base after.
    check(ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1));
    check(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1));
    check(ZSTD_CCtx_setPledgedSrcSize(c, resultSize));
    check(ZSTD_CCtx_refPrefix(c, base.data(), static_cast<std::size_t>(base.size())));

    QByteArray patch(static_cast<qsizetype>(ZSTD_compressBound(static_cast<std::size_t>(result.size()))),
                     Qt::Uninitialized);
    const std::size_t size = ZSTD_compress2(c, patch.data(), static_cast<std::size_t>(patch.size()),
                                            result.data(), static_cast<std::size_t>(result.size()));
    check(size);
    patch.truncate(static_cast<qsizetype>(size));
    return patch;
}

}  // namespace norvex::delta::zstd
