#include "update/Apply.h"

#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/ZipReader.h"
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

#include <sys/stat.h>
#include <unistd.h>

namespace norvex {
namespace {

const QString kStage = QStringLiteral("stage");
const QString kBackup = QStringLiteral("backup");
const QString kJournal = QStringLiteral("journal");
const QString kDone = QStringLiteral("done");
constexpr int kJournalFormat = 1;

// The journal: what the commit is about to do, written and synced before it
// does any of it. Paths are relative to the installation folder, with "/".
struct Journal {
    QStringList folders;  // created by the commit, outermost first
    struct Move {
        QString path;
        bool existed = false;  // the old file goes to the backup folder
    };
    QList<Move> moves;  // in order; the version file last

    QByteArray toJson() const {
        QJsonArray moveList;
        for (const Move& move : moves) {
            moveList.append(QJsonObject{{"path", move.path}, {"existed", move.existed}});
        }
        return QJsonDocument(QJsonObject{{"format", kJournalFormat},
                                         {"folders", QJsonArray::fromStringList(folders)},
                                         {"moves", moveList}})
            .toJson(QJsonDocument::Compact);
    }

    static Journal fromJson(const QByteArray& bytes, const QString& path) {
        QJsonParseError error{};
        const QJsonObject object = QJsonDocument::fromJson(bytes, &error).object();
        if (error.error != QJsonParseError::NoError || object.value("format").toInt() != kJournalFormat) {
            throw Error(QStringLiteral("升级日志 %1 已损坏，无法撤销上次被中断的升级").arg(path));
        }
        Journal journal;
        for (const QJsonValue& folder : object.value("folders").toArray()) {
            journal.folders.append(folder.toString());
        }
        for (const QJsonValue& value : object.value("moves").toArray()) {
            const QJsonObject move = value.toObject();
            journal.moves.append({move.value("path").toString(), move.value("existed").toBool()});
        }
        return journal;
    }
};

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

void removeFile(const QString& path) {
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
        throw Error(QStringLiteral("无法删除 %1").arg(path));
    }
}

// Puts every file of the journal back where it was, from the last move to the
// first. Each move is undone from what is on disk, so that a rollback killed
// half-way can simply run again:
//   staged file gone, target present  ->  the new file is in place: back to stage
//   backup present, target gone       ->  the old file is aside: back into place
void rollBack(const Journal& journal, const QString& install, const QString& work) {
    for (auto move = journal.moves.crbegin(); move != journal.moves.crend(); ++move) {
        const QString target = install + move->path;
        const QString staged = work + u'/' + kStage + u'/' + move->path;
        const QString backup = work + u'/' + kBackup + u'/' + move->path;
        bool targetThere = exists(target);
        if (!exists(staged) && targetThere) {
            files::makeFolders(QFileInfo(staged).path());
            files::replace(target, staged);
            targetThere = false;
        }
        if (move->existed && !targetThere && exists(backup)) {
            files::replace(backup, target);
        }
    }
    for (auto folder = journal.folders.crbegin(); folder != journal.folders.crend(); ++folder) {
        ::rmdir(QFile::encodeName(install + *folder).constData());  // only if empty
    }
}

// The journal goes first: once it is gone, what remains of the work folder
// is nothing but leftovers, whatever stops the removal half-way.
void removeWorkFolder(const QString& work) {
    removeFile(work + u'/' + kJournal);
    removeFile(work + u'/' + kDone);
    files::removeTree(work);
}

}  // namespace

Apply::Apply(QString installFolder, std::function<bool()> interrupted,
             std::function<void()> beforeRename)
    : installFolder_(std::move(installFolder)),
      workFolder_(installFolder_ + kWorkFolder),
      interrupted_(std::move(interrupted)),
      beforeRename_(std::move(beforeRename)) {}

void Apply::validate(const QStringList& archives) const {
    ZipReader reader;
    for (const QString& archive : archives) {
        reader.open(archive);
        reader.validateTargets(installFolder_);
        reader.close();
    }
}

void Apply::stage(const QStringList& archives, const std::function<void(qsizetype)>& beginning) {
    try {
        begin();
        for (qsizetype i = 0; i < archives.size(); ++i) {
            if (beginning) {
                beginning(i);
            }
            stageArchive(archives[i]);
        }
    } catch (...) {
        discard();
        throw;
    }
}

void Apply::begin() {
    files::removeTree(workFolder_);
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

void Apply::commit(const QString& versionFile, const QString& newVersion) {
    const QString stage = workFolder_ + u'/' + kStage + u'/';
    const QString backup = workFolder_ + u'/' + kBackup + u'/';

    Journal journal;
    try {
        // The version file is staged like any other file: the archives' own
        // copy if they brought one, else the installed one, with the new
        // version written into it.
        const QString stagedVersion = stage + versionFile;
        const QString installedVersion = installFolder_ + versionFile;
        if (!exists(stagedVersion) && QFileInfo(installedVersion).isFile()) {
            QFile installed(installedVersion);
            if (!installed.open(QIODevice::ReadOnly)) {
                throw Error(QStringLiteral("Unable to write to ") + installedVersion);
            }
            struct stat info {};
            ::stat(QFile::encodeName(installedVersion).constData(), &info);
            files::writeReplacing(stagedVersion, installed.readAll(), info.st_mode & 07777);
        }
        IniFile(stagedVersion).writeString(verfile::kVerInfoSection, verfile::kVerKey, newVersion);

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
        journal.folders = folders;
        for (const QString& path : std::as_const(paths)) {
            journal.moves.append({path, exists(installFolder_ + path)});
        }
    } catch (...) {
        discard();
        throw;
    }

    files::writeReplacing(workFolder_ + u'/' + kJournal, journal.toJson(), 0644, true);
    try {
        for (const QString& folder : std::as_const(journal.folders)) {
            files::makeFolders(installFolder_ + folder);
        }
        const auto rename = [this](const QString& from, const QString& to) {
            if (beforeRename_) {
                beforeRename_();
            }
            files::replace(from, to);
        };
        for (const Journal::Move& move : std::as_const(journal.moves)) {
            const QString target = installFolder_ + move.path;
            if (move.existed) {
                files::makeFolders(QFileInfo(backup + move.path).path());
                rename(target, backup + move.path);
            }
            rename(stage + move.path, target);
        }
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

Recovery recoverInterruptedApply(const QString& installFolder) {
    const QString work = installFolder + Apply::kWorkFolder;
    if (!exists(work)) {
        return Recovery::Nothing;
    }
    const QString journalPath = work + u'/' + kJournal;
    if (!exists(journalPath)) {
        files::removeTree(work);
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
    rollBack(Journal::fromJson(file.readAll(), journalPath), installFolder, work);
    removeWorkFolder(work);
    return Recovery::RolledBack;
}

}  // namespace norvex
