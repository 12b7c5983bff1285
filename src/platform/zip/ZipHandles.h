#pragma once

#include <zip.h>

#include <QString>

#include <memory>

namespace norvex {

// Owners of libzip's three handle kinds. They only tie each handle's release
// to a scope; ZipReader decides what the handles are used for.

// A zip_error_t with its buffers released at the end of the scope. It stays
// where it was made: libzip keeps no pointer to it, and nothing needs to move
// it.
class ZipError {
public:
    ZipError() noexcept;
    explicit ZipError(int zipCode) noexcept;
    ~ZipError();

    ZipError(const ZipError&) = delete;
    ZipError& operator=(const ZipError&) = delete;

    zip_error_t* get() noexcept { return &error_; }

    int zipCode() const noexcept;
    // errno (or a zlib code) behind the failure, 0 when there is none.
    int systemCode() const noexcept;
    // libzip's own English description, with the system's reason appended.
    QString text();

private:
    zip_error_t error_;
};

// Releases an archive opened for reading. It is only ever read, so the
// release is zip_discard: there is nothing to write back that could fail.
struct ZipDiscard {
    void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};

// An archive opened by zip_open or zip_open_from_source.
using ZipArchiveHandle = std::unique_ptr<zip_t, ZipDiscard>;

// One entry opened by zip_fopen_index. libzip reports a bad CRC only when the
// data has been read to its end, and zip_fclose reports it once more, so
// close() hands back zip_fclose's result; the destructor closes silently for
// the paths that have already failed.
class ZipFileHandle {
public:
    ZipFileHandle() noexcept = default;
    explicit ZipFileHandle(zip_file_t* file) noexcept : file_(file) {}

    zip_file_t* get() const noexcept { return file_.get(); }
    explicit operator bool() const noexcept { return static_cast<bool>(file_); }

    // zip_fclose's result: 0, or the libzip error code of the entry.
    // Closing a handle that holds nothing answers 0.
    int close() noexcept;

private:
    struct Close {
        void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
    };
    std::unique_ptr<zip_file_t, Close> file_;
};

}  // namespace norvex
