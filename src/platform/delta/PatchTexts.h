#pragma once

#include <QString>

namespace norvex::delta {

// Why a patch is refused (PatchRefused's reasons), for the log: the caller
// takes the full archive instead, so these tell support what went wrong
// with the patch, not the person what to do. Shared by every method.

inline const QString kPatchNotZstd = QStringLiteral("差分数据的格式无法识别（不是 zstd 数据）");
inline const QString kPatchIncomplete = QStringLiteral("差分数据不完整");
inline const QString kPatchDamaged = QStringLiteral("差分数据已损坏");
// "%1": zstd's own words for the fault.
inline const QString kPatchDamagedBecause = QStringLiteral("差分数据已损坏（%1）");
inline const QString kPatchTrailingBytes = QStringLiteral("差分数据已损坏（数据末尾有多余的字节）");
// The result's checksum: the data was damaged, or the patch was made for
// another version of the file than the one the installation holds.
inline const QString kPatchChecksumMismatch =
    QStringLiteral("差分数据的校验和不符：数据已损坏，或者它不是针对现有的这个文件制作的");
// "%1": the largest window, in MiB.
inline const QString kPatchWindowTooLarge = QStringLiteral("差分数据要求的窗口超过 %1 MiB");
// "%1": the size the patch names; "%2": the size the result must have.
inline const QString kPatchWrongResultSize =
    QStringLiteral("差分数据给出的文件大小为 %1 字节，与应有的 %2 字节不符");
// "%1": the size the result must have.
inline const QString kPatchResultTooLong = QStringLiteral("差分数据产生的内容超过应有的 %1 字节");
// "%1": what came out; "%2": the size the result must have.
inline const QString kPatchResultTooShort = QStringLiteral("差分数据产生的内容只有 %1 字节，少于应有的 %2 字节");
// "%1": what the patch's source said.
inline const QString kPatchUnreadable = QStringLiteral("无法读取差分数据：%1");
inline const QString kPatchOutOfMemory = QStringLiteral("内存不足，无法应用差分数据");
inline const QString kPatchUnknownMethod = QStringLiteral("本程序不认识这种差分方法");

}  // namespace norvex::delta
