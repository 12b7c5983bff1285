#pragma once

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace norvex {

class ReplacingFile;

// How an entry's deflated data is inflated.
enum class Inflate {
    Isal,  // ISA-L's isal_inflate over the compressed bytes, CRC-32 by ISA-L
    Zlib,  // libzip's own decompression (zlib) and CRC check
};

// What the central directory says of an entry's data.
struct EntryFacts {
    std::uint64_t size = 0;  // uncompressed, as declared
    std::uint32_t crc = 0;
    std::uint16_t method = ZIP_CM_STORE;
    std::uint64_t compressedSize = 0;
};

// Streams one entry's data at a time into its file, with buffers and inflate
// state of its own: one per extracting thread. It never writes more than the
// declared size, and refuses data that is shorter, longer, damaged or fails
// its CRC. Failures are norvex::Error with the reason alone (the caller names
// the archive and the entry).
class EntryStreamer {
public:
    // Each buffer (compressed in, inflated out) is this large.
    static constexpr std::size_t kBufferSize = 1024 * 1024;
    // Files at least this large are preallocated, when their declared size
    // is one their data can have at all: deflate makes at most 1032 bytes of
    // one, so a larger claim is not believed before the data proves it.
    static constexpr std::uint64_t kPreallocateFrom = 1024 * 1024;
    static constexpr std::uint64_t kMostDeflateRatio = 1032;

    explicit EntryStreamer(Inflate inflate);
    ~EntryStreamer();
    EntryStreamer(const EntryStreamer&) = delete;
    EntryStreamer& operator=(const EntryStreamer&) = delete;

    // How zip_fopen_index must open the entry for this streamer.
    zip_flags_t openFlags() const;

    // Reads the entry opened with openFlags() and writes its data to out.
    void stream(zip_file_t* file, const EntryFacts& facts, ReplacingFile& out);

private:
    void copy(zip_file_t* file, const EntryFacts& facts, ReplacingFile& out, bool checkCrc);
    void inflateIsal(zip_file_t* file, const EntryFacts& facts, ReplacingFile& out);

    Inflate inflate_;
    std::unique_ptr<unsigned char[]> in_;
    std::unique_ptr<unsigned char[]> out_;
    struct IsalState;
    std::unique_ptr<IsalState> isal_;
};

}  // namespace norvex
