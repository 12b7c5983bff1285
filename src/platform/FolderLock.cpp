// The installation's lock: one updater at a time (declared in Files.h).

#include "platform/Files.h"

#include "platform/Diagnostics.h"
#include "platform/Errors.h"
#include "platform/PathRules.h"
#include "platform/SystemErrorText.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvex::files {
namespace {

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

[[noreturn]] void fail(const QString& what, int err) {
    throw Error(what + u'：' + systemErrorText(err), err);
}

}  // namespace

namespace {
int probeIn(const QByteArray& work) noexcept;
}  // namespace

int probeWritable(const QString& folder) noexcept {
    const QByteArray work = native(folder + kWorkFolderName);
    const bool made = ::mkdir(work.constData(), 0777) == 0;
    if (!made && errno != EEXIST) {
        return errno;
    }
    const int err = probeIn(work);
    if (made) {
        ::rmdir(work.constData());  // unless another updater's lock is in it by now
    }
    return err;
}

namespace {

int probeIn(const QByteArray& work) noexcept {
    struct stat info {};
    if (::lstat(work.constData(), &info) != 0) {
        return errno;
    }
    if (!S_ISDIR(info.st_mode)) {
        return S_ISLNK(info.st_mode) ? ELOOP : ENOTDIR;
    }
    const QByteArray probe = work + "/probe-" + QByteArray::number(::getpid());
    const QByteArray renamed = probe + ".renamed";
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno;
    }
    ::close(fd);
    if (::rename(probe.constData(), renamed.constData()) != 0) {
        const int err = errno;
        ::unlink(probe.constData());
        return err;
    }
    if (::unlink(renamed.constData()) != 0) {
        return errno;
    }
    return 0;
}

}  // namespace

std::optional<FolderLock> FolderLock::tryTake(const QString& folder) {
    const QString work = folder + kWorkFolderName;
    const QString lockPath = work + u'/' + kFileName;
    // A holder removes the file as it lets go, so the file opened here may be
    // gone by the time its lock is had: then the lock guards nothing, and the
    // next round makes a new file. A few rounds are plenty.
    for (int round = 0; round < 50; ++round) {
        if (::mkdir(native(work).constData(), 0777) != 0 && errno != EEXIST) {
            fail(QStringLiteral("无法创建文件夹 %1").arg(work), errno);
        }
        struct stat folderInfo {};
        if (::lstat(native(work).constData(), &folderInfo) != 0) {
            if (errno == ENOENT) {
                continue;
            }
            fail(QStringLiteral("无法访问 %1").arg(work), errno);
        }
        if (S_ISLNK(folderInfo.st_mode)) {
            throw Error(paths::kLinkLeadsOutside.arg(work));
        }
        if (!S_ISDIR(folderInfo.st_mode)) {
            throw Error(paths::kNotAFolder.arg(work));
        }
        Fd fd(openNoFollow(lockPath, O_RDONLY | O_CREAT, 0644));
        if (!fd) {
            if (errno == ENOENT) {
                continue;
            }
            const int err = errno;
            throw Error(QStringLiteral("无法创建文件 %1：%2").arg(lockPath, openFailureText(err)));
        }
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            if (err == EWOULDBLOCK) {
                qCInfo(lcPlatform) << "another updater holds the lock" << lockPath;
                return std::nullopt;
            }
            if (err == EINTR) {
                continue;
            }
            fail(QStringLiteral("无法锁定 %1").arg(lockPath), err);
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(fd.get(), &held) == 0 && ::lstat(native(lockPath).constData(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            return FolderLock(lockPath, std::move(fd));
        }
        qCInfo(lcPlatform) << "the lock file was replaced while waiting for it; trying again" << lockPath;
    }
    throw Error(QStringLiteral("无法锁定 %1").arg(lockPath));
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        release();
        lockPath_ = std::move(other.lockPath_);
        fd_ = std::move(other.fd_);
    }
    return *this;
}

FolderLock::~FolderLock() {
    release();
}

void FolderLock::release() noexcept {
    if (!fd_) {
        return;
    }
    // Still held while the file goes: whoever opened it meanwhile finds it
    // gone once they have the lock, and starts over (see tryTake).
    ::unlink(native(lockPath_).constData());
    removeFolderIfEmpty(QFileInfo(lockPath_).path());
    fd_.reset();
}

}  // namespace norvex::files
