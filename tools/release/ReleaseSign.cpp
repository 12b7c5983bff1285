// sign: fills [FilesHash] and [Release] in the manifest's own line ends,
// runs every rule of `check` on the result, and only when none fails
// writes the manifest and its signature.

#include "DeltaArchives.h"
#include "ManifestText.h"
#include "ReleaseCommon.h"
#include "ReleaseRules.h"
#include "ReleaseTexts.h"
#include "ReleaseTool.h"
#include "platform/crypto/Crypto.h"
#include "platform/text/Errors.h"
#include "platform/files/PathRules.h"
#include "platform/files/Files.h"
#include "version/Freshness.h"
#include "version/ReleaseChecks.h"
#include "version/VersionFiles.h"

#include <QFileInfo>
#include <QSet>

namespace norvex::release {
namespace {

// A private key file is a few hundred bytes.
constexpr qint64 kKeyFileLimit = 64 * 1024;

struct ReleaseFields {
    QString serial;
    QString expires;
    QString tag;
};

// A tag names a folder on the server and is compared with an installation's
// SoftWareTag, which the INI reader trims.
bool fitsAsTag(const QString& tag) {
    if (tag.isEmpty() || tag.trimmed() != tag) {
        return false;
    }
    for (const QChar c : tag) {
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7F) {
            return false;
        }
    }
    return true;
}

// The serial a signing gives when none is asked for: the time it signs at,
// as the number yyyyMMddhhmmsszzz (UTC, to the millisecond), or the previous
// serial plus one when that is higher (a second signing within the same
// millisecond, a serial set by hand beyond the clock). So every release, re-signing and retraction gets a
// serial above every earlier default, whichever manifest it starts from: a
// vendor never needs to know which serial the installations have seen.
QString chooseSerial(const QString& previous, const std::optional<std::uint64_t>& given,
                     const QDateTime& now) {
    const std::optional<std::uint64_t> previousSerial = parseSerial(previous);
    if (given) {
        const QString serial = QString::number(*given);
        if (!parseSerial(serial)) {
            throw Error(kReleaseBadSerial);
        }
        if (previousSerial && *given < *previousSerial) {
            throw Error(format(kReleaseSerialGoesBack, {serial, previous, previous}));
        }
        return serial;
    }
    if (!previous.isEmpty() && !previousSerial) {
        throw Error(format(kReleaseOldSerialUnusable, {previous}));
    }
    const std::uint64_t byClock = now.toUTC().toString(QStringLiteral("yyyyMMddhhmmsszzz")).toULongLong();
    if (!previousSerial || *previousSerial < byClock) {
        return QString::number(byClock);
    }
    const QString next = QString::number(*previousSerial + 1);
    if (!parseSerial(next)) {
        throw Error(format(kReleaseOldSerialUnusable, {previous}));
    }
    return next;
}

// [Release] as this signing writes it. Throws naming the option to give.
ReleaseFields chooseFields(const IniSnapshot& old, const SignOptions& options, const QDateTime& now) {
    const auto read = [&](const QString& key) { return old.readString(freshness::kSection, key, {}); };
    if (options.expiresInDays < 1 || options.expiresInDays > kMaxExpiresInDays) {
        throw Error(kReleaseBadExpiresIn);
    }
    if (!options.tag.isEmpty() && !fitsAsTag(options.tag)) {
        throw Error(format(kReleaseBadTag, {options.tag}));
    }
    ReleaseFields fields;
    fields.tag = options.tag.isEmpty() ? read(freshness::kTagKey) : options.tag;
    if (fields.tag.isEmpty()) {
        throw Error(kReleaseNoTag);
    }
    fields.serial = chooseSerial(read(freshness::kSerialKey), options.serial, now);
    fields.expires = now.addDays(options.expiresInDays).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
    return fields;
}

// A FilesHash entry for each listed archive that lies in the folder; the
// rules report the others. Returns the lines to print once signed.
QStringList fillHashes(ReleaseState& state, ManifestText& text) {
    QStringList lines;
    std::vector<std::pair<QString, QString>> hashes;
    for (const ListedArchive& archive : std::as_const(state.listed)) {
        const std::optional<QString> file = state.fileOf(archive.path);
        if (!file || !QFileInfo(*file).isFile()) {
            continue;
        }
        try {
            files::checkInside(state.folder, *file);
        } catch (const Error&) {
            continue;  // a link that leads out: not ours to read
        }
        const crypto::FileDigest& digest = state.digestOf(archive.path, *file);
        const QString value = formatArchiveCheck({digest.size, digest.sha256});
        hashes.emplace_back(archive.key, value);
        lines.append(QStringLiteral("%1=%2  (%3)").arg(archive.key, value, archive.path));
    }
    text.setAll(verfile::kFilesHashSection, hashes);
    return lines;
}

// A FilesDelta entry for each listed archive whose delta lies beside it
// under the name the delta subcommand gives it, and none for the others:
// a delta removed or never made takes its entry with it. Returns the lines
// to print once signed.
QStringList fillDeltas(ReleaseState& state, ManifestText& text) {
    QStringList lines;
    std::vector<std::pair<QString, QString>> deltas;
    QSet<QString> keys;
    for (const ListedArchive& archive : std::as_const(state.listed)) {
        const QString path = deltaNameFor(archive.path);
        const std::optional<QString> file = state.fileOf(path);
        if (!file || !QFileInfo(*file).isFile()) {
            continue;
        }
        try {
            files::checkInside(state.folder, *file);
        } catch (const Error&) {
            continue;  // a link that leads out: not ours to read
        }
        const crypto::FileDigest& digest = state.digestOf(path, *file);
        const QString value = formatDeltaArchive({path, {digest.size, digest.sha256}});
        deltas.emplace_back(archive.key, value);
        keys.insert(archive.key);
        lines.append(QStringLiteral("%1=%2").arg(archive.key, value));
    }
    text.keepOnly(verfile::kFilesDeltaSection, keys);
    text.setAll(verfile::kFilesDeltaSection, deltas);
    return lines;
}

void writeSigned(const QString& releaseDir, const QByteArray& manifest, const crypto::SigningKey& key) {
    files::writeReplacing(manifestPath(releaseDir), manifest);
    files::writeReplacing(signaturePath(releaseDir), formatSignatureFile(key.sign(manifest)));
}

// The key's 32-byte seed, the last bytes of its PKCS#8 DER (after the octet
// string's "04 20"), so that the search for keys in the release knows this
// one in every form; empty when the DER is not laid out so.
QByteArray seedOf(const crypto::SigningKey& key) {
    constexpr qsizetype kSeedSize = 32;
    QByteArray body;
    for (const QByteArray& line : key.toPem().split('\n')) {
        if (!line.startsWith("-----")) {
            body += line.trimmed();
        }
    }
    const QByteArray der = QByteArray::fromBase64(body);
    if (der.size() < kSeedSize + 2 || !der.chopped(kSeedSize).endsWith("\x04\x20")) {
        return {};
    }
    return der.right(kSeedSize);
}

}  // namespace

