#pragma once

// The readers of a "zstd-aligned" patch's streams, for the applier: one
// stream's zstd frame decompressed a piece at a time (StreamReader), a
// stream of numbers (NumberReader), and the difference put together again
// from its three streams (DifferenceReader). Each refuses a patch that is
// damaged as soon as it shows.

#include "platform/delta/Patch.h"

#include <zstd.h>

#include <QByteArrayView>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace norvex::delta::aligned {

// Throw PatchRefused: for reason, or because the patch is damaged.
[[noreturn]] void refuse(const QString& reason);
[[noreturn]] void refuseDamaged();

// One stream of the patch: its zstd frame read from the patch a piece at a
// time and decompressed as asked for.
class StreamReader {
public:
    // The frame at [offset, offset + length) of patch; prefix: what it
    // refers back into besides itself (zstd's "patch from"), none when
    // empty.
    StreamReader(PatchData& patch, std::uint64_t offset, std::uint64_t length,
                 QByteArrayView prefix = {});

    // Up to size bytes; 0 only once the frame has ended.
    std::size_t readSome(char* buffer, std::size_t size);

    // Exactly size bytes.
    void read(char* buffer, std::size_t size);

    // That the frame ends here, with nothing after it.
    void finish();

private:
    void fill();
    static std::size_t check(std::size_t code);

    PatchData& patch_;
    std::uint64_t next_;
    const std::uint64_t end_;
    std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> stream_;
    std::vector<char> input_;
    ZSTD_inBuffer in_{nullptr, 0, 0};
    bool ended_ = false;
};

// A stream of numbers (LEB128).
class NumberReader {
public:
    explicit NumberReader(StreamReader& stream) : stream_(stream) {}

    // Whether another number follows.
    bool more() { return available() || refill(); }

    // That the stream ends here.
    void finish();

    std::uint64_t number();

private:
    bool available() const { return position_ < filled_; }
    bool refill();

    StreamReader& stream_;
    std::array<char, 4096> buffer_{};
    std::size_t filled_ = 0;
    std::size_t position_ = 0;
};

// The difference stream, put together again from its runs.
class DifferenceReader {
public:
    DifferenceReader(StreamReader& zeros, StreamReader& runs, StreamReader& digits)
        : zeros_(zeros), runs_(runs), digits_(digits) {}

    // Exactly size digits.
    void read(char* buffer, std::size_t size);

    // That all three streams end here: the last run of zeros given whole,
    // no run after it.
    void finish();

private:
    enum class State { ZerosNext, InZeros, RunNext, InRun };

    NumberReader zeros_;
    NumberReader runs_;
    StreamReader& digits_;
    State state_ = State::ZerosNext;
    std::uint64_t left_ = 0;
};

}  // namespace norvex::delta::aligned
