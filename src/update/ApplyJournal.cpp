#include "update/ApplyJournal.h"

#include "platform/text/Diagnostics.h"
#include "platform/text/Errors.h"
#include "platform/files/FileCheck.h"
#include "platform/files/PathRules.h"
#include "platform/files/SystemCalls.h"
#include "platform/files/SystemErrorText.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <optional>

namespace norvex::apply {

bool exists(const QString& path) {
    sys::Status info;
    return !sys::linkStatus(path, info);
}

bool isFolder(const QString& path) {
    sys::Status info;
    return !sys::linkStatus(path, info) && info.kind == sys::Kind::Folder;
}

// The folders a rollback moved files in, on the disk before the journal
// goes, or a power cut could leave some of the moves undone with no journal
// left to finish them.
void syncFoldersMovedIn(const Journal& journal, const QString& install, const QString& work) {
    QStringList changed{install};
    for (const Journal::Move& move : journal.moves) {
        changed << QFileInfo(install + move.path).path() << QFileInfo(work + u'/' + kStage + u'/' + move.path).path()
                << QFileInfo(work + u'/' + kBackup + u'/' + move.path).path();
    }
    changed.removeDuplicates();
    for (const QString& folder : std::as_const(changed)) {
        if (isFolder(folder)) {
            files::syncFolder(folder);
        }
    }
}

// Whether the file at target is the one the commit moved there from staged.
// By its size and content where the journal has a CRC: a file system that
// numbers its files anew at each mount (vfat, exFAT, CIFS with noserverino,
// many FUSE ones) gives the same file another inode after a power cut, and
// may give its old inode to another file. Journals of format 2 go by size
// and inode (the device number is left out: it is not stable across a
// reboot); format 1 ones know no identity, only that the staged file left.
bool isTheStagedFile(const Journal::Move& move, const std::optional<files::Identity>& found,
                     const QString& target, const QString& staged) {
    if (!move.staged) {
        return !exists(staged);
    }
    if (!found || found->size != move.staged->size) {
        return false;
    }
    if (move.crc32) {
        return files::crc32OfFile(target) == move.crc32;
    }
    return found->inode == move.staged->inode;
}

// Puts every file of the journal back where it was, from the last move to the
// first. Each move is undone from what is on disk, so that a rollback killed
// half-way can simply run again:
//   staged file gone, target is it    ->  the new file is in place: back to stage
//   backup present, target gone       ->  the old file is aside: back into place
// A target that is not provably the staged file (another identity, or a
// journal of format 1 whose staged file is still there) is left alone. Throws
// when a backup could not be put back: the journal then stays, and so does
// every file it still needs.
void rollBack(const Journal& journal, const QString& install, const QString& work,
              const std::function<void()>& beforeRename) {
    const auto rename = [&](const QString& from, const QString& to) {
        if (beforeRename) {
            beforeRename();
        }
        files::replace(from, to);
    };
    // Nothing is moved unless every path stays inside on disk too.
    for (const Journal::Move& move : journal.moves) {
        files::checkInside(install, install + move.path);
    }
    QStringList notRestored;
    for (auto move = journal.moves.crbegin(); move != journal.moves.crend(); ++move) {
        const QString target = install + move->path;
        const QString staged = work + u'/' + kStage + u'/' + move->path;
        const QString backup = work + u'/' + kBackup + u'/' + move->path;
        const std::optional<files::Identity> targetIdentity = files::identityOf(target);
        bool targetThere = targetIdentity.has_value();
        const bool targetIsStaged = isTheStagedFile(*move, targetIdentity, target, staged);
        if (targetThere && targetIsStaged && !exists(staged)) {
            files::makeFolders(QFileInfo(staged).path());
            rename(target, staged);
            targetThere = false;
            qCInfo(lcUpdate) << "rollback: took back the new" << move->path;
        } else if (targetThere && !exists(staged)) {
            qCInfo(lcUpdate) << "rollback: left" << move->path << "in place: it is not the file the commit put there";
        }
        if (move->existed && exists(backup)) {
            if (targetThere) {
                notRestored.append(shownPath(move->path));
            } else {
                rename(backup, target);
                qCInfo(lcUpdate) << "rollback: restored the old" << move->path;
            }
        }
    }
    if (!notRestored.isEmpty()) {
        throw Error(QStringLiteral("无法恢复被中断的升级之前的文件：%1 已被别的文件占用，原来的文件保存在 %2 中")
                        .arg(notRestored.join(QStringLiteral("、")), shownPath(work + u'/' + kBackup)));
    }
    for (auto folder = journal.folders.crbegin(); folder != journal.folders.crend(); ++folder) {
        files::checkInside(install, install + *folder + QStringLiteral("/."));
        files::removeFolderIfEmpty(install + *folder);
    }
    syncFoldersMovedIn(journal, install, work);
}

namespace {

// What must be a real folder of this account's; nothing when it is.
std::optional<QString> whyNotOwnFolder(const QString& path) {
    sys::Status info;
    if (const std::error_code err = sys::linkStatus(path, info)) {
        return QStringLiteral("无法访问 %1：%2").arg(shownPath(path), systemErrorText(err));
    }
    if (info.kind == sys::Kind::Link) {
        return paths::kWorkFolderLink.arg(shownPath(path));
    }
    if (info.kind != sys::Kind::Folder) {
        return paths::kNotAFolder.arg(shownPath(path));
    }
    if (!info.ownedByThisAccount) {
        return paths::kWorkFolderForeign.arg(shownPath(path));
    }
    return std::nullopt;
}

}  // namespace

void checkWorkFolder(const QString& work) {
    for (const QString& path : {work, work + u'/' + kStage, work + u'/' + kBackup}) {
        if (path != work && !exists(path)) {
            continue;
        }
        if (const std::optional<QString> why = whyNotOwnFolder(path)) {
            throw Error(*why);
        }
    }
}

namespace {

// A file of the work folder that a running program holds: on Windows the
// updater's own old image, or a DLL it loaded, once an update has moved it
// aside into the backup folder. Windows removes neither but renames both, so
// it goes into the leftover folder under a free name, out of the way of the
// next staging and backup, and a later start removes it once nothing holds
// it. Throws the removal's error for any other failure, or when the rename
// fails too.
void removeOrPutAside(const QString& work, const QString& entry) {
    const QString leftover = work + u'/' + kLeftover;
    for (;;) {  // each round moves one file out of entry, or ends
        QString failed;
        try {
            files::removeTree(work + u'/' + entry, &failed);
            return;
        } catch (const Error& error) {
            if (!sys::mayBeInUse(error.systemError()) || failed.isEmpty()) {
                throw;
            }
            if (entry == kLeftover) {
                qCInfo(lcUpdate) << "left for a later start, still in use:" << failed;
                return;
            }
            files::makeFolder(leftover);
            QString aside;
            for (int n = 1; aside.isEmpty() || exists(aside); ++n) {
                aside = leftover + u'/' + QString::number(n);
            }
            if (sys::rename(failed, aside)) {
                throw;
            }
            qCInfo(lcUpdate) << "in use, moved aside for a later start:" << failed;
        }
    }
}

}  // namespace

// Empties the work folder but for the lock of whoever holds it, and removes
// the folder itself when nothing is left. The journal goes first: once it is
// gone, what remains is nothing but leftovers, whatever stops the removal
// half-way. Its entries go as links where they are links; a file in use
// that only a rename can move (Windows) waits in the leftover folder.
void removeWorkFolder(const QString& work) {
    if (!exists(work)) {
        return;
    }
    if (const std::optional<QString> why = whyNotOwnFolder(work)) {
        throw Error(*why);
    }
    files::removeFile(work + u'/' + kJournal);
    files::removeFile(work + u'/' + kDone);
    const QDir folder(work);
    const QStringList entries =
        folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        if (entry != files::FolderLock::kFileName && entry != kLeftover) {
            removeOrPutAside(work, entry);
        }
    }
    removeOrPutAside(work, kLeftover);  // last: it may have just received something
    files::removeFolderIfEmpty(work);  // not while a lock is in it
}

