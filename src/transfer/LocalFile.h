#pragma once

#include "platform/crypto/Crypto.h"
#include "platform/files/OutputFile.h"
#include "transfer/TransferResult.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace norvex {

// The local file of one transfer, written in place (files::OutputFile's
// InPlace mode). It is opened without truncation, so that a transfer that
// fails before its first byte leaves an existing file as it was; a finished
// transfer cuts the file where its data ends. Move-only; the destructor
// closes the file, leaving what was written for a later resume.
//
// With Hashing::Sha256 it also keeps the SHA-256 of what it holds, so that
// an archive's check needs no second read of it: bytes written in order
// from the first are hashed as they go by, and only what the file held
// before (the part a resumed download goes on from) is read, once.
class LocalFile {
public:
    enum class Hashing : std::uint8_t { None, Sha256 };

    // Opens path for writing at position 0, creating it empty when missing;
    // with Hashing::Sha256 for reading too. Throws Error naming the file and
    // the system's reason:
    // "Cannot create file "<path>". <reason>" or "Cannot open file "<path>". <reason>".
    explicit LocalFile(const QString& path, Hashing hashing = Hashing::None);
    LocalFile(LocalFile&& other) noexcept = default;
    LocalFile& operator=(LocalFile&& other) = delete;

    const QString& path() const { return path_; }
    bool isOpen() const { return out_.isOpen(); }

    // The file's current length.
    std::int64_t size() const;
    std::int64_t position() const { return out_.position(); }
    void seek(std::int64_t position) { out_.seek(position); }

    // Writes all of data at the current position and moves past it. Returns
    // false (with the reason kept for errorText()) when the system refuses.
    bool write(const char* data, std::size_t length);
    // Cuts the file at the current position. Returns false on failure.
    bool truncateHere();
    // Closes the file; returns false when the final close reported an error.
    bool close();

    // With Hashing::Sha256, while the file is open: the SHA-256 of all it
    // holds now, from its first byte to its length. What was not written in
    // order from the first byte (bytes held before a write further on, or
    // beyond the last write) is read from the file here or at that write;
    // a write or a cut before what has been hashed starts the hash afresh.
    // Nothing without hashing, or when those bytes cannot be read or memory
    // ran out (whoever needs the digest then reads the file itself, and says
    // why it cannot). Hashing never fails a write or a cut.
    std::optional<QByteArray> sha256();

    // The system's reason for the last failed write, truncate or close.
    QString errorText() const;

private:
    // Adds the file's bytes from hashed_ up to end, or to its length when
    // that comes first. Without hashing when they cannot be read.
    void hashUpTo(std::int64_t end);
    // What the hash covers ends before position: the bytes from there on
    // are no longer the ones hashed.
    void changedFrom(std::int64_t position);

    QString path_;
    files::OutputFile out_;
    std::error_code lastError_;
    // Of the bytes before hashed_.
    std::optional<crypto::Sha256> hash_;
    std::int64_t hashed_ = 0;
};

// Whether the local file of a transfer keeps a hash, as the request asks.
inline LocalFile::Hashing hashingFor(const TransferRequest& request) {
    return request.sha256 ? LocalFile::Hashing::Sha256 : LocalFile::Hashing::None;
}

}  // namespace norvex
