// The installation's lock: one updater at a time (declared in Files.h).

#include "platform/files/Files.h"

#include "platform/text/Diagnostics.h"
#include "platform/text/Errors.h"
#include "platform/files/PathRules.h"
#include "platform/files/Rights.h"
#include "platform/files/SystemCalls.h"
#include "platform/files/SystemErrorText.h"

#include <QFile>
#include <QFileInfo>

#include <system_error>

namespace norvex::files {
namespace {

[[noreturn]] void fail(const QString& what, const std::error_code& err) {
    throw Error(what + u'：' + systemErrorText(err), err);
}

}  // namespace

namespace {
std::error_code probeIn(const QString& work) noexcept;
}  // namespace

std::error_code probeWritable(const QString& folder) noexcept {
    const QString work = folder + kWorkFolderName;
    const std::error_code madeError = sys::makeFolder(work, 0700);
    if (madeError && !sys::is(madeError, std::errc::file_exists)) {
        return madeError;
    }
    const std::error_code err = probeIn(work);
    if (!madeError) {
        sys::removeFolder(work);  // unless another updater's lock is in it by now
    }
    return err;
}

namespace {

std::error_code probeIn(const QString& work) noexcept {
    sys::Status info;
    if (const std::error_code err = sys::linkStatus(work, info)) {
        return err;
    }
    if (info.kind != sys::Kind::Folder) {
        return std::make_error_code(info.kind == sys::Kind::Link ? std::errc::too_many_symbolic_link_levels
                                                                  : std::errc::not_a_directory);
    }
    const QString probe = work + QStringLiteral("/probe-%1").arg(sys::processId());
    const QString renamed = probe + QStringLiteral(".renamed");
    int opened = -1;
    if (const std::error_code err =
            sys::open(probe, sys::kWrite | sys::kCreate | sys::kExclusive | sys::kNoFollow, opened, 0600)) {
        return err;
    }
    Fd fd(opened);
    fd.reset();
    if (const std::error_code err = sys::rename(probe, renamed)) {
        sys::removeFile(probe);
        return err;
    }
    return sys::removeFile(renamed);
}

}  // namespace

namespace {

// The work folder, made or found: a real folder of this account's, which
// only this account may enter (0700), so that nobody else can open its lock
// or see its staging. One left by an older updater is made private here.
// False when it went missing meanwhile (another updater removed it).
bool ownWorkFolder(const QString& work) {
    if (const std::error_code err = sys::makeFolder(work, 0700); err && !sys::is(err, std::errc::file_exists)) {
        fail(QStringLiteral("无法创建文件夹 %1").arg(shownPath(work)), err);
    }
    std::error_code openError;
    Fd folder(openNoFollow(work, sys::kRead | sys::kFolder, openError));
    sys::Status info;
    if (!folder) {
        if (sys::is(openError, std::errc::no_such_file_or_directory)) {
            return false;
        }
        if (sys::is(openError, std::errc::too_many_symbolic_link_levels)) {
            throw Error(paths::kLinkLeadsOutside.arg(shownPath(work)));
        }
        if (sys::is(openError, std::errc::not_a_directory)) {
            throw Error(paths::kNotAFolder.arg(shownPath(work)));
        }
        fail(QStringLiteral("无法访问 %1").arg(shownPath(work)), openError);
    }
    if (const std::error_code err = sys::status(folder.get(), info)) {
        fail(QStringLiteral("无法访问 %1").arg(shownPath(work)), err);
    }
    if (!info.ownedByThisAccount) {
        throw Error(paths::kWorkFolderForeign.arg(shownPath(work)));
    }
#ifndef _WIN32
    // (On Windows the folder takes the installation's access list.)
    if ((info.permissions & 0777) != 0700) {
        if (const std::error_code err = sys::setPermissions(folder.get(), 0700)) {
            fail(QStringLiteral("无法设置文件夹 %1 的权限").arg(shownPath(work)), err);
        }
    }
#endif
    return true;
}

// A lock file that another account owns, or that others may read, is none
// of ours: an older updater's, or one opened by someone else to hold its lock
// for ever. It is removed and made again, private.
bool isForeignLock(int fd, [[maybe_unused]] const QString& lockPath) {
#ifdef _WIN32
    // No mode bits: the access list says. One inherited from the
    // installation lets every user who may read it open the lock and hold
    // it without sharing its deletion.
    (void)fd;
    return !rights::isOwnerOnly(lockPath);
#else
    sys::Status info;
    return !sys::status(fd, info) &&
           (!info.ownedByThisAccount || (info.permissions & 0077) != 0);
#endif
}

}  // namespace

std::optional<FolderLock> FolderLock::tryTake(const QString& folder) {
    const QString work = folder + kWorkFolderName;
    const QString lockPath = work + u'/' + kFileName;
    // A holder removes the file as it lets go, so the file opened here may be
    // gone by the time its lock is had: then the lock guards nothing, and the
    // next round makes a new file. A few rounds are plenty.
    bool remade = false;
    for (int round = 0; round < 50; ++round) {
        if (!ownWorkFolder(work)) {
            continue;
        }
        std::error_code openError;
        Fd fd(openNoFollow(lockPath, sys::kRead | sys::kCreate, openError, 0600));
        if (!fd) {
            if (sys::is(openError, std::errc::no_such_file_or_directory)) {
                continue;
            }
            throw Error(QStringLiteral("无法创建文件 %1：%2").arg(shownPath(lockPath), openFailureText(openError)));
        }
        // Made anew once: where the file system keeps no access list
        // (Windows on FAT, Wine on some file systems) the new one is no more
        // private than the old, and is used as it is.
        if (!remade && isForeignLock(fd.get(), lockPath)) {
            remade = true;
            qCInfo(lcPlatform) << "the lock file is not the updater's own (another owner, or open to "
                                  "others); making it anew" << lockPath;
            fd.reset();
            files::removeFile(lockPath);
            continue;
        }
        if (const std::error_code err = sys::tryLockExclusive(fd.get())) {
            if (sys::is(err, std::errc::operation_would_block)) {
                qCInfo(lcPlatform) << "another updater holds the lock" << lockPath;
                return std::nullopt;
            }
            fail(QStringLiteral("无法锁定 %1").arg(shownPath(lockPath)), err);
        }
        sys::Status held;
        sys::Status named;
        if (!sys::status(fd.get(), held) && !sys::linkStatus(lockPath, named) &&
            held.device == named.device && held.inode == named.inode) {
            return FolderLock(lockPath, std::move(fd));
        }
        qCInfo(lcPlatform) << "the lock file was replaced while waiting for it; trying again" << lockPath;
    }
    throw Error(QStringLiteral("无法锁定 %1").arg(shownPath(lockPath)));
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
    // gone once they have the lock, and starts over (see tryTake). Closed
    // before the folder goes: on Windows a removed file that is still open
    // keeps its name (and the folder its entry) until the last close.
    sys::removeFile(lockPath_);
    fd_.reset();
    removeFolderIfEmpty(QFileInfo(lockPath_).path());
}

}  // namespace norvex::files