bool holdsUpdateWork(const QString& work) {
    const QStringList entries = QDir(work).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                     QDir::NoDotAndDotDot);
    return std::any_of(entries.cbegin(), entries.cend(),
                       [](const QString& entry) { return entry != files::FolderLock::kFileName; });
}

}  // namespace norvex::apply

namespace norvex {
namespace {

// A journal names every file an update moves, a few hundred bytes each: far
// below this for any release, and a file above it is no journal of ours.
constexpr qint64 kMaxJournalBytes = qint64{256} * 1024 * 1024;

}  // namespace

using namespace apply;

Recovery recoverInterruptedApply(const QString& installFolder,
                                 const std::function<void()>& beforeRename) {
    const QString work = installFolder + files::kWorkFolderName;
    if (!isFolder(work) || !holdsUpdateWork(work)) {
        return Recovery::Nothing;
    }
    const QString journalPath = work + u'/' + kJournal;
    if (exists(journalPath) && !exists(work + u'/' + kDone)) {
        checkWorkFolder(work);  // before anything moves through it
    }
    if (!exists(journalPath)) {
        removeWorkFolder(work);
        return Recovery::StagingRemoved;
    }
    if (exists(work + u'/' + kDone)) {
        removeWorkFolder(work);
        return Recovery::Completed;
    }
    // Read and closed before the rollback: on Windows a file still open
    // cannot be removed with the work folder.
    const Journal journal = [&journalPath] {
        QByteArray bytes;
        try {
            bytes = files::readSmallFile(journalPath, kMaxJournalBytes);
        } catch (const Error& e) {
            const QString why = e.systemError() ? systemErrorText(e.systemError()) : e.message();
            throw Error(QStringLiteral("无法读取升级日志 %1：%2").arg(shownPath(journalPath), why),
                        e.systemError());
        }
        return Journal::fromJson(bytes, journalPath);
    }();
    qCInfo(lcUpdate) << "recovery: rolling back an interrupted commit of" << journal.moves.size() << "moves";
    rollBack(journal, installFolder, work, beforeRename);
    removeWorkFolder(work);
    return Recovery::RolledBack;
}

}  // namespace norvex
