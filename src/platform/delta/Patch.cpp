/*
 * Routes patch work to the code of the chosen method and maps methods to their names in the index.
 * applyPatch wraps the caller's PatchData in ReadAsRefusal before handing it on, so a read error
 * reaches the caller as PatchRefused whichever method is decoding. makePatch goes straight to the
 * method, since both its inputs are already in memory.
 */
#include "platform/delta/Patch.h"

#include "platform/delta/AlignedPatch.h"
#include "platform/delta/PatchTexts.h"
#include "platform/delta/ZstdPatch.h"

#include <algorithm>
#include <cstring>

namespace norvex::delta {

namespace {

// Both directions of the mapping use these two texts, so methodNamed and nameOf cannot drift
// apart.
const QString kZstdName = QStringLiteral("zstd");
const QString kZstdAlignedName = QStringLiteral("zstd-aligned");

// A patch that cannot be read is refused, whatever the method, so that
// the caller takes the full archive: its reader's text goes into the
// reason. An interruption passes through as it is.
class ReadAsRefusal final : public PatchData {
public:
    explicit ReadAsRefusal(PatchData& patch) : patch_(patch) {}
    std::uint64_t size() const override { return patch_.size(); }
    std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) override {
        try {
            return patch_.readAt(offset, buffer, size);
        } catch (const PatchRefused&) {
            throw;
        } catch (const SilentAbort&) {
            throw;
        } catch (const Error& e) {
            throw PatchRefused(kPatchUnreadable.arg(e.message()));
        }
    }

private:
    // Not owned: the wrapped patch must outlive this object.
    PatchData& patch_;
};

}  // namespace

std::optional<Method> methodNamed(const QString& name) {
    if (name == kZstdName) {
        return Method::Zstd;
    }
    if (name == kZstdAlignedName) {
        return Method::ZstdAligned;
    }
    return std::nullopt;
}

QString nameOf(Method method) {
    // Anything but Zstd gets the aligned name, so a further method needs its own branch here.
    return method == Method::Zstd ? kZstdName : kZstdAlignedName;
}

std::size_t PatchBytes::readAt(std::uint64_t offset, char* buffer, std::size_t size) {
    const auto held = static_cast<std::uint64_t>(bytes_.size());
    // Tested first so that held - offset below cannot wrap around. With 10 bytes held, a read of 4
    // at offset 8 copies 2, and one at offset 10 returns 0.
    if (offset >= held) {
        return 0;
    }
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(size, held - offset));
    std::memcpy(buffer, bytes_.constData() + offset, count);
    return count;
}

void applyPatch(Method method, QByteArrayView base, PatchData& patch, std::uint64_t resultSize,
                ResultSink& out) {
    ReadAsRefusal data(patch);
    switch (method) {
    case Method::Zstd: zstd::apply(base, data, resultSize, out); return;
    case Method::ZstdAligned: aligned::apply(base, data, resultSize, out); return;
    }
    // Reached only by a value that is none of the enumerators, as both cases return.
    throw PatchRefused(kPatchUnknownMethod);
}

QByteArray makePatch(Method method, QByteArrayView base, QByteArrayView result, int level) {
    switch (method) {
    case Method::Zstd: return zstd::make(base, result, level);
    case Method::ZstdAligned: return aligned::make(base, result, level);
    }
    throw PatchRefused(kPatchUnknownMethod);
}

}  // namespace norvex::delta
