#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace norvex {

// Where an archive's entries lie, as its central directory and its local
// headers say. libzip reads the archive without its strict consistency check,
// which refuses what streaming writers make (data descriptors, local extra
// fields unlike the central ones); this is the part of that check we keep.
struct ZipLayoutEntry {
    QByteArray name;                     // the central directory's name bytes
    std::uint64_t headerOffset = 0;      // the local header
    std::uint64_t dataOffset = 0;        // the first byte of the stored data
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;              // uncompressed
    std::uint32_t crc = 0;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
};

// Reads the central directory (Zip64 included) of the archive open on fd,
// fileSize bytes long, and each entry's local header, and checks that:
// the central directory lies inside the file; each local header is where the
// directory says, with the same name, method and encryption flag; each
// entry's header and data lie inside the file before the central directory,
// and no two entries share a byte. Throws norvex::Error with the reason, in
// the words of the user's error box, at the first fault. Reads at most a
// local header's worth per entry, plus the directory.
std::vector<ZipLayoutEntry> readZipLayout(int fd, std::uint64_t fileSize);

}  // namespace norvex
