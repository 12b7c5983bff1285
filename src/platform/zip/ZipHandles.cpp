/*
 * Ties libzip's error object to a C++ lifetime, pairing each init with its fini, and lets a caller
 * close an entry early and see the result.
 */
#include "platform/zip/ZipHandles.h"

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

int ZipError::zipCode() const noexcept {
    return zip_error_code_zip(&error_);
}

int ZipError::systemCode() const noexcept {
    return zip_error_code_system(&error_);
}

QString ZipError::text() {
    return QString::fromLocal8Bit(zip_error_strerror(&error_));
}

// The handle is released before closing, so it is not closed twice; a repeated call finds null and
// returns 0.
int ZipFileHandle::close() noexcept {
    zip_file_t* file = file_.release();
    return file != nullptr ? zip_fclose(file) : 0;
}

}  // namespace norvex
