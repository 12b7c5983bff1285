#include "update/Apply.h"

#include "platform/Diagnostics.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/ZipReader.h"
#include "version/Freshness.h"
#include "version/IniFile.h"
#include "version/VersionFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <exception>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace norvex {
namespace {

const QString kStage = QStringLiteral("stage");
const QString kBackup = QStringLiteral("backup");
const QString kJournal = QStringLiteral("journal");
const QString kDone = QStringLiteral("done");
constexpr int kJournalFormat = 2;

}  // namespace

// The journal: what the commit is about to do, written and synced before it
// does any of it. Paths are relative to the installation folder, with "/".
// Each move records the staged file's identity, so that a rollback moves back
// only a file that provably is the one the commit put there.
struct Journal {
    QStringList folders;  // created by the commit, outermost first
    struct Move {
        QString path;
        bool existed = false;  // the old file goes to the backup folder
        std::optional<files::Identity> staged;  // missing in journals of format 1
    };
    QList<Move> moves;  // in order; the version file last

    QByteArray toJson() const {
        QJsonArray moveList;
        for (const Move& move : moves) {
            QJsonObject entry{{"path", move.path}, {"existed", move.existed}};
            if (move.staged) {
                entry.insert("device", QString::number(move.staged->device));
                entry.insert("inode", QString::number(move.staged->inode));
                entry.insert("size", QString::number(move.staged->size));
            }
            moveList.append(entry);
        }
        return QJsonDocument(QJsonObject{{"format", kJournalFormat},
                                         {"folders", QJsonArray::fromStringList(folders)},
                                         {"moves", moveList}})
            .toJson(QJsonDocument::Compact);
    }

    // Refuses a journal that is damaged, or that names anything outside the
    // installation or inside the work folder: a journal is only a file in a
    // folder anybody with the installation's rights can write.
    static Journal fromJson(const QByteArray& bytes, const QString& path) {
        const auto damaged = [&] {
            return Error(QStringLiteral("升级日志 %1 已损坏，无法撤销上次被中断的升级").arg(path));
        };
        QJsonParseError error{};
        const QJsonObject object = QJsonDocument::fromJson(bytes, &error).object();
        const int format = object.value("format").toInt();
        if (error.error != QJsonParseError::NoError || (format != 1 && format != kJournalFormat)) {
            throw damaged();
        }
        Journal journal;
        for (const QJsonValue& folder : object.value("folders").toArray()) {
            journal.folders.append(checkedPath(folder, path));
        }
        for (const QJsonValue& value : object.value("moves").toArray()) {
            const QJsonObject move = value.toObject();
            Move entry{checkedPath(move.value("path"), path), move.value("existed").toBool(), {}};
            if (format >= 2) {
                bool ok[3] = {false, false, false};
                entry.staged = files::Identity{move.value("device").toString().toULongLong(&ok[0]),
                                            move.value("inode").toString().toULongLong(&ok[1]),
                                            move.value("size").toString().toLongLong(&ok[2])};
                if (!ok[0] || !ok[1] || !ok[2]) {
                    throw damaged();
                }
            }
            journal.moves.append(entry);
        }
        return journal;
    }

    // A path as the commit writes it: its own parts by the one inside rule,
    // not empty, not in the work folder.
    static QString checkedPath(const QJsonValue& value, const QString& journalPath) {
        const QString text = value.toString();
        const std::optional<QStringList> parts = files::partsInside(text);
        if (!value.isString() || !parts || parts->isEmpty() || parts->join(u'/') != text ||
            files::isReserved(*parts)) {
            throw Error(QStringLiteral("升级日志 %1 中的路径“%2”不在安装文件夹之内，已拒绝这个日志，什么也没有移动")
                            .arg(journalPath, text));
        }
        return text;
    }
};

namespace {


QString messageOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Error& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return {};
    }
}

bool exists(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

bool isFolder(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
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
              const std::function<void()>& beforeRename = {}) {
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
        const bool targetIsStaged =
            move->staged ? targetIdentity == move->staged : !exists(staged);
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
                notRestored.append(move->path);
            } else {
                rename(backup, target);
                qCInfo(lcUpdate) << "rollback: restored the old" << move->path;
            }
        }
    }
    if (!notRestored.isEmpty()) {
        throw Error(QStringLiteral("无法恢复被中断的升级之前的文件：%1 已被别的文件占用，原来的文件保存在 %2 中")
                        .arg(notRestored.join(QStringLiteral("、")), work + u'/' + kBackup));
    }
    for (auto folder = journal.folders.crbegin(); folder != journal.folders.crend(); ++folder) {
        files::checkInside(install, install + *folder + QStringLiteral("/."));
        files::removeFolderIfEmpty(install + *folder);
    }
    // On the disk before the journal goes, or a power cut could leave some
    // of the moves undone with no journal left to finish them.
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

