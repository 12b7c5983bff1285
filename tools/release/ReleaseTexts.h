#pragma once

#include <QString>

namespace norvex::release {

// What norvex-release prints, word for word. "%S" stands for an argument
// inserted unchanged (see runtext::format).
inline const QString kReleaseKeyExists = QStringLiteral("%S 已经存在，不会覆盖。请换一个文件名。");
inline const QString kReleaseCannotWrite = QStringLiteral("无法写入 %S");
inline const QString kReleaseKeyWritten = QStringLiteral(
    "新的私钥已写入 %S（只有本用户可读）。请妥善保管。下面一行是公钥，用于 NORVEX_RELEASE_KEYS：");
inline const QString kReleaseNoManifest = QStringLiteral("找不到升级配置文件 %S");
inline const QString kReleaseArchiveMissing = QStringLiteral("清单中的升级文件 %S 不存在（%S）");
inline const QString kReleaseArchiveDiffers =
    QStringLiteral("升级文件 %S 的大小或 SHA-256 与 FilesHash 不符");
inline const QString kReleaseArchiveOutside =
    QStringLiteral("升级文件 %S 的路径会落到安装文件夹之外");
inline const QString kReleaseWrongKey = QStringLiteral("签名与给出的公钥不相符");
inline const QString kReleaseSigned = QStringLiteral("已签名 %S，公钥 %S");
inline const QString kReleaseVerified = QStringLiteral("签名有效，每个升级文件都与 FilesHash 相符。");
inline const QString kReleaseDefect = QStringLiteral("错误：");
inline const QString kReleaseNoVersion = QStringLiteral("升级配置文件没有 [VerInfo] Ver");
inline const QString kReleaseOrderWarning = QStringLiteral(
    "注意：%S 与 %S 的先后，升级程序比较的结果是 %S，按数字阅读却是 %S");
inline const QString kReleaseFrom = QStringLiteral("从版本 %S 升级：");
inline const QString kReleaseWouldDownload = QStringLiteral("  将下载：%S");
inline const QString kReleaseNothing = QStringLiteral("（无）");
inline const QString kReleaseWouldRecord = QStringLiteral("  将记录的版本：%S");
inline const QString kReleaseCheckSummary =
    QStringLiteral("检查了 %S 个升级文件：%S 个错误，%S 个注意事项。");
inline const QString kReleaseHelp = QStringLiteral(
    "Norvex 升级发布工具：生成密钥，为升级文件计算校验值并签名升级配置文件，验证和检查发布。\n"
    "\n"
    "子命令：\n"
    "  keygen 私钥文件                          生成新的 Ed25519 私钥，打印公钥\n"
    "  sign 发布文件夹 --key 私钥文件           填写 FilesHash 并写出 VelmoraCostVersion.ini.sig\n"
    "  verify 发布文件夹 --public-key 公钥      验证签名和每个升级文件\n"
    "  check 发布文件夹 [--from 版本]...        发布前检查\n"
    "\n"
    "每个子命令都有 --help。退出码：0 成功，1 检查未通过或无法完成，2 用法错误。");
inline const QString kReleaseArchiveReserved =
    QStringLiteral("升级文件 %S 位于升级程序自己的工作文件夹 .norvex-update 中");

// The --help option of each subcommand, in the words of norvex-update's.
inline const QString kReleaseOptionHelp = QStringLiteral("显示本帮助。");

}  // namespace norvex::release
