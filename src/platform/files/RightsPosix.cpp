// The rights rule on POSIX: the effective user against the real one and the
// account pkexec or sudo names; owners and mode bits of the folders above.
#include "platform/files/Rights.h"

#include "platform/files/SystemErrorText.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace norvex::rights {
namespace {

// The account a variable names (PKEXEC_UID, SUDO_UID), when it is set.
std::optional<uid_t> uidFromEnvironment(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0') {
        return std::nullopt;
    }
    return static_cast<uid_t>(value);
}

QString userName(uid_t uid) {
    if (const passwd* entry = ::getpwuid(uid); entry != nullptr && entry->pw_name != nullptr) {
        return QString::fromLocal8Bit(entry->pw_name);
    }
    return QString::number(uid);
}

QString groupName(gid_t gid) {
    if (const group* entry = ::getgrgid(gid); entry != nullptr && entry->gr_name != nullptr) {
        return QString::fromLocal8Bit(entry->gr_name);
    }
    return QString::number(gid);
}

// Every path the system walks through on its way to folder, from the root
// down, as written: a ".." is not folded away, so that the folder before it
// (a link, say) is looked at too.
QStringList foldersDownTo(const QString& folder) {
    const QString absolute = folder.startsWith(u'/') ? folder : QDir::currentPath() + u'/' + folder;
    QStringList chain{QStringLiteral("/")};
    QString path;
    for (const QString& part : absolute.split(u'/', Qt::SkipEmptyParts)) {
        if (part == u'.') {
            continue;
        }
        path += u'/' + part;
        chain.append(path);
    }
    return chain;
}

std::optional<OpenToOthers> judge(const QString& path, bool isInstallation) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return OpenToOthers{path, OpenToOthers::Why::Unknown, systemErrorText(errno)};
    }
    if (S_ISLNK(info.st_mode)) {
        return OpenToOthers{path, OpenToOthers::Why::Link, {}};
    }
    if (!S_ISDIR(info.st_mode)) {
        return OpenToOthers{path, OpenToOthers::Why::NotAFolder, {}};
    }
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
        return OpenToOthers{path, OpenToOthers::Why::Owner, userName(info.st_uid)};
    }
    const bool sticky = !isInstallation && (info.st_mode & S_ISVTX) != 0;
    if ((info.st_mode & S_IWOTH) != 0 && !sticky) {
        return OpenToOthers{path, OpenToOthers::Why::Everyone, {}};
    }
    if ((info.st_mode & S_IWGRP) != 0 && !sticky) {
        return OpenToOthers{path, OpenToOthers::Why::Group, groupName(info.st_gid)};
    }
    return std::nullopt;
}

}  // namespace

bool systemSaysElevated() noexcept {
    const uid_t effective = ::geteuid();
    if (effective == 0 || effective != ::getuid()) {
        return true;
    }
    for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
        if (const std::optional<uid_t> caller = uidFromEnvironment(name); caller && *caller != effective) {
            return true;
        }
    }
    return false;
}

std::optional<OpenToOthers> firstFolderOpenToOthers(const QString& installFolder) {
    const QStringList chain = foldersDownTo(installFolder);
    for (qsizetype i = 0; i < chain.size(); ++i) {
        if (std::optional<OpenToOthers> open = judge(chain[i], i + 1 == chain.size())) {
            return open;
        }
    }
    return std::nullopt;
}

}  // namespace norvex::rights
