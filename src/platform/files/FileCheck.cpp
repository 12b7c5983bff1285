#include "platform/files/FileCheck.h"

#include "platform/files/Files.h"
#include "platform/files/SystemCalls.h"

#include <isa-l/crc.h>

#include <cerrno>
#include <memory>

namespace norvex::files {

std::optional<std::uint32_t> crc32OfFile(const QString& path) noexcept {
    const Fd fd(openNoFollow(path, sys::kRead));
    if (!fd) {
        return std::nullopt;
    }
    constexpr std::size_t kChunk = 1 << 20;
    const std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kChunk]);
    if (!buffer) {
        return std::nullopt;
    }
    std::uint32_t crc = 0;
    for (;;) {
        const std::int64_t got = sys::read(fd.get(), buffer.get(), kChunk);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (got == 0) {
            return crc;
        }
        crc = crc32_gzip_refl(crc, buffer.get(), static_cast<std::uint64_t>(got));
    }
}

}  // namespace norvex::files
