/*
 * Moves one entry's bytes from libzip to the output file in blocks, checking length and CRC on the
 * way. The caller opens the entry with openFlags(), which decides whether stream() receives raw or
 * already inflated bytes; stream() then picks the plain copy or the ISA-L loop to match. Both
 * loops test a block against the declared size before writing it, and compare the total and the
 * CRC only at the end, so a refusal can come after data has been written to out.
 */
#include "platform/zip/EntryStreamer.h"

#include "platform/files/ReplacingFile.h"
#include "platform/zip/ZipFailures.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <QString>

namespace norvex {
namespace {

const QString kLonger = QStringLiteral("数据比压缩文件中记录的长度长，压缩文件已损坏");
const QString kShorter = QStringLiteral("数据比压缩文件中记录的长度短，压缩文件已损坏");

// The next block of an entry's bytes (compressed or not, as it was opened);
// 0 at its end.
std::size_t readSome(zip_file_t* file, unsigned char* buffer, std::size_t size) {
    const zip_int64_t read = zip_fread(file, buffer, size);
    if (read < 0) {
        refuse(describeZipError(zip_file_get_error(file)));
    }
    return static_cast<std::size_t>(read);
}

}  // namespace

struct EntryStreamer::IsalState {
    inflate_state state;
};

// The second buffer and the inflate state exist only for ISA-L, so inflateIsal must not run in the
// other mode. The buffers start uninitialised because each is filled before it is read.
EntryStreamer::EntryStreamer(Inflate inflate)
    : inflate_(inflate),
      in_(std::make_unique_for_overwrite<unsigned char[]>(kBufferSize)),
      out_(inflate == Inflate::Isal ? std::make_unique_for_overwrite<unsigned char[]>(kBufferSize)
                                    : nullptr),
      isal_(inflate == Inflate::Isal ? std::make_unique<IsalState>() : nullptr) {}

// Defined here because unique_ptr needs the complete IsalState to delete it, and the header only
// declares that type.
EntryStreamer::~EntryStreamer() = default;

zip_flags_t EntryStreamer::openFlags() const {
    // ISA-L takes the stored bytes as they are; libzip inflates and checks
    // the CRC itself otherwise.
    return inflate_ == Inflate::Isal ? ZIP_FL_COMPRESSED : 0;
}

void EntryStreamer::stream(zip_file_t* file, const EntryFacts& facts, ReplacingFile& out) {
    // For 10,000 deflated bytes the limit is 10,000 * 1032 + 1024 = 10,321,024. A larger declared
    // size is not an error at this point; it only skips the preallocation.
    const std::uint64_t possible = facts.method == ZIP_CM_STORE
                                       ? facts.compressedSize
                                       : facts.compressedSize * kMostDeflateRatio + 1024;
    if (facts.size >= kPreallocateFrom && facts.size <= possible) {
        out.preallocate(facts.size);
    }
    if (inflate_ == Inflate::Isal && facts.method == ZIP_CM_DEFLATE) {
        inflateIsal(file, facts, out);
    } else {
        // Stored bytes, or what libzip inflated (it checks that CRC itself).
        copy(file, facts, out, inflate_ == Inflate::Isal);
    }
}

void EntryStreamer::copy(zip_file_t* file, const EntryFacts& facts, ReplacingFile& out,
                         bool checkCrc) {
    std::uint32_t crc = 0;
    std::uint64_t written = 0;
    for (;;) {
        const std::size_t read = readSome(file, in_.get(), kBufferSize);
        if (read == 0) {
            break;
        }
        // written never exceeds facts.size, so the subtraction cannot wrap. With 10 bytes declared
        // and 8 written, a block of 3 is refused before it reaches the file.
        if (read > facts.size - written) {
            refuse(kLonger);
        }
        if (checkCrc) {
            crc = crc32_gzip_refl(crc, in_.get(), read);
        }
        out.write(reinterpret_cast<const char*>(in_.get()), read);
        written += read;
    }
    if (written != facts.size) {
        refuse(kShorter);
    }
    if (checkCrc && crc != facts.crc) {
        refuse(kZipBadCrc);
    }
}

void EntryStreamer::inflateIsal(zip_file_t* file, const EntryFacts& facts, ReplacingFile& out) {
    inflate_state& state = isal_->state;
    // The state object is reused from entry to entry and must be reset before each one.
    isal_inflate_init(&state);
    state.crc_flag = ISAL_DEFLATE;  // raw deflate, as ZIP stores it
    std::uint32_t crc = 0;
    std::uint64_t written = 0;
    bool inputEnded = false;
    for (;;) {
        // Refilled only once the inflater has used up the block, since reading earlier would
        // overwrite input it still needs.
        if (state.avail_in == 0 && !inputEnded) {
            const std::size_t read = readSome(file, in_.get(), kBufferSize);
            inputEnded = read == 0;
            state.next_in = in_.get();
            state.avail_in = static_cast<std::uint32_t>(read);
        }
        // The whole output buffer is offered again each round, as the previous round's bytes have
        // already been written.
        state.next_out = out_.get();
        state.avail_out = static_cast<std::uint32_t>(kBufferSize);
        const std::uint32_t availableBefore = state.avail_in;
        if (isal_inflate(&state) < 0) {
            refuse(kZipDataDamaged);
        }
        const std::size_t produced = kBufferSize - state.avail_out;
        if (produced == 0 && state.avail_in == availableBefore && availableBefore > 0 &&
            state.block_state != ISAL_BLOCK_FINISH) {
            refuse(kZipDataDamaged);  // no progress: never loop on a stream that goes nowhere
        }
        // Whatever the stream inflates to, no more than the declared size
        // reaches the disk.
        if (produced > facts.size - written) {
            refuse(kLonger);
        }
        if (produced > 0) {
            crc = crc32_gzip_refl(crc, out_.get(), produced);
            out.write(reinterpret_cast<const char*>(out_.get()), produced);
            written += produced;
        }
        // Tested after the write, so that output produced in the finishing round is not lost.
        if (state.block_state == ISAL_BLOCK_FINISH) {
            break;
        }
        // Output from this round may be what did not fit before, so the loop goes on while bytes
        // still come, even with no input left.
        if (inputEnded && state.avail_in == 0 && produced == 0) {
            refuse(kZipDataDamaged);  // the stream stops before its last block
        }
    }
    if (written != facts.size) {
        refuse(kShorter);
    }
    if (crc != facts.crc) {
        refuse(kZipBadCrc);
    }
}

}  // namespace norvex
