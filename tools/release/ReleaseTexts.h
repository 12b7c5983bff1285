/*
 * Holds the wording of what the release tool prints, as patterns whose %S places the callers fill
 * through format(). Each %S has its own argument in the list, so a pattern and the list at its
 * call must agree in number and order, which the compiler does not check. In sign a filled text is
 * thrown as an Error or printed with say(); texts put into Findings count there as errors, which
 * stop a signing, or as notices, which do not. Some texts are phrases that fill a place in another
 * one, such as the key forms. The constants are inline, so sources that include the header share
 * one object for each.
 */
#pragma once

#include "platform/text/TextFormat.h"

#include <QString>
#include <QStringList>

namespace norvex::release {

// The tool's texts are filled in as every program's are.
inline QString format(const QString& pattern, const QStringList& args) {
    // A value that a text shows twice is passed twice: chooseSerial gives {serial, previous,
    // previous} for the three places of kReleaseSerialGoesBack.
    return fillPlaceholders(pattern, args);
}

// What norvex-release prints, word for word. "%S" stands for an argument
// inserted unchanged (see format above).

// keygen
inline const QString kReleaseKeyExists = QStringLiteral("%S 已经存在，不会覆盖。请换一个文件名。");
inline const QString kReleaseCannotWrite = QStringLiteral("无法写入 %S");
// The path, then the system's reason. ServedRelease's constructor uses it too, when its temporary
// folder cannot be made.
inline const QString kReleaseCannotWriteBecause = QStringLiteral("无法写入 %S：%S");
inline const QString kReleaseFolderMissing =
    QStringLiteral("文件夹 %S 不存在，什么也没有写入。请先创建它（例如 mkdir -m 700 -p）。");
// Ends in a colon because the public key is announced as the next line: nothing else may be
// printed between the two.
inline const QString kReleaseKeyWritten = QStringLiteral(
    "新的私钥已写入 %S（只有本用户可读）。请妥善保管。下面一行是公钥，用于 NORVEX_RELEASE_KEYS：");
inline const QString kReleasePublicKeyWritten = QStringLiteral("公钥已写入 %S");

// Reading what was given
inline const QString kReleaseCannotRead = QStringLiteral("无法读取 %S：%S");
// sign reads the private key before it looks for the manifest, so with both missing the key file
// is the one reported.
inline const QString kReleaseNoManifest = QStringLiteral("找不到升级配置文件 %S");
// The 4 MiB is written out here and does not follow kManifestLimit: change both together.
inline const QString kReleaseManifestTooLarge =
    QStringLiteral("升级配置文件 %S 超过 4 MiB，升级程序不会接受它");
inline const QString kReleasePrivateKeyGiven = QStringLiteral(
    "%S 是私钥文件。这里需要的是公钥：keygen 打印的那一行，或保存它的 .pub 文件。私钥的内容没有显示。");
// Takes no argument, so that the private key typed on the command line is not repeated in the
// output.
inline const QString kReleasePrivateKeyText = QStringLiteral(
    "--public-key 给出的是私钥。这里需要的是公钥：keygen 打印的那一行，或保存它的 .pub 文件。");
// 32 bytes make 44 characters of base64, the last of them "=".
inline const QString kReleaseNotPublicKey = QStringLiteral(
    "--public-key 给出的不是 Ed25519 公钥（32 字节的 base64，或含有它的文件）");
// For a key of the right length that still cannot serve: with a point of small order, a signature
// may hold without anyone knowing a private key.
inline const QString kReleaseUnfitPublicKey = QStringLiteral(
    "--public-key 给出的 Ed25519 公钥不能用作发布密钥（不是曲线上的规范编码，或阶太小）");
inline const QString kReleaseNoPublicKey = QStringLiteral("%S 中没有公钥（文件是空的）");

// The signature
inline const QString kReleaseSignatureMissing = QStringLiteral("没有找到签名文件 %S");
inline const QString kReleaseSignatureMalformed = QStringLiteral("签名文件 %S 的格式不正确");
// A failed verification does not tell a changed manifest from a wrong key, so the text has to name
// both causes.
inline const QString kReleaseWrongKey = QStringLiteral(
    "签名与给出的公钥不相符：升级配置文件在签名之后被改动过，或者签名用的是另一把私钥");
// The first %S is the line end the file has now, the second the one it was signed with. The
// signature covers the manifest's exact bytes, so turning LF into CRLF is enough to break it.
inline const QString kReleaseLineEndsChanged = QStringLiteral(
    "升级配置文件在签名之后被改动过：把其中的换行符从 %S 改回 %S，签名就相符。"
    "多半是编辑器或上传工具转换了换行符；请重新签名，并按原样（二进制方式）上传。");
// Given as a notice, not an error: check may run without a key, and then signatureRule does not
// look at the signature.
inline const QString kReleaseSignatureNotChecked =
    QStringLiteral("没有给出 --public-key，签名没有检查");

// The archives
inline const QString kReleaseArchiveMissing = QStringLiteral("清单中的升级文件 %S 不存在（%S）");
// ServedRelease::fetch accepts 64 MiB more than the signed size so that this text can be given: an
// archive signed at 10 MiB and rebuilt at 12 MiB still arrives whole and is then found to differ.
inline const QString kReleaseArchiveDiffers = QStringLiteral(
    "升级文件 %S 的大小或 SHA-256 与 FilesHash 不符：签名之后它被改动或重新打包过，请重新签名");
inline const QString kReleaseArchiveWithoutCheck =
    QStringLiteral("升级文件 %S 在 FilesHash 中没有校验信息，请用 sign 重新签名");
inline const QString kReleaseArchiveCheckMalformed =
    QStringLiteral("升级文件 %S 在 FilesHash 中的校验信息格式不正确，请用 sign 重新签名");
// fillHashes and ServedRelease::fetch pass over such a name without a word and rely on the rules
// to report it with this text.
inline const QString kReleaseArchiveOutside = QStringLiteral(
    "升级文件 %S 的路径会落到安装文件夹之外（绝对路径、盘符，或多出来的“..”）");
inline const QString kReleaseArchiveReserved =
    QStringLiteral("升级文件 %S 位于升级程序自己的工作文件夹 .norvex-update 中");
inline const QString kReleaseArchiveInSubfolder = QStringLiteral(
    "升级文件 %S 在子文件夹 %S 中：每个安装中都必须已经有这个文件夹，否则下载会失败");
inline const QString kReleaseDuplicateKey =
    QStringLiteral("FilesList 中的键 %S 出现了不止一次（升级程序只认第一个）");

// The manifest's sections
inline const QString kReleaseNoVersion = QStringLiteral("升级配置文件没有 [VerInfo] Ver");
inline const QString kReleaseNoReleaseSection = QStringLiteral(
    "升级配置文件没有 [Release] 节（Serial、Expires、SoftWareTag）：有发布密钥的升级程序会拒绝它");
inline const QString kReleaseFieldMissing = QStringLiteral("[Release] 中没有 %S");
// The field's name, its value, and the form it should have, which is a phrase such as the two
// below.
inline const QString kReleaseFieldMalformed = QStringLiteral("[Release] 中 %S=%S 的格式不正确，应为%S");
// The default serial, yyyyMMddhhmmsszzz, has 17 digits and so fits within the 19.
inline const QString kReleaseSerialForm = QStringLiteral("不带符号、不以 0 开头的正整数（最多 19 位）");
// chooseFields writes this form with a literal Z, which is right only because sign has already
// turned its time into UTC.
inline const QString kReleaseExpiresForm = QStringLiteral("UTC 时间 YYYY-MM-DDTHH:MM:SSZ");
inline const QString kReleaseExpired = QStringLiteral(
    "[Release] Expires=%S 已经过去：升级程序会拒绝这个发布，请重新签名");
// A notice, so it does not stop a signing: sign with --expires-in 5 gives it for the very release
// it signs.
inline const QString kReleaseExpiresSoon =
    QStringLiteral("[Release] Expires=%S 在 7 天之内就到期，请在此之前重新签名");

// Versions
inline const QString kReleaseOrderWarning = QStringLiteral(
    "%S 与 %S 的先后，升级程序比较的结果是 %S，按数字阅读却是 %S");
// The third %S repeats the old version. It matters because the recorded version would no longer
// tell which files the installation has.
inline const QString kReleaseRecordsWithoutDownload = QStringLiteral(
    "从版本 %S 升级时不会下载任何升级文件，却会把版本记录为 %S：安装里仍是 %S 的文件");
// The same, for an installation that took a listed archive (its name read as
// a version), found without --from.
inline const QString kReleaseRecordsWithoutDownloadAfter = QStringLiteral(
    "版本 %S 的安装（装过 %S）升级时不会下载任何升级文件，却会把版本记录为 %S：安装里仍是旧版本的文件"
    "（升级程序读到的版本先后与人读的不同）");
// The same, for the installations the release signed before in the folder
// brought to its version (sign's history).
inline const QString kReleaseRecordsWithoutDownloadSigned = QStringLiteral(
    "上次签名发布的版本 %S 的安装升级时不会下载任何升级文件，却会把版本记录为 %S：安装里仍是 %S 的文件"
    "（升级程序读到的版本先后与人读的不同）");
inline const QString kReleaseFrom = QStringLiteral("从版本 %S 升级：");
inline const QString kReleaseWouldDownload = QStringLiteral("  将下载：%S");
inline const QString kReleaseNothing = QStringLiteral("（无）");
inline const QString kReleaseWouldRecord = QStringLiteral("  将记录的版本：%S");

// sign's options and what it did
inline const QString kReleaseNoTag = QStringLiteral(
    "[Release] 中还没有 SoftWareTag：请用 --tag 给出产品在服务器上的文件夹名（与安装的 SoftWareTag 相同）");
// An empty --tag does not lead here: chooseFields then keeps the manifest's own tag, or throws
// kReleaseNoTag when there is none. A space inside a tag passes, one at either end does not, since
// the INI reader trims the value it is compared with.
inline const QString kReleaseBadTag = QStringLiteral(
    "--tag “%S”不能用作 SoftWareTag：不能为空，首尾不能有空白，不能含斜杠、反斜杠或控制字符");
inline const QString kReleaseBadSerial = QStringLiteral("--serial 需要不带符号、不以 0 开头的正整数（最多 19 位）");
// The 3650 is written out here, while chooseFields tests against kMaxExpiresInDays: change both
// together.
inline const QString kReleaseBadExpiresIn = QStringLiteral("--expires-in 需要 1 到 3650 之间的天数");
// An equal serial is allowed: with 500 in the manifest, --serial 500 passes and 499 is refused.
inline const QString kReleaseSerialGoesBack = QStringLiteral(
    "--serial %S 小于升级配置文件中原有的 Serial=%S：已经接受过 %S 的安装会拒绝这个发布");
// Given only without --serial, in two cases: the old serial is not in its form, or it is not below
// the clock's and one more leaves the form, as 9999999999999999999 does by growing to 20 digits. A
// missing serial is no error; the clock's is taken.
inline const QString kReleaseOldSerialUnusable = QStringLiteral(
    "升级配置文件中原有的 Serial=%S 无法加一：请用 --serial 给出新的序号");
inline const QString kReleaseFreshness = QStringLiteral("[Release] Serial=%S Expires=%S SoftWareTag=%S");
// The number counts errors, not notices. sign returns here before it records the signing or writes
// the manifest, which is what makes the second half of the text true.
inline const QString kReleaseNotSigned =
    QStringLiteral("没有签名：发现 %S 个错误，没有写入任何文件。");
inline const QString kReleaseSigned = QStringLiteral("已签名 %S，公钥 %S");

// Verdicts
inline const QString kReleaseVerified = QStringLiteral("签名有效，每个升级文件都与 FilesHash 相符。");
inline const QString kReleaseVerifiedWithDeltas =
    QStringLiteral("签名有效，每个升级文件都与 FilesHash 相符，每个差分文件都与 FilesDelta 相符。");
inline const QString kReleaseDefect = QStringLiteral("错误：");
inline const QString kReleaseNotice = QStringLiteral("注意：");
inline const QString kReleaseCheckSummary =
    QStringLiteral("检查了 %S 个升级文件：%S 个错误，%S 个注意事项。");

// Delta archives: what check and sign say of them. The first %S names the
// delta as FilesDelta does, unless the text says otherwise.
inline const QString kReleaseDeltaMalformed =
    QStringLiteral("升级文件 %S 在 FilesDelta 中的差分信息格式不正确，请用 sign 重新签名");
// Signing again cures this: fillDeltas keeps only the keys of listed archives whose delta lies in
// the folder.
inline const QString kReleaseDeltaKeyNotListed = QStringLiteral(
    "FilesDelta 中的键 %S 在 FilesList 中没有，升级程序不会用它；请用 sign 重新签名");
inline const QString kReleaseDeltaOutside = QStringLiteral(
    "差分文件 %S 的路径会落到安装文件夹之外（绝对路径、盘符，或多出来的“..”）");
inline const QString kReleaseDeltaReserved =
    QStringLiteral("差分文件 %S 位于升级程序自己的工作文件夹 .norvex-update 中");
inline const QString kReleaseDeltaInSubfolder = QStringLiteral(
    "差分文件 %S 在子文件夹 %S 中：每个安装中都必须已经有这个文件夹，否则下载会失败");
// With check --url, addAsServed drops an error that contains the path of a file that did not come.
// This text is therefore dropped only when one of its arguments is that path; otherwise the delta
// is reported twice.
inline const QString kReleaseDeltaMissing = QStringLiteral("升级文件 %S 的差分文件 %S 不存在（%S）");
inline const QString kReleaseDeltaDiffers = QStringLiteral(
    "差分文件 %S 的大小或 SHA-256 与 FilesDelta 不符：签名之后它被改动或重新制作过，请重新签名");
inline const QString kReleaseDeltaNoIndex = QStringLiteral("差分文件 %S 中没有目录条目 %S");
inline const QString kReleaseDeltaBadIndex = QStringLiteral("差分文件 %S 的目录 %S 不正确：%S");
// The first %S names the full archive.
inline const QString kReleaseDeltaIndexNameTaken = QStringLiteral(
    "升级文件 %S 中有名为 %S 的条目，与差分文件的目录同名：这个升级文件不能有差分文件");
inline const QString kReleaseDeltaExtraEntry = QStringLiteral("差分文件 %S 中的条目 %S 在升级文件 %S 中没有");
// The first %S names the full archive, the last the delta.
inline const QString kReleaseDeltaLacksEntry = QStringLiteral(
    "升级文件 %S 中的条目 %S 在差分文件 %S 中没有：用差分文件升级的客户会缺少它");
// ZIP records a CRC-32 and a size for each entry, which is enough to compare a copy. For a patch
// they describe the patch and not the file it makes, so kReleaseDeltaResultDiffers goes by the
// size and SHA-256 in the index.
inline const QString kReleaseDeltaCopyDiffers = QStringLiteral(
    "差分文件 %S 中原样存放的条目 %S 与升级文件 %S 中的不同（CRC-32 或大小）：请重新制作差分文件");
inline const QString kReleaseDeltaPatchOfFolder = QStringLiteral("差分文件 %S 的目录把文件夹 %S 列为补丁");
// The last %S is the ZIP compression method, 8 for Deflate for example. The method in the next
// text is the patch's own, such as zstd or zstd-aligned.
inline const QString kReleaseDeltaNotStored = QStringLiteral(
    "差分文件 %S 中的补丁 %S 是压缩存放的（方法 %S）：补丁必须以存储方式（方法 0）存放");
inline const QString kReleaseDeltaUnknownMethod =
    QStringLiteral("差分文件 %S 中的补丁 %S 使用了本程序不认识的方法 %S");
inline const QString kReleaseDeltaResultDiffers = QStringLiteral(
    "差分文件 %S 中的补丁 %S 记录的结果（大小或 SHA-256）与升级文件 %S 中的条目不同：请重新制作差分文件");
inline const QString kReleaseDeltaPatchMissing =
    QStringLiteral("差分文件 %S 的目录 %S 列出了 %S，差分文件中却没有这个条目");
// With --base: each patch applied to its base.
inline const QString kReleaseDeltaBaseMissing = QStringLiteral("差分文件 %S 中补丁 %S 的基准文件 %S 不存在");
// Names a wrong base as the cause, apart from the two texts below, where the patch fails or makes
// another file.
inline const QString kReleaseDeltaBaseDiffers = QStringLiteral(
    "差分文件 %S 中补丁 %S 的基准与 %S 不符（大小或 SHA-256）：差分文件不是用这个文件夹制作的，或者其中的文件后来变了");
inline const QString kReleaseDeltaPatchFails = QStringLiteral("差分文件 %S 中的补丁 %S 应用到 %S 上失败：%S");
inline const QString kReleaseDeltaWrongResult =
    QStringLiteral("差分文件 %S 中的补丁 %S 应用到 %S 上得到的文件与目录中记录的结果不同");
// A base a run takes from an archive before: the archive as FilesList names
// it, and the entry.
inline const QString kReleaseDeltaBaseInArchive = QStringLiteral("%S 中的 %S");
// Given as a notice when RuleInputs::baseTree is empty, so that a clean result is not taken to
// cover the patches' effect.
inline const QString kReleaseDeltaNotApplied =
    QStringLiteral("没有给出 --base，差分文件中的补丁没有应用到基准文件上检查");
inline const QString kReleaseBaseNoTree = QStringLiteral("--base 给出的文件夹 %S 不存在");

// The delta subcommand
inline const QString kReleaseDeltaNoTree = QStringLiteral("--from 给出的文件夹 %S 不存在");
inline const QString kReleaseBadLevel = QStringLiteral("--level 需要 1 到 22 之间的整数");
inline const QString kReleaseDeltaOutIsArchive = QStringLiteral("--out 不能是升级文件本身：%S");
inline const QString kReleaseDeltaPatchedLine = QStringLiteral("  %S：补丁 %S，原样 %S 字节，补丁 %S 字节");
inline const QString kReleaseDeltaCopiedLine = QStringLiteral("  %S：原样（%S 字节）");
// The last %S is followed by a plain percent sign. The reminder to sign again is needed because
// FilesDelta holds the delta's size and SHA-256, which a new delta no longer matches.
inline const QString kReleaseDeltaWritten = QStringLiteral(
    "已写入差分文件 %S：%S 个条目中有 %S 个是补丁。完整的升级文件 %S 字节，差分文件 %S 字节（%S%）。请重新签名。");
inline const QString kReleaseDeltaFailed = QStringLiteral("无法制作差分文件 %S，什么也没有写入：%S");
inline const QString kReleaseDeltaNotAsMade = QStringLiteral("写出的差分文件没有通过检查，什么也没有写入。");

// The command line
inline const QString kReleaseHelp = QStringLiteral(
    "Norvex 升级发布工具：生成密钥，制作差分文件，为升级文件计算校验值并签名升级配置文件，验证和检查发布。\n"
    "\n"
    "子命令：\n"
    "  keygen 私钥文件 [--public-out 公钥文件]  生成新的 Ed25519 私钥，打印公钥\n"
    "  sign 发布文件夹 --key 私钥文件           填写 FilesHash、FilesDelta 和 [Release]，写出 VelmoraCostVersion.ini.sig\n"
    "  verify 发布文件夹 --public-key 公钥      验证签名和每个升级文件\n"
    "  check 发布文件夹 [--public-key 公钥] [--from 版本]... [--base 文件夹]   发布前检查\n"
    "  repack 压缩文件 [--encoding 编码]        把条目名称改存为 UTF-8（压缩数据不变）\n"
    "  check --url 地址 [--public-key 公钥] [--from 版本]... [--base 文件夹]   检查服务器上提供的发布\n"
    "  delta 升级文件 --from 文件夹 [--out 差分文件] [--level 级别]   为升级文件制作差分文件\n"
    "\n"
    "每个子命令都有 --help；--version 显示版本。退出码：0 成功，1 检查未通过或无法完成，2 用法错误。");
inline const QString kReleaseOptionHelp = QStringLiteral("显示本帮助。");
inline const QString kReleaseKeygenAbout = QStringLiteral(
    "生成新的 Ed25519 私钥（PKCS#8 PEM，权限 0600，不覆盖已有文件），把公钥打印到标准输出。"
    "文件要么完整写出，要么一个也不写。");
inline const QString kReleaseOptionPublicOut =
    QStringLiteral("把公钥也写入这个文件（不覆盖已有文件）。");
inline const QString kReleaseSignAbout = QStringLiteral(
    "为 FilesList 中的每个升级文件填写 FilesHash（大小和 SHA-256），旁边有差分文件（<名称>.delta.zip）的填写 FilesDelta，"
    "写入或更新 [Release] 节，"
    "其余内容和换行符原样保留，然后写出签名文件 VelmoraCostVersion.ini.sig。"
    "先做 check 的全部检查，有错误时什么也不写。");
inline const QString kReleaseOptionKey = QStringLiteral("私钥文件（PEM）。");
inline const QString kReleaseOptionSerial =
    QStringLiteral("[Release] Serial。默认：签名时刻（UTC，yyyyMMddhhmmsszzz），"
                   "升级配置文件中原有的 Serial 更大时取它加一。不能小于原有的 Serial。");
// The default is repeated here in words and must be kept equal to the one in SignOptions.
inline const QString kReleaseOptionExpiresIn =
    QStringLiteral("多少天后过期（写入 [Release] Expires，UTC）。默认 30。");
inline const QString kReleaseOptionTag = QStringLiteral(
    "[Release] SoftWareTag：产品在服务器上的文件夹名。默认沿用 [Release] 中原有的；没有时必须给出。");
inline const QString kReleaseVerifyAbout = QStringLiteral(
    "验证签名文件、[Release] 节和每个升级文件的大小与 SHA-256，并确认发布文件夹和升级文件中没有私钥。"
    "全部通过时退出码为 0，否则为 1 并说明原因。");
inline const QString kReleaseOptionPublicKey = QStringLiteral("公钥（base64），或含有公钥的文件。");
inline const QString kReleaseCheckAbout = QStringLiteral(
    "发布前检查：清单、FilesHash、FilesDelta、[Release] 节和签名，每个升级文件和差分文件都存在并能打开，"
    "条目名称、压缩方法和加密都没有问题，发布文件夹中没有私钥；"
    "版本比较与按数字阅读不一致时给出注意事项。有错误时退出码为 1。");
inline const QString kReleaseOptionFrom = QStringLiteral(
    "已安装的版本：打印会下载哪些升级文件、记录哪个版本；什么也不下载却记录新版本时报错。可以给多次。");
// The scheme may be in capitals, and ServedRelease adds the final slash when it is left out.
inline const QString kReleaseOptionUrl = QStringLiteral(
    "从服务器上的这个地址（http 或 https，发布所在的文件夹，例如 "
    "https://download.example.com/DownLoad/VelmoraCost/）下载升级配置文件、签名和每个升级文件，"
    "像升级程序一样取得它们，再做全部检查。给出时不需要发布文件夹。");
inline const QString kReleaseOptionBase = QStringLiteral(
    "上一个版本安装后的文件夹：把每个差分文件中的补丁应用到其中的同名文件上（前面的升级文件中有的文件，"
    "取前面的升级文件中的），检查补丁给出的文件。不给出时只检查差分文件的结构。");
inline const QString kReleaseDeltaAbout = QStringLiteral(
    "为完整的升级文件制作差分文件：每个条目要么与升级文件中的相同，要么是一个补丁，把上一个版本安装中的同名文件变成新文件"
    "（zstd 和 zstd-aligned 两种方法中较小的一种；补丁不比原样存放的条目小时原样存放）。"
    "结果先写入同一文件夹中的临时文件，读回检查每个补丁应用到 --from 中的文件上都得到升级文件中的条目之后，才换上新文件。");
// Here --from takes a folder, while for check the same option takes a version, hence two help
// texts.
inline const QString kReleaseOptionDeltaFrom = QStringLiteral(
    "上一个版本安装后的文件夹，即客户电脑上的安装文件夹在这次升级之前的样子：补丁的基准文件从这里取。");
inline const QString kReleaseOptionDeltaOut =
    QStringLiteral("差分文件写到这里。默认：升级文件旁边，名为 <名称>.delta.zip（sign 只认这个名称）。");
inline const QString kReleaseOptionLevel =
    QStringLiteral("zstd 的压缩级别，1 到 22。默认 19；越高补丁越小，制作也越慢。");
// check --url
inline const QString kReleaseUrlNotHttp =
    QStringLiteral("--url 需要 http:// 或 https:// 开头的地址，而不是“%S”");
// fetch chooses between this text and the next but fills either with one list, the address and
// then the reason, so both must keep these two places in this order.
inline const QString kReleaseServedMissing = QStringLiteral("服务器上没有 %S（%S）：客户会下载失败。请重新上传。");
inline const QString kReleaseServedNotFetched = QStringLiteral("无法从服务器取得 %S：%S");
inline const QString kReleaseOptionCheckKey =
    QStringLiteral("公钥（base64），或含有公钥的文件：同时检查签名。");

// A private key in the release folder or in a listed archive, and the form
// it was found in (one of the kReleaseKeyForm texts).
inline const QString kReleasePrivateKeyInFile = QStringLiteral(
    "%S 中有私钥（%S），却在发布文件夹中，会随发布一起上传。请把它移到发布文件夹之外");
// The archive, the entry in it, and the form the key was found in.
inline const QString kReleasePrivateKeyInEntry = QStringLiteral(
    "升级文件 %S 中的 %S 含有私钥（%S），会随发布上传并安装到每个客户的电脑上。请把它从压缩文件中去掉，重新打包");
inline const QString kReleaseKeyFormPem = QStringLiteral("PEM 格式");
// This form can be recognised without knowing the key: its 48 bytes are a fixed start of 16,
// ending in 04 20, and then the seed.
inline const QString kReleaseKeyFormDer = QStringLiteral("Ed25519 PKCS#8 DER 二进制");
inline const QString kReleaseKeyFormDerHex = QStringLiteral("Ed25519 PKCS#8 DER 的十六进制文本");
inline const QString kReleaseKeyFormDerBase64 = QStringLiteral("Ed25519 PKCS#8 DER 的 base64 文本，即 PEM 的正文");
// The bare seed has no mark of its own and can only be found by its value. So this form and the
// other seed forms need RuleInputs::signingSeed, which sign fills and check leaves empty.
inline const QString kReleaseKeyFormSeed = QStringLiteral("本次签名所用私钥的原始 32 字节");
inline const QString kReleaseKeyFormSeedHex = QStringLiteral("本次签名所用私钥的十六进制文本");
inline const QString kReleaseKeyFormSeedBase64 = QStringLiteral("本次签名所用私钥的 base64 文本");
// Differs from base64 in using "-" and "_" for "+" and "/", so a search for the plain form would
// miss a seed that has one of these.
inline const QString kReleaseKeyFormSeedBase64Url = QStringLiteral("本次签名所用私钥的 base64url 文本");
// A form above, and the encoding of its text.
inline const QString kReleaseKeyFormUtf16 = QStringLiteral("%S，%S 编码");

// Entry names the updater would read as code page 437, and repack. The
// second %S of the check texts is the name as the vendor most likely meant
// it, the next how it was read (kReleaseNameReadAs or kReleaseNameBytes).
inline const QString kReleaseNameNotUtf8 = QStringLiteral(
    "升级文件 %S 中条目 %S（%S）的名称没有标明为 UTF-8，升级程序会按 437 代码页读它，"
    "在客户电脑上解压成 %S。请运行 norvex-release repack %S 把名称改存为 UTF-8（压缩数据不变），然后重新签名");
// For more than one such entry: the archive, the count, then the first entry's name, how it was
// read and what it becomes, and the archive again for the command to run.
inline const QString kReleaseNamesNotUtf8 = QStringLiteral(
    "升级文件 %S 中有 %S 个条目的名称没有标明为 UTF-8，升级程序会按 437 代码页读它们：第一个是 %S（%S），"
    "在客户电脑上解压成 %S。请运行 norvex-release repack %S 把名称改存为 UTF-8（压缩数据不变），然后重新签名");
inline const QString kReleaseNameReadAs = QStringLiteral("按 %S 读出");
inline const QString kReleaseNameBytes = QStringLiteral("原始字节，编码无法识别");
inline const QString kReleaseUnknownEncoding =
    QStringLiteral("--encoding %S：不认识这种编码（例如 GB18030、GBK、Big5、Shift_JIS）");
inline const QString kReleaseNameUndecodable = QStringLiteral(
    "%S 中条目 %S 的名称不是有效的 %S，压缩文件没有改动。请用 --encoding 给出它的编码");
inline const QString kReleaseRenameFailed = QStringLiteral("无法把条目改名为 %S：%S");
inline const QString kReleaseRepackNotAsMeant = QStringLiteral(
    "重写的结果与原文件的条目数据或时间不一致，或者仍有名称没有改存为 UTF-8");
inline const QString kReleaseRepackFailed = QStringLiteral("无法重写压缩文件 %S，原文件没有改动：%S");
inline const QString kReleaseRepackNothing =
    QStringLiteral("%S 中每个条目的名称都已正确存放，没有改动。");
inline const QString kReleaseRenamedEntry = QStringLiteral("  %S → %S");
// The compressed data stays, but the names are part of the archive's bytes, so its SHA-256 in
// FilesHash no longer matches until the release is signed again.
inline const QString kReleaseRepacked = QStringLiteral(
    "已把 %S 中 %S 个条目的名称改存为 UTF-8（原名称按 %S 读出），压缩数据没有改动。压缩文件变了，请重新签名。");
inline const QString kReleaseRepackAbout = QStringLiteral(
    "把压缩文件中条目的名称改存为 UTF-8 并标明（通用标志位 11），每个条目的压缩数据原样保留。"
    "没有标明编码的名称，全部是有效的 UTF-8 时按 UTF-8 读，否则按 --encoding 给出的编码读；"
    "已经标明为 UTF-8 或带有有效 Unicode 路径字段的名称保持不变。结果先写入同一文件夹中的临时文件，"
    "完整写出并检查之后才替换原文件。升级程序自己的检查不通过的压缩文件不会改动。");
inline const QString kReleaseOptionEncoding = QStringLiteral(
    "没有标明编码、又不是 UTF-8 的名称按哪种编码读，例如 GB18030、GBK、Big5、Shift_JIS。默认 GB18030。");

}  // namespace norvex::release
