#pragma once

// The apply's journal and what acts on it: the commit writes it, the
// rollback and the recovery at the next start read it back. Shared by
// Apply.cpp and ApplyJournal.cpp only.

#include "platform/text/Errors.h"
#include "platform/files/Files.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace norvex::apply {

inline const QString kStage = QStringLiteral("stage");
inline const QString kBackup = QStringLiteral("backup");
inline const QString kJournal = QStringLiteral("journal");
inline const QString kDone = QStringLiteral("done");
// What could not be removed because a running program holds it (Windows),
// until a later start can.
inline const QString kLeftover = QStringLiteral("leftover");
inline constexpr int kJournalFormat = 3;

// Whether something is at path (a link counts as itself); whether a folder is.
bool exists(const QString& path);
bool isFolder(const QString& path);

}  // namespace norvex::apply

namespace norvex {

using apply::kJournalFormat;

// The journal: what the commit is about to do, written and synced before it
// does any of it. Paths are relative to the installation folder, with "/".
// Each move records the staged file's identity and the CRC-32 of its bytes,
// so that a rollback moves back only a file that provably is the one the
// commit put there: by its size and content, since device and inode numbers
// do not survive a remount on every file system (format 2 journals, which
// have no CRC, still go by the inode).
struct Journal {
    QStringList folders;  // created by the commit, outermost first
    struct Move {
        QString path;
        bool existed = false;  // the old file goes to the backup folder
        std::optional<files::Identity> staged;  // missing in journals of format 1
        std::optional<std::uint32_t> crc32;     // of the staged file; from format 3 on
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
            if (move.crc32) {
                entry.insert("crc32", QString::number(*move.crc32, 16).rightJustified(8, u'0'));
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
        if (error.error != QJsonParseError::NoError || format < 1 || format > kJournalFormat) {
            throw damaged();
        }
        Journal journal;
        for (const QJsonValue& folder : object.value("folders").toArray()) {
            journal.folders.append(checkedPath(folder, path));
        }
        for (const QJsonValue& value : object.value("moves").toArray()) {
            const QJsonObject move = value.toObject();
            Move entry{checkedPath(move.value("path"), path), move.value("existed").toBool(), {}, {}};
            if (format >= 2) {
                bool ok[3] = {false, false, false};
                entry.staged = files::Identity{move.value("device").toString().toULongLong(&ok[0]),
                                            move.value("inode").toString().toULongLong(&ok[1]),
                                            move.value("size").toString().toLongLong(&ok[2])};
                if (!ok[0] || !ok[1] || !ok[2]) {
                    throw damaged();
                }
            }
            if (format >= 3) {
                const QString crc = move.value("crc32").toString();
                bool ok = false;
                const std::uint32_t sum = crc.toUInt(&ok, 16);
                if (!ok || crc.size() != 8) {
                    throw damaged();
                }
                entry.crc32 = sum;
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

namespace apply {

// Puts every file of the journal back where it was. Throws when a backup
// could not be put back; the journal then stays.
void rollBack(const Journal& journal, const QString& install, const QString& work,
              const std::function<void()>& beforeRename = {});

// Empties the work folder but for a lock, and removes it when empty. A file a
// running program holds (on Windows: removed by no one, renamed by anyone)
// is moved into the leftover folder instead and stays there. Throws
// norvex::Error, touching nothing, when the work folder is a link.
void removeWorkFolder(const QString& work);

// Checks that the work folder, and its staging and backup folders where they
// are, are real folders (no link) of this account's: the commit and the
// rollback move files through them by path, so a link planted there would
// carry the staged files, the backups or a removal elsewhere. Throws
// norvex::Error naming the first that is not.
void checkWorkFolder(const QString& work);

// Whether the work folder holds anything of an update: anything but a lock.
bool holdsUpdateWork(const QString& work);

}  // namespace apply

// What recoverInterruptedApply() found.
enum class Recovery {
    Nothing,         // no work folder, or only a lock in it: nothing to do
    RolledBack,      // an update was killed during its commit; undone
    Completed,       // an update was killed after its commit; cleaned up
    StagingRemoved,  // an update was killed before its commit; its files removed
};

// Looks for the work folder of an update that did not end, and puts the
// installation in order: a journal without its done mark is rolled back, one
// with it is cleaned up, a work folder without a journal is emptied. Safe to
// run again after a kill of its own. Only the holder of the installation's
// lock (files::FolderLock) may call it: another updater's journal is live.
//
// The journal is trusted no further than a file anybody with the
// installation's rights can write: a path that is not inside the
// installation by text and on disk refuses the whole journal before anything
// moves, and a file is moved back only when it provably is the one the commit
// put there. Throws norvex::Error when the journal is refused or a file
// cannot be put back; the journal stays then, and so does every file it
// still needs. beforeRename: called before each rename, for tests.
Recovery recoverInterruptedApply(const QString& installFolder,
                                 const std::function<void()>& beforeRename = {});

}  // namespace norvex
