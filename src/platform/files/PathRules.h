#pragma once

#include <QChar>
#include <QDir>
#include <QString>
#include <QStringView>

namespace norvex::paths {

// The small rules about names and folders that the file layer and the ZIP
// reader share, so that both read a name the same way.

// Either separator: the vendor's names use "\" as often as "/".
constexpr bool isSeparator(QChar c) noexcept {
    return c == u'/' || c == u'\\';
}

// Whether name begins with a drive ("C:", "d:"), with or without a separator
// after it. Drive letters are ASCII letters only: "É:" is no drive anywhere.
constexpr bool startsWithDrive(QStringView name) noexcept {
    if (name.size() < 2 || name[1] != u':') {
        return false;
    }
    const char16_t letter = name[0].unicode();
    return (letter >= u'A' && letter <= u'Z') || (letter >= u'a' && letter <= u'z');
}

// Something other than a folder (a file, a link) is where a folder must go.
// "%1" is the path.
inline const QString kNotAFolder = QStringLiteral("%1 已经存在，但不是文件夹");

// A link on the way to a target leads out of the installation. "%1" is the
// link.
inline const QString kLinkLeadsOutside =
    QStringLiteral("%1 是一个链接，指向安装文件夹以外的位置；升级程序不会经由它写入任何文件");

// A link where the updater's work folder, or its staging or backup folder,
// must be. "%1" is the path.
inline const QString kWorkFolderLink = QStringLiteral(
    "%1 是一个链接，而不是升级程序自己的文件夹；升级程序不会经由它移动或删除任何文件");

// The updater's work folder belongs to another account: whoever owns it could
// change what the updater stages. "%1" is the folder.
inline const QString kWorkFolderForeign = QStringLiteral(
    "升级程序的工作文件夹 %1 属于别的账户，升级程序不会使用它。请由安装文件夹的所有者删除它后再试");

}  // namespace norvex::paths

namespace norvex {

// A local path as a person or a script reads it in a text, an event or a log
// line: with the system's own separators, "C:\Norvex\Patch.zip" on Windows.
// Paths keep Qt's "/" everywhere else; addresses and the names inside an
// archive are no local paths and are shown as they are spelt.
inline QString shownPath(const QString& path) {
    return QDir::toNativeSeparators(path);
}

}  // namespace norvex