int sign(const QString& releaseDir, const SignOptions& options, Streams io) {
    try {
        const crypto::SigningKey key = crypto::SigningKey::fromPem(readFile(options.keyFile, kKeyFileLimit));
        const QString manifestFile = manifestPath(releaseDir);
        if (!QFileInfo(manifestFile).isFile()) {
            say(io.err, format(kReleaseNoManifest, {shownPath(manifestFile)}));
            return kExitFailed;
        }
        const QDateTime now = options.now.isValid() ? options.now.toUTC() : QDateTime::currentDateTimeUtc();
        ReleaseState before(releaseFolder(releaseDir), readFile(manifestFile, kManifestLimit + 1));
        const ReleaseFields fields = chooseFields(before.ini, options, now);
        ManifestText text(before.manifest);
        text.set(freshness::kSection, freshness::kSerialKey, fields.serial);
        text.set(freshness::kSection, freshness::kExpiresKey, fields.expires);
        text.set(freshness::kSection, freshness::kTagKey, fields.tag);
        QStringList hashLines = fillHashes(before, text);
        hashLines += fillDeltas(before, text);  // after FilesHash, in the file as in the output

        ReleaseState after(before.folder, text.bytes());
        after.digests = before.digests;
        const Findings findings = runRules(after, {options.fromVersions, now, seedOf(key), options.baseTree});
        findings.print(io.err);
        if (!findings.errors.isEmpty()) {
            say(io.err, format(kReleaseNotSigned, {QString::number(findings.errors.size())}));
            return kExitFailed;
        }
        // The history first: a signing it remembers but did not finish names
        // the same version again, which the rules pass over.
        recordSigning(releaseDir, fields.serial, recordedVersion(after.ini));
        writeSigned(releaseDir, after.manifest, key);
        for (const QString& line : hashLines) {
            say(io.out, line);
        }
        say(io.out, format(kReleaseFreshness, {fields.serial, fields.expires, fields.tag}));
        say(io.out, format(kReleaseSigned,
                           {shownPath(manifestFile), QString::fromLatin1(key.publicKey().toBase64())}));
        return kExitOk;
    } catch (const Error& e) {
        say(io.err, e.message());
        return kExitFailed;
    }
}

int sign(const QString& releaseDir, const QString& keyFile, Streams io) {
    SignOptions options;
    options.keyFile = keyFile;
    return sign(releaseDir, options, io);
}

}  // namespace norvex::release
