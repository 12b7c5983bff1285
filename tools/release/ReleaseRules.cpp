#include "ReleaseRules.h"

#include "KeySearch.h"
#include "ReleaseCommon.h"
#include "ReleaseNames.h"
#include "ReleaseTexts.h"
#include "ReleaseTool.h"
#include "platform/text/Errors.h"
#include "platform/files/Files.h"
#include "platform/files/PathRules.h"
#include "platform/zip/ZipReader.h"
#include "version/CompareVerStr.h"
#include "version/Freshness.h"
#include "version/ReleaseChecks.h"
#include "version/VersionFiles.h"

#include <QRegularExpression>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <utility>

namespace norvex::release {
namespace {

constexpr qint64 kExpiresSoonDays = 7;

void versionRule(const IniSnapshot& ini, Findings& findings) {
    if (ini.readString(verfile::kVerInfoSection, verfile::kVerKey, {}).isEmpty()) {
        findings.error(kReleaseNoVersion);
    }
}

// The updater reads the first entry of a key; a second one is a mistake
// that nobody would see.
void duplicateKeyRule(const IniSnapshot& ini, Findings& findings) {
    QSet<QString> seen;
    QSet<QString> reported;
    for (const QString& line : ini.readSectionValues(verfile::kFilesListSection)) {
        const QString key = line.left(line.indexOf(u'='));
        const QString folded = key.toCaseFolded();
        if (seen.contains(folded) && !reported.contains(folded)) {
            findings.error(format(kReleaseDuplicateKey, {key}));
            reported.insert(folded);
        }
        seen.insert(folded);
    }
}

// The archive against its FilesHash entry.
void hashRule(ReleaseState& state, const ReleaseChecks& checks, const ListedArchive& archive,
              const QString& file, Findings& findings) {
    if (checks.malformed.contains(archive.path)) {
        findings.error(format(kReleaseArchiveCheckMalformed, {archive.path}));
        return;
    }
    const auto expected = checks.byPath.constFind(archive.path);
    if (expected == checks.byPath.cend()) {
        findings.error(format(kReleaseArchiveWithoutCheck, {archive.path}));
        return;
    }
    const crypto::FileDigest& digest = state.digestOf(archive.path, file);
    if (digest.size != expected->size || digest.sha256 != expected->sha256) {
        findings.error(format(kReleaseArchiveDiffers, {archive.path}));
    }
}

// Where the archive lies: inside the folder, not in the updater's work
// folder, reached through no link that leads out. Nothing when it fails.
std::optional<QString> placeRule(const ReleaseState& state, const ListedArchive& archive,
                                 Findings& findings) {
    const std::optional<QStringList> parts = files::partsInside(archive.path);
    if (parts && files::isReserved(*parts)) {
        findings.error(format(kReleaseArchiveReserved, {archive.path}));
        return std::nullopt;
    }
    const std::optional<QString> file = state.fileOf(archive.path);
    if (!file) {
        findings.error(format(kReleaseArchiveOutside, {archive.path}));
        return std::nullopt;
    }
    if (parts->size() > 1) {
        findings.notice(format(kReleaseArchiveInSubfolder,
                               {archive.path, parts->mid(0, parts->size() - 1).join(u'\\')}));
    }
    try {
        files::checkInside(state.folder, *file);
    } catch (const Error& e) {
        findings.error(e.message());
        return std::nullopt;
    }
    return file;
}

// Each listed archive: in its place, present, its hash right, and a ZIP
// archive whose every entry the updater would take.
void archiveRules(ReleaseState& state, Findings& findings) {
    const ReleaseChecks checks = readReleaseChecks(state.ini);
    ZipReader reader;
    for (const ListedArchive& archive : std::as_const(state.listed)) {
        const std::optional<QString> file = placeRule(state, archive, findings);
        if (!file) {
            continue;
        }
        if (!QFileInfo(*file).isFile()) {
            findings.error(format(kReleaseArchiveMissing, {archive.path, shownPath(*file)}));
            continue;
        }
        hashRule(state, checks, archive, *file, findings);
        try {
            reader.open(*file);
            reader.validateEntries();
            reader.close();
            entryNamesRule(archive.path, *file, findings);
        } catch (const Error& e) {
            findings.error(e.message());
        }
    }
}

// An installation that downloads nothing but records the published version
// now claims a version whose files it does not have (1.10 updated to 2.0:
// the updater reads "2.0" as older than "1.10"). Judged for each --from and,
// without being asked, for each version the release itself implies an
// installation may be at: the one each listed archive brings it to (the
// version in its name, Patch1.10.zip's 1.10) and the one the release signed
// here before it brought them to.
void recordsWithoutDownloadRule(const ReleaseState& state, const QStringList& fromVersions,
                                Findings& findings) {
    const QString recorded = recordedVersion(state.ini);
    for (const QString& from : fromVersions) {
        if (selectArchives(from, recorded, state.listed).isEmpty() &&
            compareAsPersonReads(recorded, from) > 0) {
            findings.error(format(kReleaseRecordsWithoutDownload, {from, recorded, from}));
        }
    }
    // The version the last release signed here brought installations to,
    // which no listed archive may name any more (a manifest written anew
    // for 2.0 lists 2.0's archive, not 1.10's). A re-signing of the same
    // version leaves the one before it as what installations may be at.
    QString signedBefore;
    const QStringList history = signedVersions(state.folder);
    for (auto it = history.crbegin(); it != history.crend() && signedBefore.isEmpty(); ++it) {
        if (*it != recorded) {
            signedBefore = *it;
        }
    }
    if (!signedBefore.isEmpty() && !fromVersions.contains(signedBefore) &&
        selectArchives(signedBefore, recorded, state.listed).isEmpty() &&
        compareAsPersonReads(recorded, signedBefore) > 0) {
        findings.error(format(kReleaseRecordsWithoutDownloadSigned, {signedBefore, recorded, signedBefore}));
    }
    static const QRegularExpression kVersionInName(QStringLiteral("[0-9]+(?:\\.[0-9]+)*"));
    for (const ListedArchive& archive : state.listed) {
        const QString name = listedFileNamePart(archive.path);
        const QString implied = kVersionInName.match(name).captured();
        if (implied.isEmpty() || fromVersions.contains(implied) || implied == signedBefore) {
            continue;
        }
        if (selectArchives(implied, recorded, state.listed).isEmpty() &&
            compareAsPersonReads(recorded, implied) > 0) {
            findings.error(format(kReleaseRecordsWithoutDownloadAfter, {implied, name, recorded}));
        }
    }
}

// Every pair of versions the updater compares (the published one, each
// listed file name, each --from) whose order it reads otherwise than a
// person does.
void orderRule(const ReleaseState& state, const QStringList& fromVersions, Findings& findings) {
    QList<std::pair<QString, QString>> versions;  // the version, and what it came from
    const QString published = state.ini.readString(verfile::kVerInfoSection, verfile::kVerKey, {});
    if (!published.isEmpty()) {
        versions.append({published, QStringLiteral("Ver=") + published});
    }
    for (const ListedArchive& archive : state.listed) {
        versions.append({listedFileNamePart(archive.path), archive.key + u'=' + archive.path});
    }
    for (const QString& from : fromVersions) {
        versions.append({from, QStringLiteral("--from ") + from});
    }
    const auto order = [](int r) {
        return r < 0 ? QStringLiteral("<") : r > 0 ? QStringLiteral(">") : QStringLiteral("=");
    };
    // The updater compares an installed version with the published one and
    // with each listed archive, never two archives with each other: only
    // pairs with the published or an installed version are worth a notice
    // (and a long list costs no more than its length).
    const qsizetype firstListed = published.isEmpty() ? 0 : 1;
    const qsizetype endListed = firstListed + state.listed.size();
    const auto listedAt = [&](qsizetype at) { return at >= firstListed && at < endListed; };
    for (qsizetype i = 0; i < versions.size(); ++i) {
        for (qsizetype j = listedAt(i) ? std::max(i + 1, endListed) : i + 1; j < versions.size(); ++j) {
            const int updater = CompareVerStr(versions[i].first, versions[j].first);
            const int person = compareAsPersonReads(versions[i].first, versions[j].first);
            if (updater != person) {
                findings.notice(format(kReleaseOrderWarning, {versions[i].second, versions[j].second,
                                                              order(updater), order(person)}));
            }
        }
    }
}

QByteArray withLineEnds(QByteArray bytes, bool crlf) {
    bytes.replace("\r\n", "\n");
    return crlf ? bytes.replace("\n", "\r\n") : bytes;
}

}  // namespace

void Findings::print(FILE* stream) const {
    for (const QString& text : notices) {
        say(stream, kReleaseNotice + text);
    }
    for (const QString& text : errors) {
        say(stream, kReleaseDefect + text);
    }
}

ReleaseState::ReleaseState(QString folder_, QByteArray manifest_)
    : folder(std::move(folder_)),
      manifest(std::move(manifest_)),
      ini(IniSnapshot::parse(manifest)),
      listed(listedArchives(ini.readSectionValues(verfile::kFilesListSection))) {}

std::optional<QString> ReleaseState::fileOf(const QString& listedPath) const {
    if (!listedPath.isEmpty() && paths::isSeparator(listedPath.front())) {
        return std::nullopt;  // the updater would take it as relative; a vendor meant otherwise
    }
    return files::pathInside(folder, listedPath);
}

const crypto::FileDigest& ReleaseState::digestOf(const QString& listedPath, const QString& file) {
    auto found = digests.find(listedPath);
    if (found == digests.end()) {
        found = digests.insert(listedPath, crypto::sha256OfFile(file));
    }
    return *found;
}

QString recordedVersion(const IniSnapshot& ini) {
    return ini.readString(verfile::kVerInfoSection, verfile::kVerKey, verfile::kDefaultNetVer);
}

void releaseSectionRule(const IniSnapshot& ini, const QDateTime& now, Findings& findings) {
    if (ini.readSectionValues(freshness::kSection).isEmpty()) {
        findings.error(kReleaseNoReleaseSection);
        return;
    }
    const auto read = [&](const QString& key) { return ini.readString(freshness::kSection, key, {}); };
    const auto malformed = [&](const QString& key, const QString& form) {
        findings.error(format(kReleaseFieldMalformed, {key, read(key), form}));
    };
    for (const QString& key : {freshness::kSerialKey, freshness::kExpiresKey, freshness::kTagKey}) {
        if (read(key).isEmpty()) {
            findings.error(format(kReleaseFieldMissing, {key}));
        }
    }
    if (!read(freshness::kSerialKey).isEmpty() && !parseSerial(read(freshness::kSerialKey))) {
        malformed(freshness::kSerialKey, kReleaseSerialForm);
    }
    const QString expiresText = read(freshness::kExpiresKey);
    if (expiresText.isEmpty()) {
        return;
    }
    const std::optional<QDateTime> expires = parseExpires(expiresText);
    if (!expires) {
        malformed(freshness::kExpiresKey, kReleaseExpiresForm);
    } else if (*expires < now) {
        findings.error(format(kReleaseExpired, {expiresText}));
    } else if (*expires < now.addDays(kExpiresSoonDays)) {
        findings.notice(format(kReleaseExpiresSoon, {expiresText}));
    }
}

QString signatureProblem(const QByteArray& manifest, const QString& signatureFile,
                         const QList<QByteArray>& keys) {
    std::optional<QByteArray> signature;
    if (QFileInfo(signatureFile).isFile()) {
        signature = readFile(signatureFile, kManifestLimit);
    }
    switch (verifyManifest(manifest, signature, keys)) {
    case SignatureVerdict::Valid: return {};
    case SignatureVerdict::Missing: return format(kReleaseSignatureMissing, {shownPath(signatureFile)});
    case SignatureVerdict::Malformed: return format(kReleaseSignatureMalformed, {shownPath(signatureFile)});
    case SignatureVerdict::NoTrustedKey: break;
    }
    // An editor or an upload that converted the line ends is the usual cause.
    const auto matchesWith = [&](bool crlf) {
        return verifyManifest(withLineEnds(manifest, crlf), signature, keys) == SignatureVerdict::Valid;
    };
    const QString crlf = QStringLiteral("CRLF");
    const QString lf = QStringLiteral("LF");
    if (manifest.contains("\r\n") && matchesWith(false)) {
        return format(kReleaseLineEndsChanged, {crlf, lf});
    }
    if (manifest.contains('\n') && matchesWith(true)) {
        return format(kReleaseLineEndsChanged, {lf, crlf});
    }
    return kReleaseWrongKey;
}

void signatureRule(const ReleaseState& state, const std::optional<QList<QByteArray>>& publicKeys,
                   Findings& findings) {
    if (!publicKeys) {
        findings.notice(kReleaseSignatureNotChecked);
        return;
    }
    const QString problem = signatureProblem(
        state.manifest, state.folder + verfile::kFileName + verfile::kSignatureSuffix, *publicKeys);
    if (!problem.isEmpty()) {
        findings.error(problem);
    }
}

Findings runRules(ReleaseState& state, const RuleInputs& inputs) {
    Findings findings;
    if (state.manifest.size() > kManifestLimit) {
        findings.error(format(kReleaseManifestTooLarge, {shownPath(state.folder + verfile::kFileName)}));
    }
    versionRule(state.ini, findings);
    duplicateKeyRule(state.ini, findings);
    releaseSectionRule(state.ini, inputs.now, findings);
    archiveRules(state, findings);
    deltaRules(state, inputs.baseTree, findings);
    privateKeyRule(state, inputs.signingSeed, findings);
    recordsWithoutDownloadRule(state, inputs.fromVersions, findings);
    orderRule(state, inputs.fromVersions, findings);
    return findings;
}

}  // namespace norvex::release
