#pragma once

#include "platform/files/Files.h"
#include "update/ApplyJournal.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace norvex {

// Applies downloaded archives to an installation all or nothing.
//
//   begin         an empty staging folder, <install>/.norvex-update/stage
//   stageArchive  each archive as it arrives: check every entry and its
//                 target, then extract it over what is staged
//   commit        make the staged files durable; write and sync a journal of
//                 the moves; move each target aside into
//                 .norvex-update/backup and the staged file into its place,
//                 the version file last; mark the journal done; empty the
//                 work folder
//
// A failure before the journal leaves the installation as it was (the work
// folder is emptied); a failure after it rolls every move back. A process
// killed, or a power cut, at any moment leaves either the old installation,
// the new one, or a journal that recoverInterruptedApply() rolls back at the
// next start (the order of the syncs is in docs/DESIGN.md). The work folder
// itself stays while the installation's lock is in it.
struct Journal;
class ZipReader;

class Apply {
public:
    // The work folder's name, inside the installation folder; the product
    // never uses it.
    static inline const QString kWorkFolder = files::kWorkFolderName;

    // installFolder ends in "/". interrupted: asked before each archive while
    // staging; a true answer stops with SilentAbort and changes nothing.
    // beforeRename: called before each rename of the commit, for whoever
    // wants to watch it (tests stop the commit there).
    explicit Apply(QString installFolder, std::function<bool()> interrupted = {},
                   std::function<void()> beforeRename = {});

    // Staging, one archive at a time as each arrives: begin() makes an empty
    // staging folder, stageArchive() validates one archive (its entries and
    // their targets in the installation) and extracts it over what is
    // staged, so a later archive's file replaces an earlier one's. On a
    // failure the error passes through (norvex::Error with the ZIP reader's
    // text); discard() then removes the work.
    void begin();
    void stageArchive(const QString& archive);

    // Stages a delta archive (see platform/delta/DeltaIndex.h) as
    // stageArchive stages a full one: its whole entries extracted, each
    // patched entry made from its base, the file an earlier archive of the
    // run left in the staging folder, else the installed one. Nothing when
    // it is staged; otherwise why it does not fit this installation (a base
    // that is not the file the patch was made from, a form this build does
    // not read, a patch that does not give its result), and the full
    // archive must be staged in its place: found before anything of the
    // delta is written, except a patch's result, which is known only once
    // it is made (what it staged the full archive then replaces). Failures
    // that would fail the full archive too (its targets, the disk) are
    // thrown as stageArchive throws them.
    std::optional<QString> stageDelta(const QString& deltaArchive);

    // Makes a staging under way stop at its next entry (with SilentAbort).
    // Any thread may call it.
    void cancel() noexcept { cancelled_ = true; }

    // Moves the staged files into the installation and records newVersion in
    // the version file (versionFile, in the installation folder), and with it
    // the manifest's release serial when there is one (ReleaseSerial). On
    // any failure every move is undone and the error passes through; the
    // installation is as it was.
    void commit(const QString& versionFile, const QString& newVersion,
                std::optional<std::uint64_t> releaseSerial = std::nullopt);

    // The installation's files that the commit would replace, as they are
    // now: every staged file whose target exists, the version file with
    // them. After the staging, before commit().
    QStringList filesToReplace(const QString& versionFile) const;

    // Empties the work folder, whatever is in it but the lock, and removes it
    // when nothing is left. Never throws.
    void discard() noexcept;

private:
    QString stageFolder() const { return workFolder_ + QStringLiteral("/stage/"); }
    QString backupFolder() const { return workFolder_ + QStringLiteral("/backup/"); }
    void stageVersionFile(const QString& versionFile, const QString& newVersion,
                          std::optional<std::uint64_t> releaseSerial) const;
    struct Journal planCommit(const QString& versionFile) const;
    QStringList foldersChangedBy(const struct Journal& journal) const;
    void moveIntoPlace(const struct Journal& journal);
    void rename(const QString& from, const QString& to, const QString& shownAs = {});
    void checkWorkFolderUnchanged() const;
    std::function<bool()> startStaging(ZipReader& reader);
    std::optional<std::pair<std::uint64_t, std::uint64_t>> workFolderId() const;

    QString installFolder_;
    QString workFolder_;
    std::function<bool()> interrupted_;
    std::function<void()> beforeRename_;
    std::atomic<bool> cancelled_{false};
    // The work folder begin() made the staging in (device, inode): a folder
    // put in its place later is never worked in.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> workFolderId_;
};

}  // namespace norvex
