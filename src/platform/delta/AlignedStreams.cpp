// The readers of a "zstd-aligned" patch's streams (AlignedStreams.h), and
// its refusals.

#include "platform/delta/AlignedStreams.h"

#include <zstd_errors.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace norvex::delta::aligned {

// Turns a patch's compressed streams back into bytes, numbers and difference digits, a piece at a
// time. Compressed input goes from PatchData through a fixed buffer into zstd; NumberReader parses
// numbers out of what that yields, and DifferenceReader uses two such readers to place zeros
// between the digits. Calling finish() after the last read is what proves nothing is left over.
// Bad data ends in PatchRefused.
void refuse(const QString& reason) {
    throw PatchRefused(reason);
}

void refuseDamaged() {
    refuse(QStringLiteral("差分数据已损坏"));
}

StreamReader::StreamReader(PatchData& patch, std::uint64_t offset, std::uint64_t length,
                           QByteArrayView prefix)
    : patch_(patch), next_(offset), end_(offset + length),
      stream_(ZSTD_createDStream(), ZSTD_freeDStream),
      input_(ZSTD_DStreamInSize()) {
    if (!stream_)
        throw std::bad_alloc();
    check(ZSTD_DCtx_setParameter(stream_.get(), ZSTD_d_windowLogMax, kMaxWindowLog));
    // zstd keeps only a reference to the prefix, so its bytes must stay alive and unchanged while
    // the frame is decoded.
    if (!prefix.isEmpty())
        check(ZSTD_DCtx_refPrefix(stream_.get(), prefix.data(),
                                  static_cast<std::size_t>(prefix.size())));
}

std::size_t StreamReader::readSome(char* buffer, std::size_t size) {
    ZSTD_outBuffer output{buffer, size, 0};
    // A decoder call may take input, such as the frame header, and give no output yet; looping on
    // keeps 0 for the frame's end.
    while (output.pos == 0 && !ended_ && size > 0) {
        if (in_.pos == in_.size && next_ < end_)
            fill();
        // With no input left the decoder may still hold output of its own.
        const bool starved = in_.pos == in_.size;
        const std::size_t hint = check(ZSTD_decompressStream(stream_.get(), &output, &in_));
        if (hint == 0)
            ended_ = true;
        else if (output.pos == 0 && starved)
            refuseDamaged();  // the frame needs more than the stream holds
    }
    return output.pos;
}

void StreamReader::read(char* buffer, std::size_t size) {
    while (size > 0) {
        const std::size_t got = readSome(buffer, size);
        if (got == 0)
            refuseDamaged();
        buffer += got;
        size -= got;
    }
}

void StreamReader::finish() {
    char spare;
    // Asking for one spare byte drives the decoder through the frame's end, checksum included;
    // input still unused after that is trailing data.
    if (readSome(&spare, 1) != 0 || in_.pos != in_.size || next_ != end_)
        refuseDamaged();
}

void StreamReader::fill() {
    // Capped at the stream's end, so bytes of the stream that follows never reach this decoder.
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(input_.size(), end_ - next_));
    const std::size_t got = patch_.readAt(next_, input_.data(), want);
    if (got == 0 || got > want)
        refuseDamaged();
    next_ += got;
    in_ = {input_.data(), got, 0};
}

std::size_t StreamReader::check(std::size_t code) {
    if (!ZSTD_isError(code))
        return code;
    if (ZSTD_getErrorCode(code) == ZSTD_error_frameParameter_windowTooLarge)
        refuse(QStringLiteral("差分数据要求的解压窗口超过了允许的上限"));
    refuse(QStringLiteral("差分数据已损坏（%1）").arg(QString::fromUtf8(ZSTD_getErrorName(code))));
}

void NumberReader::finish() {
    // Bytes already decompressed into buffer_ are out of stream_'s sight, so they are checked
    // here.
    if (available())
        refuseDamaged();
    stream_.finish();
}

// For example, 0xac 0x02 gives 44 + (2 << 7) = 300.
std::uint64_t NumberReader::number() {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
        if (!available() && !refill())
            refuseDamaged();
        const auto byte = static_cast<unsigned char>(buffer_[position_++]);
        // The tenth byte has room for bit 63 alone.
        if (shift == 63 && byte > 1)
            refuseDamaged();  // more than 64 bits
        value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return value;
        if (shift == 63)
            refuseDamaged();
    }
}

bool NumberReader::refill() {
    filled_ = stream_.readSome(buffer_.data(), buffer_.size());
    position_ = 0;
    return filled_ > 0;
}

// State and left_ outlast the call, so a run may span reads: with zeros 3, 1, runs 2 and digits 5,
// 7, a read of 4 gives 0 0 0 5 and leaves one digit due.
void DifferenceReader::read(char* buffer, std::size_t size) {
    while (size > 0) {
        switch (state_) {
        case State::ZerosNext:
            left_ = zeros_.number();
            state_ = State::InZeros;
            break;
        case State::RunNext:
            left_ = runs_.number();
            state_ = State::InRun;
            break;
        case State::InZeros:
        case State::InRun: {
            if (left_ == 0) {
                state_ = state_ == State::InZeros ? State::RunNext : State::ZerosNext;
                break;
            }
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, left_));
            if (state_ == State::InZeros)
                std::memset(buffer, 0, piece);
            else
                digits_.read(buffer, piece);
            buffer += piece;
            size -= piece;
            left_ -= piece;
            break;
        }
        }
    }
}

void DifferenceReader::finish() {
    // read() stops once its buffer is full, so after a run used up exactly, or with nothing read,
    // the closing count of zeros is still unread.
    if (state_ == State::ZerosNext || (state_ == State::InRun && left_ == 0)) {
        left_ = zeros_.number();
        state_ = State::InZeros;
    }
    if (left_ != 0 || state_ == State::InRun)
        refuseDamaged();
    zeros_.finish();
    runs_.finish();
    digits_.finish();
}

}  // namespace norvex::delta::aligned
