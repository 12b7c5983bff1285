/*
 * Computes the checksum in pieces of 1 MiB, so memory use does not grow with the file. The
 * overload without err passes a local one to the other and drops it.
 */
#include "platform/files/FileCheck.h"

#include "platform/files/Files.h"
#include "platform/files/SystemCalls.h"

#include <isa-l/crc.h>

#include <memory>

namespace norvex::files {

std::optional<std::uint32_t> crc32OfFile(const QString& path) noexcept {
    std::error_code err;
    return crc32OfFile(path, err);
}

std::optional<std::uint32_t> crc32OfFile(const QString& path, std::error_code& err) noexcept {
    const Fd fd(openNoFollow(path, sys::kRead, err));
    if (!fd) {
        return std::nullopt;
    }
    constexpr std::size_t kChunk = 1 << 20;
    const std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kChunk]);
    if (!buffer) {
        err = std::make_error_code(std::errc::not_enough_memory);
        return std::nullopt;
    }
    std::uint32_t crc = 0;
    for (;;) {
        std::size_t got = 0;
        // Each read overwrites err, so it is clear again when the checksum is returned, even after
        // an interrupted read.
        if ((err = sys::read(fd.get(), buffer.get(), kChunk, got))) {
            if (sys::is(err, std::errc::interrupted)) {
                continue;
            }
            return std::nullopt;
        }
        // Only a read of no bytes ends the file; a short read is just another piece. An empty file
        // therefore gives 0, not nothing.
        if (got == 0) {
            return crc;
        }
        crc = crc32_gzip_refl(crc, buffer.get(), got);
    }
}

}  // namespace norvex::files
