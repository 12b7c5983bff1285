#include "platform/delta/Patch.h"

#include "platform/delta/PatchTexts.h"
#include "platform/delta/ZstdPatch.h"

#include <algorithm>
#include <cstring>

namespace norvex::delta {

namespace {

const QString kZstdName = QStringLiteral("zstd");
const QString kZstdAlignedName = QStringLiteral("zstd-aligned");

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
    return method == Method::Zstd ? kZstdName : kZstdAlignedName;
}

std::size_t PatchBytes::readAt(std::uint64_t offset, char* buffer, std::size_t size) {
    const auto held = static_cast<std::uint64_t>(bytes_.size());
    if (offset >= held) {
        return 0;
    }
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(size, held - offset));
    std::memcpy(buffer, bytes_.constData() + offset, count);
    return count;
}

void applyPatch(Method method, QByteArrayView base, PatchData& patch, std::uint64_t resultSize,
                ResultSink& out) {
    switch (method) {
    case Method::Zstd: zstd::apply(base, patch, resultSize, out); return;
    case Method::ZstdAligned: break;  // not in this build yet: the full archive serves
    }
    throw PatchRefused(kPatchUnknownMethod);
}

QByteArray makePatch(Method method, QByteArrayView base, QByteArrayView result, int level) {
    switch (method) {
    case Method::Zstd: return zstd::make(base, result, level);
    case Method::ZstdAligned: break;  // not in this build yet
    }
    throw PatchRefused(kPatchUnknownMethod);
}

}  // namespace norvex::delta
