/*
 * Works out folders from path text and decides whether the updater may work in one. The two checks
 * ask the rights and file layers and turn a refusal into the text of a box; nothing returned means
 * no objection. openInstallation asks about rights before writability, since the probe must not
 * come before a folder open to other accounts is refused.
 */
#include "update/InstallFolder.h"

#include "platform/files/Files.h"
#include "platform/files/PathRules.h"
#include "platform/files/Rights.h"
#include "platform/files/SystemErrorText.h"
#include "update/FailureKinds.h"
#include "update/RunTexts.h"

#include <QFileInfo>

namespace norvex {

QString folderOfPath(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QString() : path.left(slash + 1);
}

QString parentFolderRule(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0) {
        return {};
    }
    // For "/Update" the slash is at 0, so "/" comes back; "a//" comes back whole.
    if (slash > 0 && path.at(slash - 1) != u'/') {
        return path.left(slash);
    }
    return path.left(slash + 1);
}

QString installFolderOf(const QString& updaterFolder) {
    // The first pass only drops the trailing "/": "/opt/Cost/Update/" becomes "/opt/Cost/Update",
    // and the second pass gives "/opt/Cost". Without that "/" in updaterFolder the result would be
    // one folder too high.
    return parentFolderRule(parentFolderRule(updaterFolder)) + u'/';
}

std::optional<QString> whyRefusedWithMoreRights(const QString& folder) {
    if (!rights::runsElevated()) {
        return std::nullopt;
    }
    const std::optional<rights::OpenToOthers> open = rights::firstFolderOpenToOthers(folder);
    if (!open) {
        return std::nullopt;
    }
    using Why = rights::OpenToOthers::Why;
    QString reason;
    switch (open->why) {
    case Why::Link:
        reason = runtext::kOpenToLink;
        break;
    case Why::NotAFolder:
        reason = runtext::kOpenToNotAFolder;
        break;
    case Why::Owner:
        reason = runtext::format(runtext::kOpenToOwner, {open->who});
        break;
    case Why::Group:
        reason = runtext::format(runtext::kOpenToGroup, {open->who});
        break;
    case Why::Everyone:
        reason = runtext::kOpenToEveryone;
        break;
    case Why::Unknown:
        reason = runtext::format(runtext::kOpenToUnknown, {open->who});
        break;
    }
    return runtext::format(runtext::kElevatedFolderOpen, {shownPath(open->folder), reason});
}

bool isSameFolder(const QString& one, const QString& other) {
    const QString a = QFileInfo(one).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist, so without the first test two
    // missing folders would count as the same.
    return !a.isEmpty() && a == QFileInfo(other).canonicalFilePath();
}

std::optional<NotWritable> whyNotWritable(const QString& folder) {
    const std::error_code err = files::probeWritable(folder);
    if (!err) {
        return std::nullopt;
    }
    return NotWritable{
        runtext::format(runtext::kFolderNotWritable, {shownPath(folder), systemErrorText(err)}),
        failureKindOfSystemError(err)};
}

}  // namespace norvex
