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

// Our own texts, beside the run's: the byte line under a download.
inline const QString kTimeLeftSeconds = QStringLiteral("剩余约 %S 秒");
inline const QString kTimeLeftMinutes = QStringLiteral("剩余约 %S 分 %S 秒");
inline const QString kTimeLeftHours = QStringLiteral("剩余约 %S 小时 %S 分");

// A transfer that could not go on: the start of its box and of its log line
// (the comma is ASCII, the colon full-width), and what the person reads
// instead of "Operation aborted" after an interrupt.
inline const QString kTransferFailurePrefix = QStringLiteral("升级过程中出现了错误了,错误信息如下：");
inline const QString kUserInterrupted = QStringLiteral("已被用户中断");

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

// Deltas: an archive fetched as its delta, and why the full archive was
// fetched after all (the first %S is the archive, the second the reason,
// one of the kDelta* texts below or the archive reader's).
inline const QString kDownloadingDelta = QStringLiteral("正在下载新版本文件%S的差分文件,请稍候...");
inline const QString kDeltaFallback = QStringLiteral(
    "升级文件 %S 的差分文件不适用于本机（%S），已改为下载完整的升级文件。");
inline const QString kDeltaNotFetched = QStringLiteral("差分文件 %S 下载失败：%S");
inline const QString kDeltaFailedCheck = QStringLiteral(
    "升级文件 %S 的差分文件 %S 没有通过校验（大小或 SHA-256 不符），可能已损坏或被篡改，已将其删除。"
    "本次升级没有安装任何文件。");
inline const QString kDeltaWithoutIndex = QStringLiteral("差分文件中没有目录");
inline const QString kDeltaMethodUnknown = QStringLiteral("%S 的差分方法 %S 本程序不认识");
inline const QString kDeltaEntryMissing = QStringLiteral("差分文件中的 %S 不是未压缩存储的文件");
inline const QString kDeltaBaseDiffers = QStringLiteral("本机的 %S 与制作差分时的文件不同");
inline const QString kDeltaPatchRefused = QStringLiteral("%S 无法由差分还原：%S");
inline const QString kDeltaResultDiffers = QStringLiteral("由差分还原的 %S 与发布的文件不同");

// After a log line: the address it is about.
inline const QString kAddressSuffix = QStringLiteral("（地址：%S）");

// Under the failed download's box when the server answered that it has no
// such file (404, 410): the release is incomplete, and trying again will
// not help.
inline const QString kArchiveNotOnServer = QStringLiteral(
    "服务器上没有这个升级文件（%S），稍后重试也不会成功。请联系软件供应商。");

// Fresh releases: a signed manifest that is not this installation's latest.
inline const QString kManifestStaleLog = QStringLiteral("升级配置文件没有通过发布检查：");
inline const QString kReleaseReplayed = QStringLiteral(
    "服务器提供的升级配置文件（发布序号 %S）比本机已经安装过的（发布序号 %S）还旧，"
    "可能有人用旧的发布冒充新版本。为了安全，本次不升级。");
// An installation with no serial recorded yet has only its version to go by.
inline const QString kReleaseOlderThanInstalled = QStringLiteral(
    "服务器提供的版本（%S）比本机已经安装的版本（%S）还旧，可能有人用旧的发布冒充新版本。"
    "为了安全，本次没有做任何更改。请与软件供应商联系。");
inline const QString kReleaseExpired = QStringLiteral(
    "服务器上的升级配置文件已于 %S 过期，为了安全，本次不升级。请与软件供应商联系。");
inline const QString kReleaseForeign = QStringLiteral(
    "服务器提供的升级配置文件属于另一个产品（%S），不是本产品（%S）的。为了安全，本次不升级。");
inline const QString kReleaseFieldMissing = QStringLiteral(
    "升级配置文件缺少发布信息（[Release] 中的 %S），为了安全，本次不升级。请与软件供应商联系。");
inline const QString kReleaseFieldMalformed = QStringLiteral(
    "升级配置文件的发布信息（[Release] 中的 %S）格式不正确，为了安全，本次不升级。请与软件供应商联系。");

// All-or-nothing apply.
inline const QString kInterruptedUpdateUndone =
    QStringLiteral("上次升级没有完成就被中断了，已撤销其中的更改，安装恢复到升级前的状态。");
inline const QString kRecoveryFailed =
    QStringLiteral("上次被中断的升级无法撤销，请检查安装文件夹的权限后重试：");

// An installation folder the updater may not write: what to do, once.
inline const QString kFolderNotWritable = QStringLiteral(
    "升级程序无法在安装文件夹 %S 中写入文件（%S），所以没有做任何更改。"
    "升级需要安装本软件的那个账户的权限，请用该账户（通常是管理员）运行升级程序。");
