#pragma once

#include <QChar>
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

}  // namespace norvex::paths
