// Room on the disk: what a run needs before it downloads, whether a failed
// download ran out of it, and what a run that found none leaves (nothing of
// its own) and says (one box, one log line).

#include "update/UpdateRun.h"

#include "platform/files/Files.h"
#include "platform/files/PathRules.h"
#include "platform/files/SystemCalls.h"
#include "platform/text/Errors.h"
#include "platform/zip/ZipReader.h"
#include "transfer/FetchedArchive.h"
#include "transfer/FileAddressing.h"
#include "update/ByteProgress.h"
#include "update/DiskSpace.h"
#include "update/RunTexts.h"

#include <QFileInfo>

namespace norvex {

// Before the first archive is asked for: room for what is still to be
// downloaded, as far as the archives' checks tell their sizes. (What they
// hold unpacked is known once each has arrived; the staging asks again.)
bool UpdateRun::roomForDownloads() {
    std::uint64_t bytes = 0;
    QStringList seen;
    for (const QString& entry : std::as_const(downloads_)) {
        const auto check = checks_.byPath.constFind(entry);
        if (seen.contains(entry) || check == checks_.byPath.cend()) {
            continue;
        }
        seen.append(entry);
        // Its delta, when it has one, else the archive; what an earlier run
        // left of it is resumed, not fetched again.
        const DeltaArchive* delta = usableDelta(entry);
        const QString name = delta != nullptr ? delta->path : entry;
        const std::uint64_t size = delta != nullptr ? delta->check.size : check->size;
        const std::uint64_t held = FetchedArchive({}, localPathOf(installation_.folder, name)).size();
        bytes += diskspace::onDisk(size > held ? size - held : 0);
    }
    try {
        diskspace::ensureRoom(installation_.folder, bytes);
    } catch (const diskspace::NoRoom& e) {
        removeWhatTheRunLeft();
        reportLackOfRoom(e.needed());
        return false;
    }
    return true;
}

// After a download failed: whether the disk had no room for the rest of it.
// The transfer's own words (libcurl's, the system's) are not relied upon;
// what is free is.
bool UpdateRun::lacksRoomToFinish(const ArchiveCheck* check, const FetchedArchive& archive) const {
    std::uint64_t free = 0;
    if (sys::freeSpace(installation_.folder, free)) {
        return false;
    }
    // Without a check, no size is known: a disk with less than the reserve
    // left counts as full.
    std::uint64_t rest = diskspace::kReserve;
    if (check) {
        rest = check->size > archive.size() ? check->size - archive.size() : 0;
    }
    return free < rest;
}

// At a failure for lack of room, what the whole run needs at the least: the
// archives it downloaded (and the rest of those it has not, by their checks)
// and their files unpacked, with the reserve.
std::uint64_t UpdateRun::roomTheRunNeeds() const {
    std::uint64_t bytes = diskspace::kReserve;
    QStringList seen;
    for (const QString& entry : std::as_const(downloads_)) {
        if (seen.contains(entry)) {
            continue;
        }
        seen.append(entry);
        if (const QString delta = heldDeltas_.value(entry); !delta.isEmpty() && !held_.contains(entry)) {
            // Its patched files take about what the delta's index says;
            // the archive's own size is the bound that is known here.
            bytes += diskspace::onDisk(static_cast<std::uint64_t>(QFileInfo(delta).size()));
            if (const auto check = checks_.byPath.constFind(entry); check != checks_.byPath.cend()) {
                bytes += diskspace::onDisk(check->size);
            }
            continue;
        }
        const QString held = held_.value(entry);
        if (held.isEmpty()) {
            if (const auto check = checks_.byPath.constFind(entry); check != checks_.byPath.cend()) {
                bytes += diskspace::onDisk(check->size);
            }
            continue;
        }
        bytes += diskspace::onDisk(static_cast<std::uint64_t>(QFileInfo(held).size()));
        try {
            ZipReader reader;
            reader.open(held);
            bytes += reader.unpackedRoom();
        } catch (const Error&) {
            // Checked and staged before: it opens. If not, it adds nothing.
        }
    }
    return bytes;
}

// A run that found no room leaves nothing of its own that takes room: the
// archives it downloaded go (other failures leave them in place, as always),
// and so does what earlier runs left to resume, which could not finish.
void UpdateRun::removeWhatTheRunLeft() {
    for (const QString& archive : std::as_const(held_)) {
        files::discardFile(archive);
    }
    held_.clear();
    for (const QString& delta : std::as_const(heldDeltas_)) {
        files::discardFile(delta);
    }
    heldDeltas_.clear();
    for (const QString& entry : std::as_const(downloads_)) {
        if (files::partsInside(entry)) {
            FetchedArchive({}, localPathOf(installation_.folder, entry)).discard();
        }
        if (const auto delta = checks_.deltas.constFind(entry);
            delta != checks_.deltas.cend() && files::partsInside(delta->path)) {
            FetchedArchive({}, localPathOf(installation_.folder, delta->path)).discard();
        }
    }
}

// One box and one log line, written once the run's own files are gone, so
// that the line finds room and the free space shown is what the person has.
void UpdateRun::reportLackOfRoom(std::uint64_t needed) {
    fail(FailureKind::Disk, runtext::format(runtext::kDiskSpaceShort,
                                            {shownPath(installation_.folder), formatBytes(needed),
                                             formatBytes(diskspace::freeOn(installation_.folder))}));
}

}  // namespace norvex
