#pragma once

#include <QByteArrayView>
#include <QString>

#include <cstdint>

namespace norvex::files {

// A file's bytes mapped into memory, read only: the system pages them in as
// they are read and may drop them again, so a large file never weighs on
// the process's own memory. The file is opened without following a link at
// its final part. Move-only; the mapping goes with the object. On Windows a
// mapped file cannot be renamed over: let the mapping go first.
class MappedFile {
public:
    // Maps path. An empty file maps to no bytes. Throws norvex::Error
    // "无法读取 <path>：<reason>" when it cannot be opened or mapped.
    explicit MappedFile(const QString& path);
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    QByteArrayView bytes() const noexcept {
        return {static_cast<const char*>(address_), static_cast<qsizetype>(size_)};
    }
    std::uint64_t size() const noexcept { return size_; }

private:
    void release() noexcept;

    const void* address_ = nullptr;
    std::uint64_t size_ = 0;
    void* handle_ = nullptr;  // the mapping object, on Windows
};

}  // namespace norvex::files