inline const QString kOfferElevation = QStringLiteral("要现在以管理员身份重新启动升级程序吗？");
inline const QString kElevationFailed = QStringLiteral(
    "没有能以管理员身份运行升级程序（pkexec 的退出码为 %S），所以没有升级。");
// The same on Windows, where the consent prompt, not pkexec, elevates.
inline const QString kElevationFailedWindows = QStringLiteral(
    "没有能以管理员身份运行升级程序（退出码为 %S），所以没有升级。");
inline const QString kElevatedRunning =
    QStringLiteral("升级程序正在以管理员身份运行，请在新打开的窗口中继续...");

// An updater with more rights than the person works only where no other
// account can change anything. The first %S is the folder, the second one of
// the kOpenTo* reasons.
inline const QString kElevatedFolderOpen = QStringLiteral(
    "升级程序正以管理员身份运行，但是文件夹 %S %S，别的账户可以借此更改升级程序要安装的文件。"
    "为了安全，升级程序没有做任何更改。请由安装文件夹的所有者运行升级程序："
    "属于某个用户的安装，请用该用户的账户运行，不要以管理员身份运行。");
inline const QString kOpenToLink = QStringLiteral("是一个链接");
inline const QString kOpenToNotAFolder = QStringLiteral("不是文件夹");
inline const QString kOpenToOwner = QStringLiteral("属于账户 %S");
inline const QString kOpenToGroup = QStringLiteral("可以被组 %S 的成员修改");
inline const QString kOpenToEveryone = QStringLiteral("可以被所有账户修改");
inline const QString kOpenToUnknown = QStringLiteral("无法检查（%S）");
// The elevated window updates the installation it belongs to, no other.
inline const QString kElevatedOtherFolder = QStringLiteral(
    "以管理员身份运行的升级程序只升级它自己所在的安装（%S），不升级 %S。没有做任何更改。");
// Too little room on the installation's disk: the folder, then how much the
// update needs at the least and how much is free. The run says it before it
// downloads or unpacks what would not fit, and after a write that found the
// disk full.
inline const QString kDiskSpaceShort = QStringLiteral(
    "安装文件夹 %S 所在的磁盘空间不足：本次升级至少需要 %S，可用的只有 %S。"
    "升级没有做任何更改，请腾出磁盘空间后重试。");
inline const QString kNoRoom = QStringLiteral("磁盘空间不足：至少需要 %S，可用的只有 %S。");

// Running programs hold files the update must replace (Windows): the
// question, and the end when the person does not close them. %S is the
// programs' names, one on each line.
inline const QString kProgramsHoldFiles = QStringLiteral(
    "下列正在运行的程序占用着要更新的文件：\r\r%S\r\r"
    "请保存工作并关闭这些程序，然后点“是”继续升级；点“否”取消本次升级。");
inline const QString kProgramsStillHoldFiles = QStringLiteral(
    "下列正在运行的程序占用着要更新的文件，所以这次没有升级，安装没有被更改：\r\r%S\r\r"
    "请关闭这些程序后再运行升级程序。已经下载并通过校验的升级文件会留下来，不必重新下载。");

// The work folder was renamed away or replaced during a run.
inline const QString kWorkFolderReplaced = QStringLiteral(
    "升级程序的工作文件夹 %S 在升级过程中被别的程序替换了，升级已停止，安装没有被更改。");

// One updater at a time, and nothing written outside the installation.
inline const QString kInstallationBusy = QStringLiteral(
    "另一个升级程序正在处理这个安装文件夹，请等它结束后再试。");
inline const QString kArchiveNameReserved = QStringLiteral(
    "升级配置文件中列出的升级文件 %S 位于升级程序自己的工作文件夹中，为了安全，本次不升级。");

// --version of both programs.
inline const QString kAboutServer =
    QStringLiteral("下载服务器：%S（安装的版本文件中的 DownloadHost 可以改用镜像）");
inline const QString kAboutKeys = QStringLiteral("内置发布密钥：%S 个（只安装由其中之一签名的发布）");
inline const QString kAboutNoKeys = QStringLiteral("内置发布密钥：无（不检查发布的签名）");
inline const QString kAboutKeysBroken = QStringLiteral("内置发布密钥有误：%S");

// The text the person is shown for a transfer's failure: kUserInterrupted
// when it holds "Operation aborted" (letter case counts) and the person
// interrupted, otherwise the text unchanged.
QString userFailureText(const QString& text, bool interrupted);

// Replaces each "%S" of the pattern, from left to right, by the next
// argument, inserted as it is (a "%S" inside an argument stays).
QString format(const QString& pattern, const QStringList& args);

}  // namespace norvex::runtext