// Empties the work folder but for the lock of whoever holds it, and removes
// the folder itself when nothing is left. The journal goes first: once it is
// gone, what remains is nothing but leftovers, whatever stops the removal
// half-way.
void removeWorkFolder(const QString& work) {
    files::removeFile(work + u'/' + kJournal);
    files::removeFile(work + u'/' + kDone);
    const QDir folder(work);
    const QStringList entries =
        folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        if (entry != files::FolderLock::kFileName) {
            files::removeTree(work + u'/' + entry);
        }
    }
    files::removeFolderIfEmpty(work);  // not while a lock is in it
}

// Whether the work folder holds anything of an update: anything but a lock.
bool holdsUpdateWork(const QString& work) {
    const QStringList entries = QDir(work).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                     QDir::NoDotAndDotDot);
    return std::any_of(entries.cbegin(), entries.cend(),
                       [](const QString& entry) { return entry != files::FolderLock::kFileName; });
}

}  // namespace

Apply::Apply(QString installFolder, std::function<bool()> interrupted,
             std::function<void()> beforeRename)
    : installFolder_(std::move(installFolder)),
      workFolder_(installFolder_ + kWorkFolder),
      interrupted_(std::move(interrupted)),
      beforeRename_(std::move(beforeRename)) {}

void Apply::begin() {
    removeWorkFolder(workFolder_);
    files::makeFolders(workFolder_ + u'/' + kStage);
}

void Apply::stageArchive(const QString& archive) {
    const auto stop = [this] { return cancelled_ || (interrupted_ && interrupted_()); };
    if (stop()) {
        throw SilentAbort();
    }
    ZipReader reader;
    reader.setInterruption(stop);
    reader.open(archive);
    reader.validateTargets(installFolder_);
    reader.extractAll(workFolder_ + u'/' + kStage);
}

// The version file is staged like any other file: the archives' own copy if
// they brought one, else the installed one, with the new version written
// into it.
void Apply::stageVersionFile(const QString& versionFile, const QString& newVersion,
                             std::optional<std::uint64_t> releaseSerial) const {
    const QString stagedVersion = stageFolder() + versionFile;
    const QString installedVersion = installFolder_ + versionFile;
    if (!exists(stagedVersion) && QFileInfo(installedVersion).isFile()) {
        QFile installed(installedVersion);
        struct stat info {};
        if (!installed.open(QIODevice::ReadOnly) ||
            ::stat(QFile::encodeName(installedVersion).constData(), &info) != 0) {
            throw Error(QStringLiteral("Unable to write to ") + installedVersion);
        }
        files::writeReplacing(stagedVersion, installed.readAll(), info.st_mode & 07777);
    }
    IniFile staged(stagedVersion);
    staged.writeString(verfile::kVerInfoSection, verfile::kVerKey, newVersion);
    if (releaseSerial) {
        // With the version, in the same file moved into place in one step.
        staged.writeString(verfile::kVerInfoSection, freshness::kRecordedSerialKey,
                           QString::number(*releaseSerial));
    }
}

// What the commit will do, read off the staging folder: the folders it
// creates and its moves, the version file last.
Journal Apply::planCommit(const QString& versionFile) const {
    const QString stage = stageFolder();
    QStringList folders;
    QStringList paths;
    QDirIterator it(stage, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = it.next().mid(stage.size());
        if (isFolder(it.filePath())) {
            if (!isFolder(installFolder_ + relative)) {
                folders.append(relative);
            }
        } else if (relative != versionFile) {
            paths.append(relative);
        }
    }
    std::sort(folders.begin(), folders.end());  // a folder before what is in it
    std::sort(paths.begin(), paths.end());
    paths.append(versionFile);
    Journal journal;
    journal.folders = folders;
    for (const QString& path : std::as_const(paths)) {
        // Checked again here: a link may have appeared since the archive was
        // validated.
        files::checkInside(installFolder_, installFolder_ + path);
        journal.moves.append({path, exists(installFolder_ + path), files::identityOf(stage + path)});
    }
    return journal;
}

