#pragma once

#include "platform/files/Files.h"

#include <QString>

#include <cstddef>
#include <cstdint>

namespace norvex {

// The local file of one transfer. It is opened without truncation, so that a
// transfer that fails before its first byte leaves an existing file as it
// was; a finished transfer cuts the file where its data ends. Move-only; the
// destructor closes the file.
class LocalFile {
public:
    // Opens path for writing at position 0, creating it empty when missing.
    // Throws Error naming the file and the system's reason:
    // "Cannot create file "<path>". <reason>" or "Cannot open file "<path>". <reason>".
    explicit LocalFile(const QString& path);
    LocalFile(LocalFile&& other) noexcept = default;
    LocalFile& operator=(LocalFile&& other) = delete;

    const QString& path() const { return path_; }
    bool isOpen() const { return static_cast<bool>(fd_); }

    // The file's current length.
    std::int64_t size() const;
    std::int64_t position() const { return position_; }
    void seek(std::int64_t position) { position_ = position; }

    // Writes all of data at the current position and moves past it. Returns
    // false (with the reason kept for errorText()) when the system refuses.
    bool write(const char* data, std::size_t length);
    // Cuts the file at the current position. Returns false on failure.
    bool truncateHere();
    // Closes the file; returns false when the final close reported an error.
    bool close();

    // The system's reason for the last failed write, truncate or close.
    QString errorText() const;

private:
    QString path_;
    files::Fd fd_;
    std::int64_t position_ = 0;
    std::error_code lastError_;
};

}  // namespace norvex
