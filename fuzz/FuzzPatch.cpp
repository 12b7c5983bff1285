// Binary patches on any bytes: a patch is applied to its base or refused,
// never with a crash, a leak, or more bytes than the result's size; and a
// patch made for any base and result gives that result back.
//
// Input: one byte of how (bit 0: make a patch of the rest and apply it;
// bit 1: take the result's size from the frame's header when it has one;
// bits 2 to 4: the level to make with), the base's length (2 bytes,
// little-endian), the result's size (3 bytes, little-endian), the base, and
// the rest: the patch to apply, or the result to make one for.
#include "FuzzSupport.h"
#include "platform/delta/Patch.h"

#include <zstd.h>

#include <algorithm>

namespace {

using norvex::delta::Method;

constexpr std::size_t kHeader = 6;

// Counts what a patch gives, and keeps it when told to.
class Counted final : public norvex::delta::ResultSink {
public:
    Counted(std::uint64_t limit, bool keep) : limit_(limit), keep_(keep) {}
    void write(const char* data, std::size_t size) override {
        written += size;
        if (written > limit_) {
            norvex::fuzz::violated("a patch gives no more than the result's size");
        }
        if (keep_) {
            bytes.append(data, static_cast<qsizetype>(size));
        }
    }

    std::uint64_t written = 0;
    QByteArray bytes;

private:
    std::uint64_t limit_;
    bool keep_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kHeader) {
        return 0;
    }
    const std::uint8_t how = data[0];
    const std::size_t baseLength = std::min<std::size_t>(data[1] | (data[2] << 8), size - kHeader);
    std::uint64_t resultSize = data[3] | (data[4] << 8) | (static_cast<std::uint64_t>(data[5]) << 16);
    const QByteArray base(reinterpret_cast<const char*>(data) + kHeader, static_cast<qsizetype>(baseLength));
    const QByteArray rest(reinterpret_cast<const char*>(data) + kHeader + baseLength,
                          static_cast<qsizetype>(size - kHeader - baseLength));

    if ((how & 1) != 0) {
        const int level = 1 + ((how >> 2) & 7);
        norvex::delta::PatchBytes patch(norvex::delta::makePatch(Method::Zstd, base, rest, level));
        Counted out(static_cast<std::uint64_t>(rest.size()), true);
        try {
            norvex::delta::applyPatch(Method::Zstd, base, patch, static_cast<std::uint64_t>(rest.size()), out);
        } catch (const norvex::delta::PatchRefused&) {
            norvex::fuzz::violated("a patch made for a base applies to it");
        }
        if (out.bytes != rest) {
            norvex::fuzz::violated("a patch gives back the result it was made for");
        }
        return 0;
    }

    if ((how & 2) != 0) {
        const unsigned long long named = ZSTD_getFrameContentSize(rest.constData(), static_cast<std::size_t>(rest.size()));
        if (named != ZSTD_CONTENTSIZE_ERROR && named != ZSTD_CONTENTSIZE_UNKNOWN) {
            resultSize = named;
        }
    }
    // A frame may name any size and code it in a few bytes: beyond a few
    // MiB a run would only take longer, not go elsewhere.
    if (resultSize > (std::uint64_t{8} << 20)) {
        return 0;
    }
    norvex::delta::PatchBytes patch(rest);
    Counted out(resultSize, false);
    try {
        norvex::delta::applyPatch(Method::Zstd, base, patch, resultSize, out);
    } catch (const norvex::delta::PatchRefused&) {
        return 0;  // what a spoiled patch should get
    }
    if (out.written != resultSize) {
        norvex::fuzz::violated("a patch applied gives exactly the result's size");
    }
    return 0;
}
