// The rules of check and sign for the delta archives FilesDelta names.

#include "DeltaArchives.h"
#include "ReleaseCommon.h"
#include "ReleaseRules.h"
#include "ReleaseTexts.h"
#include "platform/files/Files.h"
#include "platform/files/PathRules.h"
#include "platform/text/Errors.h"
#include "version/ReleaseChecks.h"
#include "version/VersionFiles.h"

#include <QFileInfo>
#include <QSet>

namespace norvex::release {
namespace {

// FilesDelta's keys that FilesList lacks: no updater reads them.
void unlistedKeysRule(const ReleaseState& state, Findings& findings) {
    QSet<QString> listed;
    for (const ListedArchive& archive : state.listed) {
        listed.insert(archive.key.toCaseFolded());
    }
    QSet<QString> reported;
    for (const QString& line : state.ini.readSectionValues(verfile::kFilesDeltaSection)) {
        const QString key = line.left(line.indexOf(u'='));
        if (!listed.contains(key.toCaseFolded()) && !reported.contains(key.toCaseFolded())) {
            findings.error(format(kReleaseDeltaKeyNotListed, {key}));
            reported.insert(key.toCaseFolded());
        }
    }
}

// Where the delta lies, by the rules for a listed archive: inside the
// folder, not in the updater's work folder, reached through no link that
// leads out. Nothing when it fails.
std::optional<QString> deltaPlaceRule(const ReleaseState& state, const ListedArchive& archive,
                                      const QString& deltaPath, Findings& findings) {
    const std::optional<QStringList> parts = files::partsInside(deltaPath);
    if (parts && files::isReserved(*parts)) {
        findings.error(format(kReleaseDeltaReserved, {deltaPath}));
        return std::nullopt;
    }
    const std::optional<QString> file = state.fileOf(deltaPath);
    if (!file) {
        findings.error(format(kReleaseDeltaOutside, {deltaPath}));
        return std::nullopt;
    }
    // The listed archive's own notice names a subfolder they share.
    const QStringList folder = parts->mid(0, parts->size() - 1);
    const std::optional<QStringList> archiveParts = files::partsInside(archive.path);
    if (!folder.isEmpty() && (!archiveParts || archiveParts->mid(0, archiveParts->size() - 1) != folder)) {
        findings.notice(format(kReleaseDeltaInSubfolder, {deltaPath, folder.join(u'\\')}));
    }
    try {
        files::checkInside(state.folder, *file);
    } catch (const Error& e) {
        findings.error(e.message());
        return std::nullopt;
    }
    return file;
}

// The full archive of a listed entry, when it is there to compare with; its
// own rules report it otherwise.
std::optional<QString> fullArchiveOf(const ReleaseState& state, const ListedArchive& archive) {
    const std::optional<QString> file = state.fileOf(archive.path);
    if (!file || !files::partsInside(archive.path) || !QFileInfo(*file).isFile()) {
        return std::nullopt;
    }
    try {
        files::checkInside(state.folder, *file);
    } catch (const Error&) {
        return std::nullopt;
    }
    return file;
}

// The delta of one listed archive, when FilesDelta names one: in its place,
// as recorded, and true to the full archive (and with bases, to them).
// Returns how many patches its index lists.
int deltaRule(ReleaseState& state, const ReleaseChecks& checks, const ListedArchive& archive,
              const std::optional<QString>& full, BaseFiles* bases, Findings& findings) {
    if (checks.malformedDeltas.contains(archive.path)) {
        findings.error(format(kReleaseDeltaMalformed, {archive.path}));
        return 0;
    }
    const auto recorded = checks.deltas.constFind(archive.path);
    if (recorded == checks.deltas.cend()) {
        return 0;
    }
    const std::optional<QString> file = deltaPlaceRule(state, archive, recorded->path, findings);
    if (!file) {
        return 0;
    }
    if (!QFileInfo(*file).isFile()) {
        findings.error(format(kReleaseDeltaMissing, {archive.path, recorded->path, shownPath(*file)}));
        return 0;
    }
    const crypto::FileDigest& digest = state.digestOf(recorded->path, *file);
    if (digest.size != recorded->check.size || digest.sha256 != recorded->check.sha256) {
        findings.error(format(kReleaseDeltaDiffers, {recorded->path}));
    }
    if (!full) {
        return 0;
    }
    return checkDelta({archive.path, *full, recorded->path, *file}, bases, findings).patches;
}

}  // namespace

void deltaRules(ReleaseState& state, const QString& givenTree, Findings& findings) {
    unlistedKeysRule(state, findings);
    QString baseTree = givenTree;
    if (!baseTree.isEmpty() && !QFileInfo(baseTree).isDir()) {
        findings.error(format(kReleaseBaseNoTree, {shownPath(baseTree)}));
        baseTree.clear();
    }
    const ReleaseChecks checks = readReleaseChecks(state.ini);
    int patches = 0;
    // The archives a run takes before each one: their copies are the bases
    // of its patches where they hold the file.
    QList<EarlierArchive> earlier;
    for (const ListedArchive& archive : std::as_const(state.listed)) {
        const std::optional<QString> full = fullArchiveOf(state, archive);
        std::optional<BaseFiles> bases;
        if (!baseTree.isEmpty()) {
            bases.emplace(baseTree, earlier);
        }
        patches += deltaRule(state, checks, archive, full, bases ? &*bases : nullptr, findings);
        if (full) {
            earlier.append({*full, archive.path});
        }
    }
    if (patches > 0 && givenTree.isEmpty()) {
        findings.notice(kReleaseDeltaNotApplied);
    }
}

}  // namespace norvex::release
