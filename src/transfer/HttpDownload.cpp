#include "transfer/HttpDownload.h"

#include "platform/text/Diagnostics.h"
#include "platform/text/Errors.h"
#include "transfer/HttpClient.h"
#include "transfer/LocalFile.h"
#include "transfer/SimpleDownload.h"
#include "transfer/TransferRunner.h"

#include <optional>
#include <utility>

namespace norvex {

namespace {

using End = TransferResult::End;

TransferResult fetchOverHttp(HttpClient& client, const TransferHost& host,
                             const TransferRequest& request) {
    std::optional<LocalFile> file;
    try {
        file.emplace(request.file, hashingFor(request));
    } catch (const Error& e) {
        return TransferResult::failed(End::FileNotOpened, e.message());
    }

    HttpClient::GetOptions options{.maxBytes = request.maxBytes};
    if (request.resume) {
        // The last byte already held is fetched again, so the first byte
        // asked for overlaps what is there.
        const std::int64_t held = file->size();
        TransferRunner runner(host);
        const HttpClient::Reply head = client.head(request.address, runner);
        if (!head.ok()) {
            // An interrupt stays what it was; anything else left the length unknown.
            return TransferResult::failed(
                head.result.end == End::Interrupted ? End::Interrupted : End::LengthUnknown,
                head.result.reason);
        }
        if (held > 0) {
            options.rangeFrom = held - 1;
            options.rangeTo = head.contentLength > 0 ? head.contentLength - 1 : -1;
        }
    }

    TransferRunner runner(host);
    const HttpClient::Reply reply = client.get(request.address, *file, runner, options);
    return finishOrFallBack(host, request, *file, reply.result);
}

}  // namespace

TransferResult HttpDownLoad(HttpClient& client, const TransferHost& host,
                            const TransferRequest& request) {
    TransferResult result = fetchOverHttp(client, host, request);
    result.protocol = TransferResult::Protocol::Http;
    return result;
}

TransferResult finishOrFallBack(const TransferHost& host, const TransferRequest& request,
                                LocalFile& file, const TransferResult& attempt) {
    if (attempt.end == End::Interrupted) {
        file.close();
        return attempt;
    }
    // A file that cannot be closed cleanly may not hold what was written.
    if (attempt.ok()) {
        std::optional<QByteArray> digest = file.sha256();
        if (file.close()) {
            TransferResult fetched = attempt;
            fetched.sha256 = std::move(digest);
            return fetched;
        }
    }
    // What failed the client's attempt is what the result names, whatever
    // failed the fallback after it.
    const TransferResult firstFailure =
        attempt.ok() ? TransferResult::failed(End::FileNotWritten, file.errorText()) : attempt;
    // The fallback writes the file itself, so ours must be closed first.
    file.close();
    qCInfo(lcTransfer).noquote()
        << QStringLiteral("%1: the client's attempt failed (%2); the fallback fetches the whole file")
               .arg(request.address, firstFailure.reason);
    TransferResult fallback = SimpleDownloadFile(request, host);
    if (fallback.ok()) {
        fallback.byFallback = true;
        return fallback;
    }
    qCInfo(lcTransfer).noquote()
        << QStringLiteral("%1: the fallback failed too (%2)").arg(request.address, fallback.reason);
    if (host.AbortTransfer.load()) {
        return TransferResult::failed(End::Interrupted, SilentAbort::text());
    }
    TransferResult failed = TransferResult::failed(firstFailure.end, firstFailure.reason);
    // The server's answer, when both asked and it said the same.
    failed.status = attempt.status == fallback.status ? attempt.status : 0;
    return failed;
}

}  // namespace norvex
