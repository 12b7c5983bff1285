#include "transfer/HttpDownload.h"

#include "platform/Errors.h"
#include "transfer/FailurePath.h"
#include "transfer/HttpClient.h"
#include "transfer/LocalFile.h"
#include "transfer/SimpleDownload.h"
#include "transfer/TransferRunner.h"

#include <exception>
#include <optional>

namespace norvex {
namespace {

TransferRunner makeRunner(const TransferHost& host) {
    return TransferRunner(host.AbortTransfer, host.stallTimeout, host.progress);
}

// The client throws only when libcurl itself fails; for the transfer that is
// one more way for the attempt to fail.
template <typename Request>
HttpClient::Reply attempt(Request&& request) {
    try {
        return request();
    } catch (const std::exception& e) {
        HttpClient::Reply failed;
        failed.errorText = QString::fromUtf8(e.what());
        return failed;
    }
}

}  // namespace

bool HttpDownLoad(HttpClient& httpUpdate, const TransferHost& host, const QString& aURL,
                  const QString& aFile, bool bResume, QString* whyFailed) {
    std::optional<LocalFile> file;
    try {
        file.emplace(aFile);
    } catch (const Error& e) {
        reportTransferFailure(host, e.message());
    }

    std::int64_t rangeFrom = 0;
    std::int64_t rangeTo = -1;
    if (bResume) {
        // The last byte already held is fetched again, so the first byte
        // asked for overlaps what is there.
        const std::int64_t held = file->size();
        TransferRunner runner = makeRunner(host);
        const HttpClient::Reply head = attempt([&] { return httpUpdate.head(aURL, runner); });
        if (!head.ok()) {
            file.reset();
            reportTransferFailure(host, head.errorText);
        }
        if (held > 0) {
            rangeFrom = held - 1;
            rangeTo = head.contentLength > 0 ? head.contentLength - 1 : -1;
        }
    }

    TransferRunner runner = makeRunner(host);
    const HttpClient::Reply reply =
        attempt([&] { return httpUpdate.get(aURL, *file, runner, rangeFrom, rangeTo); });
    if (reply.end == HttpClient::Reply::End::Aborted) {
        file.reset();
        reportTransferFailure(host, reply.errorText);
    }
    // A file that cannot be closed cleanly may not hold what was written.
    if (reply.ok() && file->close()) {
        return true;
    }

    const QString firstFailure = reply.ok() ? file->errorText() : reply.errorText;
    // The fallback writes the file itself, so ours must be closed first.
    file.reset();
    return FallBack(host, aURL, aFile, firstFailure, whyFailed);
}

bool FallBack(const TransferHost& host, const QString& aURL, const QString& aFile,
              const QString& firstFailure, QString* whyFailed) {
    if (SimpleDownloadFile(aURL, aFile, host)) {
        return true;
    }
    if (host.AbortTransfer.load()) {
        reportTransferFailure(host, SilentAbort::text());
    }
    if (whyFailed != nullptr) {
        *whyFailed = firstFailure;
    }
    return false;
}

}  // namespace norvex
