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
inline const QString kConsoleCommitting = QStringLiteral("正在安装升级文件 ...");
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

// Trusted releases: the manifest's signature and the archives' checks.
inline const QString kManifestUntrustedBox =
    QStringLiteral("升级配置文件没有通过签名验证，为了安全，本次不升级。");
inline const QString kManifestUntrustedLog = QStringLiteral("升级配置文件没有通过签名验证：");
inline const QString kSignatureMissing = QStringLiteral("服务器上没有找到签名文件 %S");
inline const QString kSignatureMalformed = QStringLiteral("签名文件 %S 的格式不正确");
inline const QString kSignatureNoTrustedKey =
    QStringLiteral("签名与本程序信任的发布密钥都不相符，升级配置文件可能被篡改");
inline const QString kArchiveWithoutCheck =
    QStringLiteral("升级文件 %S 没有校验信息（FilesHash），为了安全，本次不升级。");
inline const QString kArchiveCheckMalformed =
    QStringLiteral("升级文件 %S 的校验信息格式不正确，本次不升级。");
inline const QString kArchiveFailedCheck = QStringLiteral(
    "升级文件 %S 没有通过校验（大小或 SHA-256 不符），可能已损坏或被篡改，已将其删除。"
    "本次升级没有安装任何文件。");

// norvex-release, the vendor's tool.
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

// All-or-nothing apply.
inline const QString kInterruptedUpdateUndone =
    QStringLiteral("上次升级没有完成就被中断了，已撤销其中的更改，安装恢复到升级前的状态。");
inline const QString kRecoveryFailed =
    QStringLiteral("上次被中断的升级无法撤销，请检查安装文件夹的权限后重试：");

// One updater at a time, and nothing written outside the installation.
inline const QString kInstallationBusy = QStringLiteral(
    "另一个升级程序正在处理这个安装文件夹，请等它结束后再试。");
inline const QString kArchiveNameReserved = QStringLiteral(
    "升级配置文件中列出的升级文件 %S 位于升级程序自己的工作文件夹中，为了安全，本次不升级。");
inline const QString kReleaseArchiveReserved =
    QStringLiteral("升级文件 %S 位于升级程序自己的工作文件夹 .norvex-update 中");

// Replaces each "%S" of the pattern, from left to right, by the next
// argument, inserted as it is (a "%S" inside an argument stays).
QString format(const QString& pattern, const QStringList& args);

}  // namespace norvex::runtext
