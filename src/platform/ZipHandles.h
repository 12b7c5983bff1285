#pragma once

#include <zip.h>

#include <QString>

namespace norvex {

// libzip's failures in the words of the user's error box; libzip's English
// text for the rare ones, so that nothing is reported as nothing.
QString describeZipError(zip_error_t* error);

// Owners of libzip's three handle kinds. They only tie each handle's release
// to a scope; ZipReader decides what the handles are used for.

// A zip_error_t with its buffers released at the end of the scope.
class ZipError {
public:
    ZipError() noexcept;
    explicit ZipError(int zipCode) noexcept;
    ~ZipError();

    ZipError(ZipError&& other) noexcept;
    ZipError& operator=(ZipError&& other) noexcept;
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

// An archive opened by zip_open. It is only ever read, so its release is
// zip_discard: there is nothing to write back that could fail.
class ZipArchiveHandle {
public:
    ZipArchiveHandle() noexcept = default;
    explicit ZipArchiveHandle(zip_t* archive) noexcept : archive_(archive) {}
    ~ZipArchiveHandle() { reset(); }

    ZipArchiveHandle(ZipArchiveHandle&& other) noexcept;
    ZipArchiveHandle& operator=(ZipArchiveHandle&& other) noexcept;
    ZipArchiveHandle(const ZipArchiveHandle&) = delete;
    ZipArchiveHandle& operator=(const ZipArchiveHandle&) = delete;

    zip_t* get() const noexcept { return archive_; }
    explicit operator bool() const noexcept { return archive_ != nullptr; }
    void reset() noexcept;

private:
    zip_t* archive_ = nullptr;
};

// One entry opened by zip_fopen_index. libzip reports a bad CRC only when the
// data has been read to its end, and zip_fclose reports it once more, so
// close() hands back zip_fclose's result; the destructor closes silently for
// the paths that have already failed.
class ZipFileHandle {
public:
    ZipFileHandle() noexcept = default;
    explicit ZipFileHandle(zip_file_t* file) noexcept : file_(file) {}
    ~ZipFileHandle() { close(); }

    ZipFileHandle(ZipFileHandle&& other) noexcept;
    ZipFileHandle& operator=(ZipFileHandle&& other) noexcept;
    ZipFileHandle(const ZipFileHandle&) = delete;
    ZipFileHandle& operator=(const ZipFileHandle&) = delete;

    zip_file_t* get() const noexcept { return file_; }
    explicit operator bool() const noexcept { return file_ != nullptr; }

    // zip_fclose's result: 0, or the libzip error code of the entry.
    // Closing a handle that holds nothing answers 0.
    int close() noexcept;

private:
    zip_file_t* file_ = nullptr;
};

}  // namespace norvex
