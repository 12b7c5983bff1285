#include "platform/files/Files.h"

#include "platform/text/Diagnostics.h"
#include "platform/text/Errors.h"
#include "platform/files/PathRules.h"
#include "platform/files/ReplacingFile.h"
#include "platform/text/SystemErrorText.h"

#include "platform/files/SystemCalls.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <utility>

#include <cerrno>

namespace norvex::files {
namespace {

[[noreturn]] void fail(const QString& what, int err) {
    throw Error(what + u'：' + systemErrorText(err), err);
}

using paths::kLinkLeadsOutside;

bool within(const QString& path, const QString& root) {
    if (root == u'/') {
        return path.startsWith(u'/');
    }
    return path == root || (path.startsWith(root) && path.at(root.size()) == u'/');
}

void sync(const QString& path, unsigned flags, const QString& what) {
    const Fd fd(sys::open(path, flags));
    if (!fd) {
        fail(what.arg(shownPath(path)), errno);
    }
    if (const int err = sys::sync(fd.get()); err != 0) {
        fail(what.arg(shownPath(path)), err);
    }
}

// The short (8.3) names Windows may give the work folder besides its own,
// through which "NORVEX~1\journal" is the work folder's journal: the first
// six characters it keeps of the name, upper-cased, then "~" and a number;
// once four of those are taken in the folder, the first two, four
// hexadecimal digits of a hash, "~" and a number. On Windows the file system
// could be asked (GetShortPathNameW), but only once the folder is there, and
// these patterns cover every alias it can give.
// Matched by hand, not by a regular expression: this runs in the
// extraction's worker threads, and PCRE2's JIT crashed there under Wine.
bool isWorkFolderShortName(QStringView part) {
    QString kept;  // the name has no other character a short name leaves out
    for (const QChar c : kWorkFolderName) {
        if (c != u'.' && c != u' ' && kept.size() < 6) {
            kept.append(c.toUpper());
        }
    }
    const auto isDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    const auto isHex = [&](QChar c) {
        return isDigit(c) || (c.toUpper() >= u'A' && c.toUpper() <= u'F');
    };
    // "~" and one digit or more, to the end.
    const auto endsInNumber = [&](QStringView rest) {
        return rest.size() >= 2 && rest.front() == u'~' &&
               std::all_of(rest.begin() + 1, rest.end(), isDigit);
    };
    if (part.startsWith(kept, Qt::CaseInsensitive) && endsInNumber(part.mid(kept.size()))) {
        return true;
    }
    const QStringView two = QStringView(kept).left(2);
    return part.size() > 6 && part.startsWith(two, Qt::CaseInsensitive) &&
           std::all_of(part.begin() + 2, part.begin() + 6, isHex) && endsInNumber(part.mid(6));
}

}  // namespace

void Fd::reset(int fd) noexcept {
    if (fd_ >= 0) {
        sys::close(fd_);
    }
    fd_ = fd;
}

int Fd::close() noexcept {
    const int fd = std::exchange(fd_, -1);
    return fd < 0 ? 0 : sys::close(fd);
}

int writeAll(int fd, const char* data, std::size_t size) noexcept {
    while (size > 0) {
        const std::int64_t written = sys::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

int writeAllAt(int fd, const char* data, std::size_t size, std::int64_t offset) noexcept {
    while (size > 0) {
        const std::int64_t written = sys::writeAt(fd, data, size, offset);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
        offset += written;
    }
    return 0;
}

void replace(const QString& from, const QString& to, const QString& shownAs) {
    if (const int err = sys::rename(from, to); err != 0) {
        fail(QStringLiteral("无法替换文件 %1").arg(shownPath(shownAs.isEmpty() ? to : shownAs)), err);
    }
}

void writeReplacing(const QString& path, const QByteArray& bytes, mode_t mode, bool durable) {
    // The rename replaces a link at path rather than writing where it leads,
    // and a link lends no permission bits either.
    sys::Status existing;
    if (sys::linkStatus(path, existing) == 0 && existing.kind != sys::Kind::Link) {
        mode = static_cast<mode_t>(existing.permissions);
    }
    ReplacingFile out(path, mode);
    out.write(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (durable) {
        out.sync();
    }
    out.commit();
    if (durable) {
        syncFolder(QFileInfo(path).path());
    }
}

void syncFile(const QString& path) {
    sync(path, sys::kRead, QStringLiteral("无法把文件 %1 写入磁盘"));
}

void syncFilesData(const QStringList& paths) {
    const QString what = QStringLiteral("无法把文件 %1 写入磁盘");
    // Opening is cheap next to syncing; each file is opened twice so that no
    // more than one descriptor is held at a time.
    for (const QString& path : paths) {
        const Fd fd(openNoFollow(path, sys::kRead));
        if (!fd) {
            fail(what.arg(shownPath(path)), errno);
        }
        sys::startWriteback(fd.get(), true);
    }
    for (const QString& path : paths) {
        const Fd fd(openNoFollow(path, sys::kRead));
        if (!fd) {
            fail(what.arg(shownPath(path)), errno);
        }
        if (const int err = sys::syncData(fd.get()); err != 0) {
            fail(what.arg(shownPath(path)), err);
        }
    }
}

void syncFolder(const QString& path) {
    sync(path, sys::kRead | sys::kFolder, QStringLiteral("无法把文件夹 %1 写入磁盘"));
}

std::optional<Identity> identityOf(const QString& path) {
    sys::Status info;
    if (sys::linkStatus(path, info) != 0) {
        return std::nullopt;
    }
    return Identity{info.device, info.inode, info.size};
}

void removeFile(const QString& path) {
    if (const int err = sys::removeFile(path); err != 0 && err != ENOENT) {
        fail(QStringLiteral("无法删除 %1").arg(shownPath(path)), err);
    }
}

void discardFile(const QString& path) noexcept {
    sys::removeFile(path);
}

void removeFolderIfEmpty(const QString& path) noexcept {
    sys::removeFolder(path);
}

void makeFolder(const QString& folder) {
    const int err = sys::makeFolder(folder);
    if (err == 0) {
        return;
    }
    sys::Status info;
    if (err == EEXIST && sys::linkStatus(folder, info) == 0) {
        if (info.kind == sys::Kind::Folder) {
            return;
        }
        throw Error(paths::kNotAFolder.arg(shownPath(folder)));
    }
    fail(QStringLiteral("无法创建文件夹 %1").arg(shownPath(folder)), err);
}

QStringList makeFolders(const QString& folder) {
    QStringList missing;
    QString path = QDir::cleanPath(folder);
    for (;;) {
        sys::Status info;
        if (sys::status(path, info) == 0) {
            if (info.kind != sys::Kind::Folder) {
                throw Error(paths::kNotAFolder.arg(shownPath(path)));
            }
            break;
        }
        missing.prepend(path);
        const QString parent = QFileInfo(path).path();
        if (parent == path) {
            break;
        }
        path = parent;
    }
    QStringList created;
    for (const QString& part : std::as_const(missing)) {
        if (const int err = sys::makeFolder(part); err != 0) {
            sys::Status info;
            const bool there = err == EEXIST && sys::status(part, info) == 0;
            if (there && info.kind == sys::Kind::Folder) {
                continue;
            }
            if (err == EEXIST) {
                throw Error(paths::kNotAFolder.arg(shownPath(part)));
            }
            fail(QStringLiteral("无法创建文件夹 %1").arg(shownPath(part)), err);
        }
        created.append(part);
    }
    return created;
}

void removeTree(const QString& path, QString* failedPath) {
    const auto failAt = [failedPath](const QString& failed, int err) {
        if (failedPath) {
            *failedPath = failed;
        }
        fail(QStringLiteral("无法删除 %1").arg(shownPath(failed)), err);
    };
    sys::Status info;
    if (const int err = sys::linkStatus(path, info); err != 0) {
        if (err == ENOENT) {
            return;
        }
        failAt(path, err);
    }
    if (info.kind != sys::Kind::Folder) {
        if (const int err = sys::removeFile(path); err != 0 && err != ENOENT) {
            failAt(path, err);
        }
        return;
    }
    QString failed;
    if (const int err = sys::removeFolderTree(path, failed); err != 0) {
        failAt(failed.isEmpty() ? path : failed, err);
    }
}

std::optional<QStringList> partsInside(const QString& name) {
    const bool drive = paths::startsWithDrive(name);
    const bool share = name.size() >= 2 && (name[0] == u'/' || name[0] == u'\\') &&
                       (name[1] == u'/' || name[1] == u'\\');
    if (drive || share) {
        return std::nullopt;
    }
    QStringList parts;
    QString part;
    bool climbed = false;
    const auto flush = [&] {
        if (part == QStringLiteral("..")) {
            if (parts.isEmpty()) {
                climbed = true;
            } else {
                parts.removeLast();
            }
        } else if (!part.isEmpty() && part != u'.') {
            parts.append(part);
        }
        part.clear();
    };
    for (const QChar c : name) {
        if (c == u'/' || c == u'\\') {
            flush();
        } else {
            part.append(c);
        }
    }
    flush();
    if (climbed) {
        return std::nullopt;
    }
    return parts;
}

bool isReserved(const QStringList& parts) {
    return !parts.isEmpty() && (parts.front().compare(kWorkFolderName, Qt::CaseInsensitive) == 0 ||
                                isWorkFolderShortName(parts.front()));
}

std::optional<QString> pathInside(const QString& root, const QString& name) {
    const std::optional<QStringList> parts = partsInside(name);
    if (!parts) {
        return std::nullopt;
    }
    return root + parts->join(u'/');
}

void checkInside(const QString& root, const QString& path) {
    QString base = root;
    while (base.size() > 1 && base.endsWith(u'/')) {
        base.chop(1);
    }
    if (!path.startsWith(base)) {
        throw Error(QStringLiteral("%1 不在安装文件夹 %2 之内").arg(shownPath(path), shownPath(base)));
    }
    const QStringList parts = path.mid(base.size()).split(u'/', Qt::SkipEmptyParts);
    std::optional<QString> realRoot;
    QString walk = base == u'/' ? QString() : base;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] == QStringLiteral("..")) {
            throw Error(QStringLiteral("%1 不在安装文件夹 %2 之内").arg(shownPath(path), shownPath(base)));
        }
        walk += u'/' + parts[i];
        sys::Status info;
        if (const int err = sys::linkStatus(walk, info); err != 0) {
            if (err == ENOENT || err == ENOTDIR) {
                return;  // created later, as a real folder
            }
            fail(QStringLiteral("无法访问 %1").arg(shownPath(walk)), err);
        }
        if (info.kind == sys::Kind::Link) {
            if (!realRoot) {
                realRoot = sys::resolvedPath(base);
                if (!realRoot) {
                    fail(QStringLiteral("无法访问 %1").arg(shownPath(base)), errno);
                }
            }
            const std::optional<QString> target = sys::resolvedPath(walk);
            if (!target || !within(*target, *realRoot)) {
                throw Error(kLinkLeadsOutside.arg(shownPath(walk)));
            }
        } else if (info.kind != sys::Kind::Folder) {
            return;  // whoever creates something under it reports that
        }
    }
}

int openNoFollow(const QString& path, unsigned flags, mode_t mode) noexcept {
    return sys::open(path, flags | sys::kNoFollow, mode);
}

QString openFailureText(int err) {
    if (err == ELOOP) {
        return QStringLiteral("这是一个链接，升级程序不会经由链接写入文件");
    }
    return systemErrorText(err);
}

}  // namespace norvex::files
