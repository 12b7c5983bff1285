#pragma once

#include <QString>
#include <QStringList>

namespace norvex::runtext {

// What the update run shows, word for word. "%S" stands for an argument
// inserted unchanged; the blanks around it belong to the texts.
inline const QString kAbortCaption = QStringLiteral("中断升级");
inline const QString kFetchingManifest = QStringLiteral("正在获取升级配置文件,请稍候...");
inline const QString kManifestArrived = QStringLiteral("正在启动升级配置文件...");
inline const QString kUpgradeNote = QStringLiteral("从旧版本( %S )升级到新版本( %S )");
inline const QString kUpToDateNote = QStringLiteral("已经是最新版本( %S )，无需更新！");
inline const QString kDownloading = QStringLiteral("正在下载新版本文件%S,请稍候...");
inline const QString kManifestFailedBox = QStringLiteral("获取升级配置文件失败，请梢候重试");
inline const QString kManifestFailedLog = QStringLiteral("获取升级配置文件失败，错误信息如下:");
inline const QString kDownloadFailedPrefix = QStringLiteral("下载升级文件：");
inline const QString kDownloadFailedSuffix = QStringLiteral("失败");
inline const QString kSuccess = QStringLiteral("恭喜，程序已经升级到最新版本");
inline const QString kExitQuestion = QStringLiteral("确认要退出程序吗？");
inline const QString kInterruptQuestion = QStringLiteral("文件还没有下载完毕，确认要中断吗？");

// Our own texts, beside the run's: the byte line under a download and the
// console front end (norvex-update).
inline const QString kTimeLeftSeconds = QStringLiteral("剩余约 %S 秒");
inline const QString kTimeLeftMinutes = QStringLiteral("剩余约 %S 分 %S 秒");
inline const QString kTimeLeftHours = QStringLiteral("剩余约 %S 小时 %S 分");
inline const QString kConsoleNeedsYes = QStringLiteral(
    "标准输入不是终端，无法确认升级，所以没有做任何更改。如果要在无人值守时升级，请加上 --yes 参数。");
inline const QString kConsoleNoInstallFolder = QStringLiteral("找不到安装文件夹 %S");
inline const QString kConsoleLocalVersion = QStringLiteral("本地版本：%S");
inline const QString kConsolePublishedVersion = QStringLiteral("服务器版本：%S");
inline const QString kConsoleFilesToDownload = QStringLiteral("需要下载的升级文件：");
inline const QString kConsoleNothingToDownload = QStringLiteral("不需要下载升级文件。");
inline const QString kConsoleUpdateAvailable = QStringLiteral("有新版本可以升级。");
inline const QString kConsoleUpToDate = QStringLiteral("已经是最新版本，无需更新。");
inline const QString kConsoleDownloaded = QStringLiteral("已下载 %S（%S）");
inline const QString kConsoleExtracting = QStringLiteral("正在解压 %S ...");
inline const QString kConsoleLaunchFailed = QStringLiteral("无法启动主程序 %S");
inline const QString kConsoleYesNo = QStringLiteral(" [是(Y)/否(N)] ");
inline const QString kConsoleHelp = QStringLiteral(
    "在没有图形界面的情况下升级 Norvex 造价软件：获取服务器上的升级配置文件，"
    "下载较新的升级文件，解压到安装文件夹并记录新版本。");
inline const QString kConsoleOptionInstallDir = QStringLiteral("安装文件夹（默认为本程序所在文件夹的上一级）。");
inline const QString kConsoleOptionCheck = QStringLiteral("只检查是否有新版本，不下载也不安装。");
inline const QString kConsoleOptionYes = QStringLiteral("不经确认直接升级（标准输入不是终端时必须加上）。");
inline const QString kConsoleOptionLaunch = QStringLiteral("结束后启动主程序。");
inline const QString kConsoleOptionJson = QStringLiteral("每个事件输出一行 JSON。");
inline const QString kConsoleOptionQuiet = QStringLiteral("只输出错误信息。");
inline const QString kConsoleOptionHelp = QStringLiteral("显示本帮助。");
inline const QString kConsoleOptionVersion = QStringLiteral("显示版本号。");
inline const QString kConsoleDirName = QStringLiteral("文件夹");

// Replaces each "%S" of the pattern, from left to right, by the next
// argument, inserted as it is (a "%S" inside an argument stays).
QString format(const QString& pattern, const QStringList& args);

}  // namespace norvex::runtext
