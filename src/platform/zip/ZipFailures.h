#pragma once

#include "platform/text/Errors.h"

#include <zip.h>

#include <QString>

namespace norvex {

// How ZIP reading fails: the reasons that more than one step gives, each
// written here once, and the wrappers that put the archive (and the entry)
// in front of a reason. Every step below ZipReader throws the reason alone
// (refuse); ZipReader wraps it once, where the archive and the entry are
// known.

inline const QString kZipNotAnArchive = QStringLiteral("这不是 ZIP 压缩文件，或者文件不完整");
inline const QString kZipMultiDisk = QStringLiteral("不支持分卷压缩文件");
inline const QString kZipInconsistent = QStringLiteral("压缩文件已损坏（目录与文件数据不一致）");
inline const QString kZipDataDamaged = QStringLiteral("压缩数据已损坏");
inline const QString kZipBadCrc = QStringLiteral("数据校验（CRC）错误，压缩文件已损坏");
inline const QString kZipEncrypted = QStringLiteral("条目已加密，无法解压");
// With the system's reason after them (withSystemReason).
inline const QString kZipCannotOpenFile = QStringLiteral("无法打开文件");
inline const QString kZipReadFailed = QStringLiteral("读取文件失败");

// text followed by the system's reason for err in brackets: "读取文件失败（…）".
// text alone when err is 0 (an errno value, as libzip gives it) or empty (a
// failure of the system-call door).
QString withSystemReason(const QString& text, int err);
QString withSystemReason(const QString& text, const std::error_code& err);

// libzip's failures in the words of the user's error box; libzip's English
// text for the rare ones, so that nothing is reported as nothing.
QString describeZipError(zip_error_t* error);
// The same for a libzip error code, as zip_open and zip_fclose return them.
QString describeZipError(int zipCode);

// Throws norvex::Error with a reason alone.
[[noreturn]] void refuse(const QString& reason);

// "无法打开压缩文件 <archive>：<reason>". The archive is named as a local path
// (shownPath), the entry as the archive spells it.
Error openFailure(const QString& archivePath, const QString& reason, const std::error_code& systemError = {});

// "无法解压压缩文件 <archive> 中的 <entry>：<reason>"
Error entryFailure(const QString& archivePath, const QString& entryName, const QString& reason,
                   const std::error_code& systemError = {});

// "无法解压压缩文件 <archive>：<reason>", for what fails no one entry.
Error extractFailure(const QString& archivePath, const QString& reason);

// What an entry is called before its name has been read: "第 <n> 个条目",
// counted from 1.
QString entryPlace(zip_uint64_t index);

}  // namespace norvex
