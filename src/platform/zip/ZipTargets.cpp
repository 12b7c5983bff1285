#include "platform/zip/ZipTargets.h"

#include "platform/files/Files.h"
#include "platform/files/PathRules.h"
#include "platform/files/SystemCalls.h"
#include "platform/files/SystemErrorText.h"
#include "platform/zip/ZipFailures.h"


#include <system_error>

namespace norvex {
namespace {

const QString kCannotAccess = QStringLiteral("无法访问 %1：%2");

// Replacing is a rename, which needs only the folder's permission; writing in
// place would need the file's. The file's is what counts, so that a read-only
// file stays protected as it would be on any system that writes in place.
void checkReplaceable(const QString& target) {
    sys::Status info;
    if (const std::error_code err = sys::linkStatus(target, info)) {
        if (sys::is(err, std::errc::no_such_file_or_directory)) {
            return;
        }
        refuse(kCannotAccess.arg(shownPath(target), systemErrorText(err)));
    }
    if (info.kind == sys::Kind::Folder) {
        refuse(QStringLiteral("已有同名的文件夹 %1").arg(shownPath(target)));
    }
    if (const std::error_code err = sys::checkWritable(target)) {
        if (sys::is(err, std::errc::no_such_file_or_directory)) {
            return;  // a link to nothing: the rename replaces the link
        }
        if (sys::is(err, std::errc::permission_denied) || sys::is(err, std::errc::operation_not_permitted) ||
            sys::is(err, std::errc::read_only_file_system)) {
            throw Error(QStringLiteral("文件 %1 是只读的，不能覆盖").arg(shownPath(target)), err);
        }
        refuse(kCannotAccess.arg(shownPath(target), systemErrorText(err)));
    }
}

// The folders an entry needs: all its parts for a folder entry, all but the
// last for a file.
qsizetype foldersOf(const ZipEntry& entry) {
    return entry.isFolder ? entry.parts.size() : entry.parts.size() - 1;
}

}  // namespace

QString extractionRoot(const QString& folder) {
    QString root = folder;
    while (root.size() > 1 && paths::isSeparator(root.back())) {
        root.chop(1);
    }
    return root;
}

void checkTarget(const QString& root, const ZipEntry& entry) {
    files::checkInside(root, root + u'/' + entry.parts.join(u'/') + (entry.isFolder ? "/." : ""));
    QString path = root;
    for (qsizetype i = 0; i < foldersOf(entry); ++i) {
        path += u'/' + entry.parts[i];
        sys::Status info;
        if (sys::status(path, info)) {
            return;  // missing from here on: nothing is in the way
        }
        if (info.kind != sys::Kind::Folder) {
            refuse(paths::kNotAFolder.arg(shownPath(path)));
        }
    }
    if (!entry.isFolder) {
        checkReplaceable(path + u'/' + entry.parts.back());
    }
}

QString prepareTarget(const QString& root, const ZipEntry& entry) {
    QString path = root;
    for (qsizetype i = 0; i < foldersOf(entry); ++i) {
        path += u'/' + entry.parts[i];
        // A link is refused, even to a folder: what lies under a folder the
        // updater creates is never somewhere else.
        files::makeFolder(path);
    }
    if (entry.isFolder) {
        return {};
    }
    const QString target = path + u'/' + entry.parts.back();
    checkReplaceable(target);
    return target;
}

}  // namespace norvex
