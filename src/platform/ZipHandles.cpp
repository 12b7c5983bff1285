/*
 * Ties libzip handles to C++ scopes and puts libzip's failures into the user's words. The archive
 * and entry owners keep a pointer where null means nothing to release; moving and releasing both
 * swap null in, so a second release does nothing. The error owner holds its struct by value, so a
 * moved-from one is initialised afresh instead.
 */
#include "platform/ZipHandles.h"

#include "platform/SystemErrorText.h"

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
    // Without this test, a self-assignment would release the error and then blank it.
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

// Not const, because zip_error_strerror stores the string it builds inside the error. The QString
// is a copy and outlives it.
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
        // The old entry's result is dropped here; a caller who needs its CRC verdict must call
        // close() before assigning.
        close();
        file_ = std::exchange(other.file_, nullptr);
    }
    return *this;
}

int ZipFileHandle::close() noexcept {
    if (file_ == nullptr) {
        return 0;
    }
    // The pointer is cleared first, so the verdict comes once: after a failed close, another call
    // answers 0.
    return zip_fclose(std::exchange(file_, nullptr));
}

// libzip's failures in the words of our error box. The English text of
// libzip remains for the rare ones, so that nothing is reported as nothing.
QString describeZipError(zip_error_t* error) {
    // The same field holds a zlib code for zlib failures, which must not be read as an errno.
    // ZIP_ER_OPEN with EACCES thus gets the system's reason in brackets, while a system code of 0
    // adds nothing.
    const int sys = zip_error_system_type(error) == ZIP_ET_SYS ? zip_error_code_system(error) : 0;
    const QString reason = sys != 0 ? QStringLiteral("（%1）").arg(systemErrorText(sys)) : QString();
    switch (zip_error_code_zip(error)) {
    case ZIP_ER_NOENT: return QStringLiteral("文件不存在");
    case ZIP_ER_OPEN: return QStringLiteral("无法打开文件") + reason;
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_TELL: return QStringLiteral("读取文件失败") + reason;
    case ZIP_ER_NOZIP: return QStringLiteral("这不是 ZIP 压缩文件，或者文件不完整");
    case ZIP_ER_INCONS: return QStringLiteral("压缩文件已损坏（目录与文件数据不一致）");
    case ZIP_ER_EXISTS: return QStringLiteral("压缩文件已损坏（有重名的条目）");
    case ZIP_ER_MULTIDISK: return QStringLiteral("不支持分卷压缩文件");
    case ZIP_ER_CRC: return QStringLiteral("数据校验（CRC）错误，压缩文件已损坏");
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA: return QStringLiteral("压缩数据已损坏");
    case ZIP_ER_EOF: return QStringLiteral("压缩文件不完整");
    case ZIP_ER_MEMORY: return QStringLiteral("内存不足");
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD: return QStringLiteral("条目已加密，无法解压");
    default: return QString::fromLocal8Bit(zip_error_strerror(error));
    }
}


}  // namespace norvex
