// verify and check; keygen and sign have files of their own.

#include "ReleaseTool.h"

#include "KeySearch.h"
#include "ReleaseCommon.h"
#include "ReleaseRules.h"
#include "ReleaseServed.h"
#include "ReleaseTexts.h"
#include "platform/crypto/Crypto.h"
#include "platform/text/Errors.h"
#include "platform/files/PathRules.h"
#include "version/ManifestFetch.h"
#include "version/ReleaseChecks.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <memory>

namespace norvex::release {
namespace {

// Judges a release folder, or one fetched from a server, and turns what it finds into an exit
// code. verify checks the manifest's signature first and compares the listed archives and deltas
// with their recorded digests only once it holds; check runs the wider set of rules, with the
// signature as one finding among others, and then forecasts what installations would download.
// Both load the manifest through readRelease and gather problems in a Findings that is printed
// near the end, so one run can report several. A thrown Error ends either of them with its message
// and kExitFailed.
QDateTime nowOr(const QDateTime& given) {
    return given.isValid() ? given.toUTC() : QDateTime::currentDateTimeUtc();
}

// Each listed archive against its FilesHash entry.
void archivesMatchTheirChecks(ReleaseState& state, Findings& findings) {
    const ReleaseChecks checks = readReleaseChecks(state.ini);
    for (const ListedArchive& archive : std::as_const(state.listed)) {
        const auto expected = checks.byPath.constFind(archive.path);
        // Without a usable entry there is nothing to compare with. An entry that is there but
        // unreadable is reported apart from one that is absent. The continue after each finding
        // gives an archive one finding at most and lets the rest be checked.
        if (expected == checks.byPath.cend()) {
            findings.error(format(checks.malformed.contains(archive.path) ? kReleaseArchiveCheckMalformed
                                                                          : kReleaseArchiveWithoutCheck,
                                  {archive.path}));
            continue;
        }
        // The path comes from the manifest, so it is resolved through the state before the disk is
        // touched. No result means it is reported as outside.
        const std::optional<QString> file = state.fileOf(archive.path);
        if (!file) {
            findings.error(format(kReleaseArchiveOutside, {archive.path}));
            continue;
        }
        // A folder with the archive's name counts as missing too, since isFile is false for it.
        if (!QFileInfo(*file).isFile()) {
            findings.error(format(kReleaseArchiveMissing, {archive.path, shownPath(*file)}));
            continue;
        }
        const crypto::FileDigest& digest = state.digestOf(archive.path, *file);
        if (digest.size != expected->size || digest.sha256 != expected->sha256) {
            findings.error(format(kReleaseArchiveDiffers, {archive.path}));
        }
    }
}

// Each delta FilesDelta names against its entry there; how many there are.
int deltasMatchTheirChecks(ReleaseState& state, Findings& findings) {
    const ReleaseChecks checks = readReleaseChecks(state.ini);
    int deltas = 0;
    for (const ListedArchive& archive : std::as_const(state.listed)) {
        // Tested before the lookup, so a malformed entry is an error and is not counted as a
        // delta.
        if (checks.malformedDeltas.contains(archive.path)) {
            findings.error(format(kReleaseDeltaMalformed, {archive.path}));
            continue;
        }
        const auto recorded = checks.deltas.constFind(archive.path);
        // Having no delta is no error, unlike an archive having no check.
        if (recorded == checks.deltas.cend()) {
            continue;
        }
        // Counted before the file is looked at, so missing or differing deltas are in the number
        // too. verify uses it only when there are no errors, and by then each one counted has
        // matched.
        ++deltas;
        const std::optional<QString> file = state.fileOf(recorded->path);
        if (!file) {
            findings.error(format(kReleaseDeltaOutside, {recorded->path}));
            continue;
        }
        if (!QFileInfo(*file).isFile()) {
            findings.error(format(kReleaseDeltaMissing, {archive.path, recorded->path, shownPath(*file)}));
            continue;
        }
        const crypto::FileDigest& digest = state.digestOf(recorded->path, *file);
        if (digest.size != recorded->check.size || digest.sha256 != recorded->check.sha256) {
            findings.error(format(kReleaseDeltaDiffers, {recorded->path}));
        }
    }
    return deltas;
}

// What an installation at each --from version would download and record,
// by the updater's own selection rule.
void forecast(const ReleaseState& state, const QStringList& fromVersions, Streams io) {
    // The version recorded afterwards comes from the manifest alone, so it is the same for each
    // starting version; only the selection of archives differs.
    const QString recorded = recordedVersion(state.ini);
    for (const QString& from : fromVersions) {
        say(io.out, format(kReleaseFrom, {from}));
        const QStringList selected = selectArchives(from, recorded, state.listed);
        say(io.out, format(kReleaseWouldDownload,
                           {selected.isEmpty() ? kReleaseNothing : selected.join(QStringLiteral(", "))}));
        say(io.out, format(kReleaseWouldRecord, {recorded}));
    }
}

// The manifest of the release, or nothing when there is none (said so).
std::optional<ReleaseState> readRelease(const QString& releaseDir, Streams io) {
    const QString manifestFile = manifestPath(releaseDir);
    if (!QFileInfo(manifestFile).isFile()) {
        say(io.err, format(kReleaseNoManifest, {shownPath(manifestFile)}));
        return std::nullopt;
    }
    // The bound is one more than kManifestLimit, so a manifest of exactly that many bytes stays
    // below it.
    return ReleaseState(releaseFolder(releaseDir), readFile(manifestFile, kManifestLimit + 1));
}

}  // namespace

// Compares the runs of digits pairwise, and the first difference decides: "1.10" beats "1.9"
// because 10 > 9, where plain text order would say the opposite. Other characters are ignored, so
// 0 does not mean the texts are equal: "1.2" and "v1.2.0" compare as 0.
int compareAsPersonReads(const QString& a, const QString& b) {
    static const QRegularExpression kDigits(QStringLiteral("[0-9]+"));
    const auto numbers = [](const QString& text) {
        QList<qulonglong> parts;
        for (auto it = kDigits.globalMatch(text); it.hasNext();) {
            // A run too large for 64 bits converts to 0; leading zeros make no difference.
            parts.append(it.next().captured().toULongLong());
        }
        return parts;
    };
    const QList<qulonglong> x = numbers(a);
    const QList<qulonglong> y = numbers(b);
    for (qsizetype i = 0; i < std::max(x.size(), y.size()); ++i) {
        const qulonglong p = i < x.size() ? x[i] : 0;
        const qulonglong q = i < y.size() ? y[i] : 0;
        if (p != q) {
            return p < q ? -1 : 1;
        }
    }
    return 0;
}

int verify(const QString& releaseDir, const QString& publicKey, Streams io) {
    try {
        const QList<QByteArray> keys = publicKeysFrom(publicKey);
        std::optional<ReleaseState> state = readRelease(releaseDir, io);
        if (!state) {
            return kExitFailed;
        }
        // An empty text means the signature holds.
        const QString problem = signatureProblem(state->manifest, signaturePath(releaseDir), keys);
        Findings findings;
        int deltas = 0;
        // With a bad signature nothing the manifest says is judged, so no archive is hashed.
        if (!problem.isEmpty()) {
            say(io.err, problem);
        } else {
            releaseSectionRule(state->ini, nowOr({}), findings);
            archivesMatchTheirChecks(*state, findings);
            deltas = deltasMatchTheirChecks(*state, findings);
        }
        // A key in the folder goes out with the next upload, whatever else
        // is wrong with the release.
        privateKeyRule(*state, {}, findings);
        findings.print(io.err);
        // The signature's problem was printed on its own and is not among the findings, so it has
        // to be tested separately.
        if (!problem.isEmpty() || !findings.errors.isEmpty()) {
            return kExitFailed;
        }
        say(io.out, deltas > 0 ? kReleaseVerifiedWithDeltas : kReleaseVerified);
        return kExitOk;
    } catch (const Error& e) {
        say(io.err, e.message());
        return kExitFailed;
    }
}

int check(const QString& releaseDir, const CheckOptions& options, Streams io) {
    try {
        // Stays empty when no key was given, which signatureRule receives as such.
        std::optional<QList<QByteArray>> keys;
        if (!options.publicKey.isEmpty()) {
            keys = publicKeysFrom(options.publicKey);
        }
        // Declared outside the block because its folder is read, and addAsServed called, further
        // down.
        std::unique_ptr<ServedRelease> served;
        Findings findings;
        if (!options.url.isEmpty()) {
            served = std::make_unique<ServedRelease>(options.url);
            if (!served->fetch(findings)) {
                findings.print(io.err);
                return kExitFailed;
            }
        }
        std::optional<ReleaseState> state = readRelease(served ? served->folder() : releaseDir, io);
        if (!state) {
            return kExitFailed;
        }
        // Kept apart from findings, which may already hold what fetch reported. For a served
        // release addAsServed carries the rules' results over; for a folder findings is still
        // empty, so moving over it loses nothing.
        Findings rules = runRules(*state, {options.fromVersions, nowOr(options.now), {}, options.baseTree});
        signatureRule(*state, keys, rules);
        if (served) {
            served->addAsServed(rules, findings);
        } else {
            findings = std::move(rules);
        }
        findings.print(io.err);
        // Printed even when errors were found; it does not affect the exit code.
        forecast(*state, options.fromVersions, io);
        say(io.out, format(kReleaseCheckSummary,
                           {QString::number(state->listed.size()), QString::number(findings.errors.size()),
                            QString::number(findings.notices.size())}));
        // Notices are counted in the summary but do not fail the check.
        return findings.errors.isEmpty() ? kExitOk : kExitFailed;
    } catch (const Error& e) {
        say(io.err, e.message());
        return kExitFailed;
    }
}

}  // namespace norvex::release
