#include "update/Apply.h"

#include "update/ApplyJournal.h"
#include "update/DiskSpace.h"

#include "platform/text/Diagnostics.h"
#include "platform/text/Errors.h"
#include "platform/files/FileCheck.h"
#include "platform/files/Files.h"
#include "platform/files/PathRules.h"
#include "platform/files/SystemCalls.h"
#include "platform/files/SystemErrorText.h"
#include "update/RunTexts.h"
#include "platform/zip/ZipReader.h"
#include "version/Freshness.h"
#include "version/IniFile.h"
#include "version/VersionFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <exception>
#include <optional>

namespace norvex {

using namespace apply;

Apply::Apply(QString installFolder, std::function<bool()> interrupted,
             std::function<void()> beforeRename)
    : installFolder_(std::move(installFolder)),
      workFolder_(installFolder_ + kWorkFolder),
      interrupted_(std::move(interrupted)),
      beforeRename_(std::move(beforeRename)) {}

void Apply::begin() {
    removeWorkFolder(workFolder_);
    files::makeFolder(workFolder_);  // the lock's, usually: kept as it is
    files::makeFolder(workFolder_ + u'/' + kStage);
    checkWorkFolder(workFolder_);
    workFolderId_ = workFolderId();
    if (!workFolderId_) {
        throw Error(runtext::format(runtext::kWorkFolderReplaced, {shownPath(workFolder_)}));
    }
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> Apply::workFolderId() const {
    sys::Status work;
    if (sys::linkStatus(workFolder_, work)) {
        return std::nullopt;
    }
    return std::pair{work.device, work.inode};
}

// Between the steps of a run: the work folder is still the one begin() made
// (renamed away and replaced by a link or another folder, it is not), and
// nothing in it is a link.
void Apply::checkWorkFolderUnchanged() const {
    checkWorkFolder(workFolder_);
    if (!workFolderId_ || workFolderId() != workFolderId_) {
        throw Error(runtext::format(runtext::kWorkFolderReplaced, {shownPath(workFolder_)}));
    }
}

// Before an archive is staged, and while it is: an interrupt stops it, and
// the work folder must still be the one begin() made.
std::function<bool()> Apply::startStaging(ZipReader& reader) {
    auto stop = [this] { return cancelled_ || (interrupted_ && interrupted_()); };
    if (stop()) {
        throw SilentAbort();
    }
    checkWorkFolderUnchanged();
    reader.setInterruption(stop);
    return stop;
}

void Apply::stageArchive(const QString& archive) {
    ZipReader reader;
    startStaging(reader);
    reader.open(archive);
    reader.validateTargets(installFolder_);
    // Refused before the first byte is written when its files would not fit.
    diskspace::ensureRoom(installFolder_, reader.unpackedRoom());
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
        const auto unable = [&] { return Error(QStringLiteral("Unable to write to ") + shownPath(installedVersion)); };
        // Through a link, as an installation may keep its version file as one.
        QByteArray installed;
        try {
            installed = files::readSmallFile(installedVersion, IniFile::kMaxFileBytes, files::Links::Follow);
        } catch (const Error&) {
            throw unable();
        }
        sys::Status info;
        if (sys::status(installedVersion, info)) {
            throw unable();
        }
        files::writeReplacing(stagedVersion, installed, info.permissions);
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
        std::error_code err;
        const std::optional<std::uint32_t> crc = files::crc32OfFile(stage + path, err);
        if (!crc) {
            throw Error(QStringLiteral("无法读取 %1：%2").arg(shownPath(stage + path), systemErrorText(err)), err);
        }
        journal.moves.append({path, exists(installFolder_ + path), files::identityOf(stage + path), crc});
    }
    return journal;
}

QStringList Apply::filesToReplace(const QString& versionFile) const {
    const QString stage = stageFolder();
    QStringList targets;
    QDirIterator it(stage, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString target = installFolder_ + it.next().mid(stage.size());
        if (exists(target)) {
            targets.append(target);
        }
    }
    if (const QString version = installFolder_ + versionFile; !targets.contains(version) && exists(version)) {
        targets.append(version);
    }
    return targets;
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
            // Its failure names the installed file, not where it was going.
            rename(target, backupFolder() + one.path, target);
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

void Apply::rename(const QString& from, const QString& to, const QString& shownAs) {
    if (beforeRename_) {
        beforeRename_();
    }
    files::replace(from, to, shownAs);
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
        checkWorkFolderUnchanged();
        stageVersionFile(versionFile, newVersion, releaseSerial);
        journal = planCommit(versionFile);
        QStringList staged;
        for (const Journal::Move& move : std::as_const(journal.moves)) {
            staged.append(stageFolder() + move.path);
        }
        files::syncFilesData(staged);
        checkWorkFolderUnchanged();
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
            throw Error(describe(failure) + u'\n' + rollbackFailure.message());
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

}  // namespace norvex
