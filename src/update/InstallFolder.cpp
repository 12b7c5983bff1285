#include "update/InstallFolder.h"

#include "platform/Files.h"
#include "platform/SystemErrorText.h"
#include "update/FailureKinds.h"
#include "update/RunTexts.h"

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
    if (slash > 0 && path.at(slash - 1) != u'/') {
        return path.left(slash);
    }
    return path.left(slash + 1);
}

QString installFolderOf(const QString& updaterFolder) {
    return parentFolderRule(parentFolderRule(updaterFolder)) + u'/';
}

std::optional<NotWritable> whyNotWritable(const QString& folder) {
    const int err = files::probeWritable(folder);
    if (err == 0) {
        return std::nullopt;
    }
    return NotWritable{runtext::format(runtext::kFolderNotWritable, {folder, systemErrorText(err)}),
                       failureKindOfSystemError(err)};
}

}  // namespace norvex
