#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <system_error>

namespace norvex::files {

// The CRC-32 of a file's bytes (the one ZIP and gzip use), read without
// following a link at the final part; nothing when it cannot be read. What
// tells a file by its content where device and inode numbers do not hold:
// a file system that numbers its files anew at each mount, or after a
// power cut.
std::optional<std::uint32_t> crc32OfFile(const QString& path) noexcept;
// The same, with why it could not be read in err.
std::optional<std::uint32_t> crc32OfFile(const QString& path, std::error_code& err) noexcept;

}  // namespace norvex::files
