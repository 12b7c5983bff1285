#pragma once

#include "platform/text/Errors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace norvex::delta {

// A binary patch turns one file (the base, the file the installation holds)
// into another (the result, the file a release brings). Two methods, each
// named in a delta archive's index by its text:
//
//   "zstd"          one zstd frame compressed with the base as its prefix
//                   (zstd's "patch from"): the result is decompressed with
//                   the base as the history it refers back into.
//   "zstd-aligned"  the base aligned to the result, bsdiff's way: a control
//                   stream of (add, copy, seek) steps, the bytes by which
//                   each aligned stretch differs from the base, and the
//                   bytes that are new, each stream a zstd frame of its own.
//                   Recompiled programs differ from their base in small
//                   shifts of addresses all over; these leave long aligned
//                   stretches whose differences are mostly zeros, where an
//                   exact-match coder finds only short pieces.
//
// Memory stays bounded on the customer's machine: the base is read through
// a memory map, and no method decodes with a window above kMaxWindowLog.
enum class Method : std::uint8_t { Zstd, ZstdAligned };

// The method named by text; nothing for a name this build does not know (a
// later release's method: the caller takes the full archive instead).
std::optional<Method> methodNamed(const QString& name);
QString nameOf(Method method);

// The largest window a patch may ask for, as a power of two (128 MiB). A
// patch made for a larger window is refused rather than decoded.
constexpr int kMaxWindowLog = 27;

// Where a patch's bytes are read from: the stored data of a delta archive's
// entry, or memory. Reads at any offset, so that the streams of a method
// that has several are read side by side.
class PatchData {
public:
    virtual ~PatchData() = default;
    virtual std::uint64_t size() const = 0;
    // Reads up to size bytes from offset into buffer; returns how many (0
    // only at or beyond the end). Throws norvex::Error when it cannot.
    virtual std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) = 0;
};

// A patch held in memory.
class PatchBytes final : public PatchData {
public:
    explicit PatchBytes(QByteArray bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t size() const override { return static_cast<std::uint64_t>(bytes_.size()); }
    std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) override;

private:
    QByteArray bytes_;
};

// Where a result's bytes go, in order.
class ResultSink {
public:
    virtual ~ResultSink() = default;
    // Takes the next size bytes. Throws norvex::Error when it cannot.
    virtual void write(const char* data, std::size_t size) = 0;
};

// Thrown when a patch cannot give its result: damaged, of a form this
// build does not read, asking for more than kMaxWindowLog, reaching outside
// its base, or giving other than resultSize bytes. The caller then takes
// the full archive; it is no failure of the run. The message says why, in
// Chinese, for the log.
class PatchRefused : public Error {
public:
    explicit PatchRefused(const QString& reason) : Error(reason) {}
};

// Writes the result of patch applied to base into out: exactly resultSize
// bytes, in pieces; never a byte beyond resultSize, also on the way to a
// refusal (what out took before one is the caller's to throw away). Throws
// PatchRefused as above, and also when patch cannot be read (its Error's
// text in the reason): the full archive may still be had. What out throws
// passes through, and so does an interruption (SilentAbort) from patch.
// Memory: a few buffers and the decoder's window (the result so far, up to
// 2^kMaxWindowLog bytes), never a copy of the base.
void applyPatch(Method method, QByteArrayView base, PatchData& patch, std::uint64_t resultSize,
                ResultSink& out);

// For the vendor's tool: the patch that turns base into result. level is
// zstd's compression level (1 to 22; 19 and above are slow and small).
// Throws norvex::Error when zstd fails (memory).
QByteArray makePatch(Method method, QByteArrayView base, QByteArrayView result, int level = 19);

}  // namespace norvex::delta
