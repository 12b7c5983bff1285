#include "platform/ZipHandles.h"

#include <utility>

namespace norvex {

ZipError::ZipError() noexcept {
    zip_error_init(&error_);
}

ZipError::ZipError(int zipCode) noexcept {
    zip_error_init_with_code(&error_, zipCode);
}

ZipError::~ZipError() {
    zip_error_fini(&error_);
}

ZipError::ZipError(ZipError&& other) noexcept : error_(other.error_) {
    // The moved-from error must not free the text buffer it no longer owns.
    zip_error_init(&other.error_);
}

ZipError& ZipError::operator=(ZipError&& other) noexcept {
    if (this != &other) {
        zip_error_fini(&error_);
        error_ = other.error_;
        zip_error_init(&other.error_);
    }
    return *this;
}

int ZipError::zipCode() const noexcept {
    return zip_error_code_zip(&error_);
}

int ZipError::systemCode() const noexcept {
    return zip_error_code_system(&error_);
}

QString ZipError::text() {
    return QString::fromLocal8Bit(zip_error_strerror(&error_));
}

ZipArchiveHandle::ZipArchiveHandle(ZipArchiveHandle&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)) {}

ZipArchiveHandle& ZipArchiveHandle::operator=(ZipArchiveHandle&& other) noexcept {
    if (this != &other) {
        reset();
        archive_ = std::exchange(other.archive_, nullptr);
    }
    return *this;
}

void ZipArchiveHandle::reset() noexcept {
    if (archive_ != nullptr) {
        zip_discard(std::exchange(archive_, nullptr));
    }
}

ZipFileHandle::ZipFileHandle(ZipFileHandle&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)) {}

ZipFileHandle& ZipFileHandle::operator=(ZipFileHandle&& other) noexcept {
    if (this != &other) {
        close();
        file_ = std::exchange(other.file_, nullptr);
    }
    return *this;
}

int ZipFileHandle::close() noexcept {
    if (file_ == nullptr) {
        return 0;
    }
    return zip_fclose(std::exchange(file_, nullptr));
}

}  // namespace norvex
