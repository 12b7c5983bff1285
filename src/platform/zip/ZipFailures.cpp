/*
 * Translates libzip's error codes into the user's language and builds the exceptions that carry
 * them. A low-level step passes a description to refuse(), which throws it bare; the openFailure,
 * entryFailure and extractFailure builders only return an Error, leaving the throw to their
 * caller.
 */
#include "platform/zip/ZipFailures.h"

#include "platform/files/PathRules.h"
#include "platform/files/SystemErrorText.h"
#include "platform/zip/ZipHandles.h"

namespace norvex {

QString withSystemReason(const QString& text, int err) {
    return err != 0 ? text + QStringLiteral("（%1）").arg(systemErrorText(err)) : text;
}

QString withSystemReason(const QString& text, const std::error_code& err) {
    return err ? text + QStringLiteral("（%1）").arg(systemErrorText(err)) : text;
}

QString describeZipError(zip_error_t* error) {
    // The second code is an errno only for errors of the system type; for others it may be zlib's
    // own number. Passing 0 then makes withSystemReason leave the text alone.
    const int sys = zip_error_system_type(error) == ZIP_ET_SYS ? zip_error_code_system(error) : 0;
    switch (zip_error_code_zip(error)) {
    case ZIP_ER_NOENT: return QStringLiteral("文件不存在");
    case ZIP_ER_OPEN: return withSystemReason(kZipCannotOpenFile, sys);
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_TELL: return withSystemReason(kZipReadFailed, sys);
    case ZIP_ER_NOZIP: return kZipNotAnArchive;
    case ZIP_ER_INCONS: return kZipInconsistent;
    case ZIP_ER_EXISTS: return QStringLiteral("压缩文件已损坏（有重名的条目）");
    case ZIP_ER_MULTIDISK: return kZipMultiDisk;
    case ZIP_ER_CRC: return kZipBadCrc;
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA: return kZipDataDamaged;
    case ZIP_ER_EOF: return QStringLiteral("压缩文件不完整");
    case ZIP_ER_MEMORY: return QStringLiteral("内存不足");
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD: return kZipEncrypted;
    default: return QString::fromLocal8Bit(zip_error_strerror(error));
    }
}

// For codes of the system type libzip takes the system error from the current errno, so call this
// before anything else can change it.
QString describeZipError(int zipCode) {
    ZipError error(zipCode);
    return describeZipError(error.get());
}

void refuse(const QString& reason) {
    throw Error(reason);
}

Error openFailure(const QString& archivePath, const QString& reason, const std::error_code& systemError) {
    // Both arguments go into one arg() call, which replaces them in a single pass: a "%2" in the
    // archive's path stays as it is. Chained calls would fill it with the reason.
    return Error(QStringLiteral("无法打开压缩文件 %1：%2").arg(shownPath(archivePath), reason), systemError);
}

Error entryFailure(const QString& archivePath, const QString& entryName, const QString& reason,
                   const std::error_code& systemError) {
    return Error(QStringLiteral("无法解压压缩文件 %1 中的 %2：%3").arg(shownPath(archivePath), entryName, reason),
                 systemError);
}

Error extractFailure(const QString& archivePath, const QString& reason) {
    return Error(QStringLiteral("无法解压压缩文件 %1：%2").arg(shownPath(archivePath), reason));
}

QString entryPlace(zip_uint64_t index) {
    // libzip counts entries from 0, so index 0 is shown as 1.
    return QStringLiteral("第 %1 个条目").arg(index + 1);
}

}  // namespace norvex
