/*
 * Holds the console's fixed wording as shared constants, mostly whole messages plus a few prompt
 * endings and option descriptions. ConsoleView passes the patterns to runtext::format with a
 * braced list whose order must follow the slots, so rewording a text must keep both the number of
 * its slots and their sequence. The strings are built at program start, so a static object
 * elsewhere should not read them in its constructor.
 */
#pragma once

#include <QString>

namespace norvex::console {

// What norvex-update prints besides the run's own texts, word for word. "%S"
// stands for an argument inserted unchanged (see runtext::format).
inline const QString kConsoleNeedsYes = QStringLiteral(
    "标准输入不是终端，无法确认升级，所以没有做任何更改。如果要在无人值守时升级，请加上 --yes 参数。");
inline const QString kConsoleNoInstallFolder = QStringLiteral("找不到安装文件夹 %S");
inline const QString kConsoleLocalVersion = QStringLiteral("本地版本：%S");
inline const QString kConsolePublishedVersion = QStringLiteral("服务器版本：%S");
inline const QString kConsoleFilesToDownload = QStringLiteral("需要下载的升级文件：");
inline const QString kConsoleNothingToDownload = QStringLiteral("不需要下载升级文件。");
inline const QString kConsoleUpdateAvailable = QStringLiteral("有新版本可以升级。");
inline const QString kConsoleUpToDate = QStringLiteral("已经是最新版本，无需更新。");
// Slots: the entry, then its size already formatted by formatBytes.
inline const QString kConsoleDownloaded = QStringLiteral("已下载 %S（%S）");
// Slots: the entry, the delta fetched in its place, then the formatted size.
inline const QString kConsoleByDelta = QStringLiteral("%S 只需下载差分文件 %S（%S）");
inline const QString kConsoleExtracting = QStringLiteral("正在解压 %S ...");
inline const QString kConsoleCommitting = QStringLiteral("正在安装升级文件 ...");
inline const QString kConsoleLogNotWritten = QStringLiteral("无法把这次的错误写入错误日志 %S（%S）。");
inline const QString kConsoleLaunchFailed = QStringLiteral("无法启动主程序 %S");
inline const QString kConsoleNoLaunchElevated =
    QStringLiteral("以管理员身份运行时不启动主程序，请用平时使用的账户启动它。");
// Printed straight after a question, so the leading space separates the two and the trailing one
// keeps the typed answer apart.
inline const QString kConsoleYesNo = QStringLiteral(" [是(Y)/否(N)] ");
// The capital N marks the default: an empty line declines.
inline const QString kConsoleConfirmUpdate = QStringLiteral("要下载并安装这些升级文件吗？[y/N] ");
inline const QString kConsoleNotConfirmed = QStringLiteral("没有确认升级，什么也没有更改。");
// Slots: address, then reason; ConsoleView puts "-" for an empty reason.
inline const QString kConsoleFailureDetail = QStringLiteral("地址：%S，原因：%S");
inline const QString kConsoleNotAnInstallation = QStringLiteral(
    "%S 中没有 VelmoraCostVersion.ini，这不是 Norvex 造价软件的安装文件夹，所以什么也没有做。"
    "请用 --install-dir 指定安装文件夹。");
inline const QString kConsoleHelp = QStringLiteral(
    "在没有图形界面的情况下升级 Norvex 造价软件：获取服务器上的升级配置文件，"
    "下载较新的升级文件，解压到安装文件夹并记录新版本。");
inline const QString kConsoleOptionInstallDir = QStringLiteral("安装文件夹（默认为本程序所在文件夹的上一级）。");
inline const QString kConsoleOptionCheck = QStringLiteral("只检查是否有新版本，不下载也不安装。");
inline const QString kConsoleOptionYes = QStringLiteral("不经确认直接升级（标准输入不是终端时必须加上）。");
inline const QString kConsoleOptionLaunch = QStringLiteral("结束后启动主程序。");
inline const QString kConsoleOptionJson = QStringLiteral("每个事件输出一行 JSON。");
inline const QString kConsoleOptionQuiet = QStringLiteral("只输出错误信息。");
inline const QString kConsoleOptionVerbose = QStringLiteral("在标准错误上输出诊断信息。");
inline const QString kConsoleOptionTimeout = QStringLiteral(
    "服务器多少秒没有送来任何数据（连接、等待回复、下载中途都算）就放弃这次下载，默认 %S 秒。");
inline const QString kConsoleSecondsName = QStringLiteral("秒数");
// Slots: lowest value, highest value, then the text that was rejected.
inline const QString kConsoleBadTimeout = QStringLiteral("--timeout 需要 %S 到 %S 之间的整数秒，而不是“%S”");
inline const QString kConsoleOptionHelp = QStringLiteral("显示本帮助。");
inline const QString kConsoleOptionVersion = QStringLiteral("显示版本号。");
inline const QString kConsoleDirName = QStringLiteral("文件夹");

}  // namespace norvex::console
