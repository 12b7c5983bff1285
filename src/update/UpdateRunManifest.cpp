// The run's first step: the manifest fetched, its signature checked over its
// bytes, the bytes parsed once, and the freshness judged.

#include "update/UpdateRun.h"

#include "platform/text/Errors.h"
#include "platform/files/Files.h"
#include "update/ErrorLog.h"
#include "update/FailureKinds.h"
#include "update/RunTexts.h"
#include "update/Transfers.h"
#include "update/UpdateView.h"
#include "version/CompareVerStr.h"
#include "version/Freshness.h"
#include "version/IniFile.h"
#include "version/VersionFiles.h"

#include <QDateTime>

namespace norvex {
namespace {

// What each file of this step may weigh at most: a signature is one line.
constexpr std::uint64_t kManifestLimit = kMaxManifestBytes;
constexpr std::uint64_t kSignatureLimit = 4096;

}  // namespace

std::optional<ManifestResult> UpdateRun::fetchManifest() {
    const ManifestRequest request{installation_.workFolder, installation_.versionFile,
                                  installation_.baseUrl, installation_.localVersion};
    QString failure;
    FailureKind kind = FailureKind::Network;
    try {
        QString whyNot;
        const std::optional<QByteArray> bytes = fetchManifestBytes(
            request, [&](const QString& url, const QString& file, bool resume) {
                const TransferResult result = transfers_.fetch({url, file, kManifestLimit, resume});
                whyNot = result.reason;
                return settle(result, url);
            });
        if (bytes) {
            return judgeManifest(*bytes);
        }
        // The transfer gave up without a word (both attempts failed): say
        // why, rather than leave "fetching" on the screen with nothing under
        // way.
        failure = whyNot;
    } catch (const SilentAbort&) {
        // After the transfer's own box: the second box of the pair.
        failure = SilentAbort::text();
        kind = interrupt_ ? FailureKind::Interrupted : FailureKind::Network;
    } catch (const std::exception&) {
        failure = describe(std::current_exception());
        kind = failureKindOf(std::current_exception());
    }
    reportManifestFailure(failure, kind);
    return std::nullopt;
}

// Trust first, over the bytes as they came; then one parse, which the
// selection, the archives' checks and the freshness all read.
std::optional<ManifestResult> UpdateRun::judgeManifest(const QByteArray& bytes) {
    if (!trustManifest(bytes)) {
        return std::nullopt;
    }
    const IniSnapshot snapshot = parseManifest(bytes);
    if (!manifestIsFresh(snapshot)) {
        return std::nullopt;
    }
    checks_ = readReleaseChecks(snapshot);
    manifest_ = readManifest(snapshot, installation_.localVersion);
    return manifest_;
}

// With release keys built in, the manifest's exact bytes must carry a
// signature by one of them; the signature file lies beside it on the server
// and is fetched beside the temporary manifest.
bool UpdateRun::trustManifest(const QByteArray& bytes) {
    if (trustedKeys_.isEmpty()) {
        return true;
    }
    const QString manifestPath = tempManifestPath(installation_.workFolder, installation_.versionFile);
    const QString signatureName = installation_.versionFile + verfile::kSignatureSuffix;
    const QString signaturePath = manifestPath + verfile::kSignatureSuffix;
    files::discardFile(signaturePath);
    std::optional<QByteArray> signature;
    const QString signatureAddress = installation_.baseUrl + signatureName;
    if (settle(transfers_.fetch({signatureAddress, signaturePath, kSignatureLimit}),
               signatureAddress)) {
        try {
            signature = files::readSmallFile(signaturePath, kSignatureLimit);
        } catch (const Error&) {
            // Read as missing: the box names the address.
        }
    }
    switch (verifyManifest(bytes, signature, trustedKeys_)) {
    case SignatureVerdict::Valid:
        return true;
    case SignatureVerdict::Missing:
        reportManifestUntrusted(runtext::format(runtext::kSignatureMissing, {signatureAddress}));
        return false;
    case SignatureVerdict::Malformed:
        reportManifestUntrusted(runtext::format(runtext::kSignatureMalformed, {signatureName}));
        return false;
    case SignatureVerdict::NoTrustedKey:
        reportManifestUntrusted(runtext::kSignatureNoTrustedKey);
        return false;
    }
    return false;
}

// A signed manifest may still be an old one served again, the same one
// served for ever, or another product's: one box says which.
bool UpdateRun::manifestIsFresh(const IniSnapshot& manifest) {
    const FreshnessCheck check =
        checkFreshness(manifest, installation_.softwareTag, installation_.releaseSerial,
                       QDateTime::currentDateTimeUtc(), !trustedKeys_.isEmpty());
    QString text;
    switch (check.verdict) {
    case Freshness::Fresh: {
        // A lower Ver under a higher serial is the vendor's retraction, but an
        // installation that has recorded no serial yet cannot tell it from an
        // older release served again: it takes no step back.
        const QString published = manifest.readString(verfile::kVerInfoSection, verfile::kVerKey,
                                                      verfile::kDefaultNetVer);
        if (!trustedKeys_.isEmpty() && !installation_.releaseSerial &&
            CompareVerStr(published, installation_.localVersion) < 0) {
            text = runtext::format(runtext::kReleaseOlderThanInstalled,
                                   {published, installation_.localVersion});
            break;
        }
        acceptedSerial_ = check.serial;
        return true;
    }
    case Freshness::Missing:
        text = runtext::format(runtext::kReleaseFieldMissing, {check.field});
        break;
    case Freshness::Malformed:
        text = runtext::format(runtext::kReleaseFieldMalformed, {check.field});
        break;
    case Freshness::Replayed:
        text = runtext::format(runtext::kReleaseReplayed,
                               {QString::number(check.serial.value_or(0)),
                                QString::number(installation_.releaseSerial.value_or(0))});
        break;
    case Freshness::Expired:
        text = runtext::format(runtext::kReleaseExpired,
                               {check.expires.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))});
        break;
    case Freshness::ForeignTag:
        text = runtext::format(runtext::kReleaseForeign,
                               {manifest.readString(freshness::kSection, freshness::kTagKey, {}),
                                installation_.softwareTag});
        break;
    }
    fail({FailureKind::Trust, text, manifestAddress(), text}, runtext::kManifestStaleLog + text);
    return false;
}

}  // namespace norvex
