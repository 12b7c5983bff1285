// check --url: the release as the download server serves it. The manifest,
// its signature, every archive it lists and every delta are fetched the way
// the updater fetches them into a temporary folder, which then goes through
// every rule of check; what could not be fetched is reported with its
// address and the server's or the network's reason.

#include "ReleaseServed.h"

#include "ReleaseCommon.h"
#include "ReleaseRules.h"
#include "ReleaseTexts.h"
#include "platform/text/Errors.h"
#include "platform/files/Files.h"
#include "platform/files/PathRules.h"
#include "platform/text/UserInterface.h"
#include "transfer/Downloader.h"
#include "transfer/FileAddressing.h"
#include "version/ReleaseChecks.h"
#include "version/VersionFiles.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>

namespace norvex::release {
namespace {

// The transfers ask a front end only for an FTP password, and an http or
// https address never needs one.
class NoInterface final : public UserInterface {
public:
    int messageBox(const QString&, const QString&, int) override { return 0; }
    QString inputBox(const QString&, const QString&, const QString&) override { return {}; }
    void setBusyCursor(bool) override {}
};

// A signature file is one line of base64.
constexpr std::uint64_t kSignatureLimit = 4096;

}  // namespace

ServedRelease::ServedRelease(const QString& address) : url_(address) {
    if (!isServedAddress(url_)) {
        throw Error(format(kReleaseUrlNotHttp, {address}));
    }
    if (!url_.endsWith(u'/')) {
        url_ += u'/';
    }
    if (!work_.isValid()) {
        throw Error(format(kReleaseCannotWriteBecause, {shownPath(work_.path()), work_.errorString()}));
    }
    folder_ = work_.path() + u'/';
}

ServedRelease::~ServedRelease() = default;

bool ServedRelease::fetch(Findings& findings) {
    NoInterface ui;
    const std::atomic<bool> never{false};
    std::atomic<std::uint32_t> ftpSize{0};
    Downloader server(TransferHost{ui, never, ftpSize}, QDir::toNativeSeparators(folder_), url_);

    const TransferResult manifest = server.DownAFile(verfile::kFileName, kManifestLimit + 1);
    if (!manifest.ok()) {
        findings.error(format(kReleaseServedNotFetched, {serverAddressOf(url_, verfile::kFileName), manifest.reason}));
        return false;
    }
    // A missing signature is the signature rule's to report, by its address.
    const QString signatureName = verfile::kFileName + verfile::kSignatureSuffix;
    const TransferResult signature = server.DownAFile(signatureName, kSignatureLimit);
    if (!signature.ok() && !signature.notOnServer()) {
        findings.error(format(kReleaseServedNotFetched, {serverAddressOf(url_, signatureName), signature.reason}));
    }

    const ReleaseState state(folder_, readFile(folder_ + verfile::kFileName, kManifestLimit + 1));
    const ReleaseChecks checks = readReleaseChecks(state.ini);
    // Room for a file rebuilt larger than signed, which the rules then name
    // as differing from its entry, but not for a body without end.
    constexpr std::uint64_t kLeeway = 64 * 1024 * 1024;
    const auto fetchFile = [&](const QString& path, const std::optional<std::uint64_t>& signedSize) {
        const std::optional<QString> file = state.fileOf(path);
        if (!file || !files::partsInside(path)) {
            return;  // a name that leaves the folder: the rules say so
        }
        QDir().mkpath(QFileInfo(*file).path());
        const TransferResult fetched = server.DownAFile(path, signedSize ? *signedSize + kLeeway : 0);
        if (!fetched.ok()) {
            QFile::remove(*file);
            notFetched_.append(*file);
            findings.error(format(fetched.notOnServer() ? kReleaseServedMissing : kReleaseServedNotFetched,
                                  {serverAddressOf(url_, path), fetched.reason}));
        }
    };
    for (const ListedArchive& archive : state.listed) {
        const auto expected = checks.byPath.constFind(archive.path);
        fetchFile(archive.path, expected == checks.byPath.cend() ? std::nullopt : std::optional(expected->size));
    }
    // The deltas too: an installation takes one instead of its archive.
    for (const ListedArchive& archive : state.listed) {
        if (const auto delta = checks.deltas.constFind(archive.path); delta != checks.deltas.cend()) {
            fetchFile(delta->path, delta->check.size);
        }
    }
    return true;
}

void ServedRelease::addAsServed(const Findings& rules, Findings& findings) const {
    // The temporary folder means nothing to the vendor: the server's
    // addresses stand for it. An archive that did not come was reported
    // with the server's reason already, not again as missing.
    const auto onServer = [&](QString text) {
        text.replace(shownPath(folder_), url_);
        text.replace(folder_, url_);
        return text;
    };
    for (const QString& error : rules.errors) {
        const bool reported = std::any_of(notFetched_.cbegin(), notFetched_.cend(), [&](const QString& file) {
            return error.contains(shownPath(file)) || error.contains(file);
        });
        if (!reported) {
            findings.error(onServer(error));
        }
    }
    for (const QString& notice : rules.notices) {
        findings.notice(onServer(notice));
    }
}

bool isServedAddress(const QString& url) {
    return url.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive) ||
           url.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive);
}

}  // namespace norvex::release
