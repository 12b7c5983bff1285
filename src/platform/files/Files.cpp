/*
 * Wraps the sys:: calls so that a failure becomes an Error naming the path, or, in the noexcept
 * functions, a returned or dropped error code. Opened descriptors are held in an Fd, so a throw
 * halfway closes them. A name to be placed under a folder is first settled as text by partsInside,
 * which pathInside builds on; checkInside then walks the folders on disk, because text alone
 * cannot show where a link leads.
 */
#include "platform/files/Files.h"

#include "platform/text/Diagnostics.h"
#include "platform/text/Errors.h"
#include "platform/files/OutputFile.h"
#include "platform/files/PathRules.h"
#include "platform/files/ReplacingFile.h"
#include "platform/files/SystemErrorText.h"

#include "platform/files/SystemCalls.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace norvex::files {
namespace {

[[noreturn]] void fail(const QString& what, const std::error_code& err) {
    throw Error(what + u'：' + systemErrorText(err), err);
}

using paths::kLinkLeadsOutside;

// Expects both paths resolved. The character after root must be a slash, so "/opt/app2" does not
// count as within "/opt/app". Equality is tested first, which keeps at(root.size()) in range. The
// root "/" needs its own case because it already ends in the slash looked for.
bool within(const QString& path, const QString& root) {
    if (root == u'/') {
        return path.startsWith(u'/');
    }
    return path == root || (path.startsWith(root) && path.at(root.size()) == u'/');
}

// what is a message with its %1 still open; it is filled in only when something fails. The
// descriptor that wrote the data is not needed, as a sync applies to the file and not to the
// descriptor it is asked through.
void sync(const QString& path, unsigned flags, const QString& what) {
    int opened = -1;
    const std::error_code openError = sys::open(path, flags, opened);
    const Fd fd(opened);
    if (openError) {
        fail(what.arg(shownPath(path)), openError);
    }
    if (const std::error_code err = sys::sync(fd.get())) {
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
    // For ".norvex-update" this gives "NORVEX": the leading dot is skipped and six letters fill it
    // before the hyphen is reached.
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
        // The size test demands a digit: all_of is true for an empty range, so a bare "~" would
        // otherwise pass.
        return rest.size() >= 2 && rest.front() == u'~' &&
               std::all_of(rest.begin() + 1, rest.end(), isDigit);
    };
    if (part.startsWith(kept, Qt::CaseInsensitive) && endsInNumber(part.mid(kept.size()))) {
        return true;
    }
    const QStringView two = QStringView(kept).left(2);
    // The hashed form, such as "NO1A2B~1": "NO", four hexadecimal digits, then "~1". The size test
    // comes first because begin() + 6 must lie inside part.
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

std::error_code Fd::close() noexcept {
    // Emptied before the close, so the destructor finds -1 and does not close the same number
    // again, which another open may have been given by then.
    const int fd = std::exchange(fd_, -1);
    return fd < 0 ? std::error_code() : sys::close(fd);
}

std::error_code writeAll(int fd, const char* data, std::size_t size) noexcept {
    while (size > 0) {
        std::size_t written = 0;
        if (const std::error_code err = sys::write(fd, data, size, written)) {
            if (sys::is(err, std::errc::interrupted)) {
                continue;
            }
            return err;
        }
        // After a partial write only the rest is tried again: with 4 of 10 bytes written, data
        // moves on by 4 and 6 remain.
        data += written;
        size -= written;
    }
    return {};
}

std::error_code writeAllAt(int fd, const char* data, std::size_t size, std::int64_t offset) noexcept {
    while (size > 0) {
        std::size_t written = 0;
        if (const std::error_code err = sys::writeAt(fd, data, size, offset, written)) {
            if (sys::is(err, std::errc::interrupted)) {
                continue;
            }
            return err;
        }
        data += written;
        size -= written;
        // The position has to move together with data, or the rest would overwrite what was just
        // written.
        offset += static_cast<std::int64_t>(written);
    }
    return {};
}

void replace(const QString& from, const QString& to, const QString& shownAs) {
    if (const std::error_code err = sys::rename(from, to)) {
        fail(QStringLiteral("无法替换文件 %1").arg(shownPath(shownAs.isEmpty() ? to : shownAs)), err);
    }
}

void writeReplacing(const QString& path, const QByteArray& bytes, unsigned mode, bool durable) {
    // The rename replaces a link at path rather than writing where it leads,
    // and a link lends no permission bits either.
    ReplacingFile out(path, permissionsToKeep(path, mode));
    out.write(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // The order matters for durability: the data reaches the disk before the rename gives it the
    // name, and the folder is synced after the rename, since the new entry is what that sync must
    // save.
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
        std::error_code err;
        const Fd fd(openNoFollow(path, sys::kRead, err));
        if (!fd) {
            fail(what.arg(shownPath(path)), err);
        }
        sys::startWriteback(fd.get(), true);
    }
    for (const QString& path : paths) {
        std::error_code openError;
        const Fd fd(openNoFollow(path, sys::kRead, openError));
        if (!fd) {
            fail(what.arg(shownPath(path)), openError);
        }
        if (const std::error_code err = sys::syncData(fd.get())) {
            fail(what.arg(shownPath(path)), err);
        }
    }
}

void syncFolder(const QString& path) {
    sync(path, sys::kRead | sys::kFolder, QStringLiteral("无法把文件夹 %1 写入磁盘"));
}

std::optional<Identity> identityOf(const QString& path) {
    sys::Status info;
    // Any failure gives nothing, a refused access as well as a missing name, so an empty answer
    // does not prove that the name is free.
    if (sys::linkStatus(path, info)) {
        return std::nullopt;
    }
    return Identity{info.device, info.inode, info.size};
}

void removeFile(const QString& path) {
    if (const std::error_code err = sys::removeFile(path); err && !sys::is(err, std::errc::no_such_file_or_directory)) {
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
    // Creating first and looking only after a failure leaves no gap in which another process could
    // make the folder between a check and the creation.
    const std::error_code err = sys::makeFolder(folder);
    if (!err) {
        return;
    }
    sys::Status info;
    if (sys::is(err, std::errc::file_exists) && !sys::linkStatus(folder, info)) {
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
        // Any error here counts as missing, not only an absent name; the creation below then meets
        // the real reason and reports it. For "/a/b/c" with only "/a" present, missing becomes
        // "/a/b", "/a/b/c", the order in which they can be made.
        if (!sys::status(path, info)) {
            if (info.kind != sys::Kind::Folder) {
                throw Error(paths::kNotAFolder.arg(shownPath(path)));
            }
            break;
        }
        missing.prepend(path);
        const QString parent = QFileInfo(path).path();
        // The top of the path is its own parent; without this stop the loop would never end when
        // no status succeeds.
        if (parent == path) {
            break;
        }
        path = parent;
    }
    QStringList created;
    for (const QString& part : std::as_const(missing)) {
        if (const std::error_code err = sys::makeFolder(part)) {
            sys::Status info;
            const bool there = sys::is(err, std::errc::file_exists) && !sys::status(part, info);
            // Someone else made the folder since the first loop looked. It serves as well, but
            // stays out of created, which lists only what this call made.
            if (there && info.kind == sys::Kind::Folder) {
                continue;
            }
            if (sys::is(err, std::errc::file_exists)) {
                throw Error(paths::kNotAFolder.arg(shownPath(part)));
            }
            fail(QStringLiteral("无法创建文件夹 %1").arg(shownPath(part)), err);
        }
        created.append(part);
    }
    return created;
}

void removeTree(const QString& path, QString* failedPath) {
    const auto failAt = [failedPath](const QString& failed, const std::error_code& err) {
        // Set before the throw, because the caller gets no return value to read it from.
        if (failedPath) {
            *failedPath = failed;
        }
        fail(QStringLiteral("无法删除 %1").arg(shownPath(failed)), err);
    };
    sys::Status info;
    // Looks at the link itself: a link to a folder is not Kind::Folder here, so it is removed as a
    // single entry and the tree behind it is left alone.
    if (const std::error_code err = sys::linkStatus(path, info)) {
        if (sys::is(err, std::errc::no_such_file_or_directory)) {
            return;
        }
        failAt(path, err);
    }
    if (info.kind != sys::Kind::Folder) {
        if (const std::error_code err = sys::removeFile(path); err && !sys::is(err, std::errc::no_such_file_or_directory)) {
            failAt(path, err);
        }
        return;
    }
    QString failed;
    if (const std::error_code err = sys::removeFolderTree(path, failed)) {
        failAt(failed.isEmpty() ? path : failed, err);
    }
}

// "a/./b/../c" gives "a", "c". A single leading slash only makes an empty part, so "/a" gives "a".
// An empty name gives an empty list, not a refusal, and pathInside then returns root itself.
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
                // Remembered rather than ignored: "a/../../b" takes back "a", then climbs out, and
                // would otherwise end as a harmless-looking "b".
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
    // The last part has no separator after it, so it is still waiting in part.
    flush();
    if (climbed) {
        return std::nullopt;
    }
    return parts;
}

bool isReserved(const QStringList& parts) {
    // Only the first part counts: "sub/.norvex-update" is an ordinary name. This relies on
    // partsInside having resolved the parts, so that "x/../.norvex-update/lock" arrives with the
    // work folder in front.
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
    // Trailing slashes go so that joining adds exactly one. A root of "/" is kept, and walk then
    // starts empty, which makes the first step "/usr" and not "//usr".
    while (base.size() > 1 && base.endsWith(u'/')) {
        base.chop(1);
    }
    if (!path.startsWith(base)) {
        throw Error(QStringLiteral("%1 不在安装文件夹 %2 之内").arg(shownPath(path), shownPath(base)));
    }
    const QStringList parts = path.mid(base.size()).split(u'/', Qt::SkipEmptyParts);
    std::optional<QString> realRoot;
    QString walk = base == u'/' ? QString() : base;
    // Stops before the last part, so a path directly under root needs no look at the disk.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] == QStringLiteral("..")) {
            throw Error(QStringLiteral("%1 不在安装文件夹 %2 之内").arg(shownPath(path), shownPath(base)));
        }
        walk += u'/' + parts[i];
        sys::Status info;
        if (const std::error_code err = sys::linkStatus(walk, info)) {
            if (sys::is(err, std::errc::no_such_file_or_directory) || sys::is(err, std::errc::not_a_directory)) {
                return;  // created later, as a real folder
            }
            fail(QStringLiteral("无法访问 %1").arg(shownPath(walk)), err);
        }
        if (info.kind == sys::Kind::Link) {
            // Resolved once, and only when a link turns up. The root may itself be reached through
            // a link: if "/app" leads to "/data/app", a link inside resolves to "/data/app/lib",
            // which must be compared with the resolved root, not with "/app".
            if (!realRoot) {
                QString resolved;
                if (const std::error_code err = sys::resolvedPath(base, resolved)) {
                    fail(QStringLiteral("无法访问 %1").arg(shownPath(base)), err);
                }
                realRoot = resolved;
            }
            QString target;
            // A link that cannot be resolved, such as one whose target is gone, is refused like
            // one that leads outside. After an accepted link the walk goes on through it, so links
            // further down are checked too.
            if (sys::resolvedPath(walk, target) || !within(target, *realRoot)) {
                throw Error(kLinkLeadsOutside.arg(shownPath(walk)));
            }
        } else if (info.kind != sys::Kind::Folder) {
            return;  // whoever creates something under it reports that
        }
    }
}

int openNoFollow(const QString& path, unsigned flags, std::error_code& err, unsigned mode) noexcept {
    int fd = -1;
    err = sys::open(path, flags | sys::kNoFollow, fd, mode);
    return fd;
}

QString openFailureText(const std::error_code& err) {
    if (sys::is(err, std::errc::too_many_symbolic_link_levels)) {
        return QStringLiteral("这是一个链接，升级程序不会经由链接写入文件");
    }
    return systemErrorText(err);
}

}  // namespace norvex::files