// The folders whose entries the moves change: where each target, backup and
// staged file lies, and where each created folder lies.
QStringList Apply::foldersChangedBy(const Journal& journal) const {
    QStringList changed;
    const auto add = [&](const QString& path) { changed.append(QFileInfo(path).path()); };
    for (const QString& folder : journal.folders) {
        add(installFolder_ + folder);
    }
    for (const Journal::Move& move : journal.moves) {
        add(installFolder_ + move.path);
        add(stageFolder() + move.path);
        if (move.existed) {
            add(backupFolder() + move.path);
        }
    }
    changed.removeDuplicates();
    return changed;
}

// The moves of the journal in order, each old file aside first; the version
// file, last, only once everything before it is on the disk.
void Apply::moveIntoPlace(const Journal& journal) {
    for (const QString& folder : std::as_const(journal.folders)) {
        files::makeFolders(installFolder_ + folder);
    }
    const auto move = [this](const Journal::Move& one) {
        const QString target = installFolder_ + one.path;
        if (one.existed) {
            files::makeFolders(QFileInfo(backupFolder() + one.path).path());
            rename(target, backupFolder() + one.path);
        }
        rename(stageFolder() + one.path, target);
    };
    for (qsizetype i = 0; i + 1 < journal.moves.size(); ++i) {
        move(journal.moves[i]);
    }
    const QStringList changed = foldersChangedBy(journal);
    for (const QString& folder : changed) {
        if (isFolder(folder)) {  // the version file's backup folder may come next
            files::syncFolder(folder);
        }
    }
    move(journal.moves.back());
    files::syncFolder(QFileInfo(installFolder_ + journal.moves.back().path).path());
    if (journal.moves.back().existed) {
        files::syncFolder(QFileInfo(backupFolder() + journal.moves.back().path).path());
    }
}

void Apply::rename(const QString& from, const QString& to) {
    if (beforeRename_) {
        beforeRename_();
    }
    files::replace(from, to);
}

// Against a power cut at any instant, in this order (docs/DESIGN.md):
//   1. every staged file's data (written back while staging, waited for here)
//   2. the journal, its folder and the installation folder's entry of it
//   3. the moves; then every folder they changed
//   4. the version file's move and its folder
//   5. the done mark and its folder
// A cut before 5 leaves a journal whose rollback finds every file whole.
void Apply::commit(const QString& versionFile, const QString& newVersion,
                   std::optional<std::uint64_t> releaseSerial) {
    Journal journal;
    try {
        stageVersionFile(versionFile, newVersion, releaseSerial);
        journal = planCommit(versionFile);
        QStringList staged;
        for (const Journal::Move& move : std::as_const(journal.moves)) {
            staged.append(stageFolder() + move.path);
        }
        files::syncFilesData(staged);
    } catch (...) {
        discard();
        throw;
    }

    files::writeReplacing(workFolder_ + u'/' + kJournal, journal.toJson(), 0644, true);
    files::syncFolder(installFolder_);
    try {
        moveIntoPlace(journal);
        files::writeReplacing(workFolder_ + u'/' + kDone, "done\n", 0644, true);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        try {
            rollBack(journal, installFolder_, workFolder_);
        } catch (const Error& rollbackFailure) {
            // The journal stays: the next start tries again.
            throw Error(messageOf(failure) + u'\n' + rollbackFailure.message());
        }
        discard();
        std::rethrow_exception(failure);
    }
    discard();
}

void Apply::discard() noexcept {
    try {
        removeWorkFolder(workFolder_);
    } catch (const Error&) {
        // What is left is removed at the next start, as a leftover.
    }
}

Recovery recoverInterruptedApply(const QString& installFolder,
                                 const std::function<void()>& beforeRename) {
    const QString work = installFolder + Apply::kWorkFolder;
    if (!isFolder(work) || !holdsUpdateWork(work)) {
        return Recovery::Nothing;
    }
    const QString journalPath = work + u'/' + kJournal;
    if (!exists(journalPath)) {
        removeWorkFolder(work);
        return Recovery::StagingRemoved;
    }
    if (exists(work + u'/' + kDone)) {
        removeWorkFolder(work);
        return Recovery::Completed;
    }
    QFile file(journalPath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(QStringLiteral("无法读取升级日志 %1：%2").arg(journalPath, file.errorString()));
    }
    const Journal journal = Journal::fromJson(file.readAll(), journalPath);
    qCInfo(lcUpdate) << "recovery: rolling back an interrupted commit of" << journal.moves.size() << "moves";
    rollBack(journal, installFolder, work, beforeRename);
    removeWorkFolder(work);
    return Recovery::RolledBack;
}

}  // namespace norvex
