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

// Replaces each "%S" of the pattern, from left to right, by the next
// argument, inserted as it is (a "%S" inside an argument stays).
QString format(const QString& pattern, const QStringList& args);

}  // namespace norvex::runtext
