#include "transfer/SimpleDownload.h"

#include "platform/crypto/Crypto.h"
#include "platform/files/OutputFile.h"
#include "platform/files/SystemErrorText.h"
#include "platform/text/Diagnostics.h"
#include "transfer/ConnectionPolicy.h"
#include "transfer/curl/CurlEasy.h"
#include "transfer/curl/CurlMulti.h"
#include "transfer/curl/CurlSlist.h"
#include "transfer/curl/CurlUrl.h"
#include "transfer/RequestTarget.h"
#include "transfer/TransferCore.h"
#include "transfer/TransferRunner.h"
#include "transfer/TransferWording.h"

#include <optional>

namespace norvex {
namespace {

constexpr long kMaxRedirects = 10;

using End = TransferResult::End;

// The body goes into the temporary file, up to the size limit; with
// hashing, into its SHA-256 too (the file is new, and written in order).
class SaveSink : public TransferCore::Sink {
public:
    SaveSink(files::OutputFile& out, std::uint64_t maxBytes, bool hashing) : out_(out), maxBytes_(maxBytes) {
        if (hashing) {
            hash_.emplace();
        }
    }

    bool write(const char* data, std::size_t length) override {
        if (maxBytes_ > 0 && static_cast<std::uint64_t>(out_.position()) + length > maxBytes_) {
            tooLarge_ = true;
            return false;  // an endless body: no more of it
        }
        if (const std::error_code err = out_.write(data, length)) {
            writeError_ = err;
            return false;
        }
        if (hash_) {
            try {
                hash_->add(QByteArrayView(data, static_cast<qsizetype>(length)));
            } catch (...) {
                hash_.reset();  // no memory: the check reads the file instead
            }
        }
        return true;
    }

    // The SHA-256 of all that was written, with hashing; nothing when it
    // could not be kept.
    std::optional<QByteArray> sha256() const {
        try {
            return hash_ ? std::optional<QByteArray>(hash_->digest()) : std::nullopt;
        } catch (...) {
            return std::nullopt;
        }
    }

    // Why the last write was refused.
    TransferResult refusal() const {
        return tooLarge_ ? TransferResult::failed(End::UnusableReply, wording::tooLarge(maxBytes_))
                         : TransferResult::failed(End::FileNotWritten, systemErrorText(writeError_));
    }

private:
    files::OutputFile& out_;
    std::uint64_t maxBytes_;
    bool tooLarge_ = false;
    std::error_code writeError_;
    std::optional<crypto::Sha256> hash_;
};

TransferResult download(const TransferRequest& request, const TransferHost& host) {
    curl::CurlUrl url;
    if (const CURLUcode parsed = url.set(CURLUPART_URL, encodeRequestTarget(request.address));
        parsed != CURLUE_OK) {
        return TransferResult::failed(End::NotConnected, QString::fromUtf8(curl_url_strerror(parsed)));
    }
    curl::CurlSlist headers;
    headers.append("Cache-Control: no-cache");
    headers.append("Pragma: no-cache");

    curl::CurlEasy easy;
    easy.setHeaders(CURLOPT_HTTPHEADER, &headers);
    easy.setString(CURLOPT_PROTOCOLS_STR, "http,https");
    // What came over https goes on over https: a redirect to a plain
    // address would hand the whole release to anyone on the way.
    easy.setString(CURLOPT_REDIR_PROTOCOLS_STR,
                   request.address.startsWith(QStringLiteral("https:"), Qt::CaseInsensitive)
                       ? "https"
                       : "http,https");
    easy.setLong(CURLOPT_FOLLOWLOCATION, 1L);
    easy.setLong(CURLOPT_MAXREDIRS, kMaxRedirects);
    applyConnectionPolicy(easy, host.caFile);
    useProxyFor(easy, request.address, host.proxy);

    // Beside the file and renamed over it once complete, with the bits of
    // the file it replaces; a link under the name is replaced, not written
    // through.
    files::OutputFile out;
    if (const std::error_code err = out.open(request.file, files::OutputFile::Mode::Replace,
                                             files::permissionsToKeep(request.file, 0666))) {
        return TransferResult::failed(End::FileNotOpened, systemErrorText(err));
    }
    TransferRunner runner(host);
    SaveSink sink(out, request.maxBytes, request.sha256);
    TransferCore core(easy, TransferCore::Protocol::Http);
    curl::CurlMulti multi;
    const TransferRunner::Result result = core.perform(url, multi, runner, sink);
    if (!core.succeeded(result)) {
        TransferResult failed = wording::httpFailure(
            result, runner.stallLimit(), core, easy,
            core.writeRefused() ? std::optional<TransferResult>(sink.refusal()) : std::nullopt);
        if (result.code == CURLE_TOO_MANY_REDIRECTS ||
            (result.code == CURLE_UNSUPPORTED_PROTOCOL && easy.responseCode() / 100 == 3)) {
            qCInfo(lcTransfer).noquote()
                << QStringLiteral("%1: the fallback refused a redirect (%2)").arg(request.address, failed.reason);
        }
        out.cancel();  // the temporary file goes, the target stays as it was
        if (result.end == TransferRunner::End::Finished && result.code == CURLE_OK && !core.writeRefused()) {
            failed.status = easy.responseCode();  // the reply said no
        }
        return failed;
    }
    if (const std::error_code err = out.commit()) {
        return TransferResult::failed(End::FileNotWritten, systemErrorText(err));
    }
    TransferResult fetched = TransferResult::fetched();
    fetched.sha256 = sink.sha256();
    return fetched;
}

}  // namespace

TransferResult SimpleDownloadFile(const TransferRequest& request,
                                  const TransferHost& host) noexcept {
    TransferResult result;
    try {
        result = download(request, host);
    } catch (...) {
        // libcurl could not make a handle, memory ran out: the fallback has
        // not fetched the file, and says why.
        result = TransferResult::caught(End::TransferFailed);
    }
    result.protocol = TransferResult::Protocol::Http;
    return result;
}

}  // namespace norvex
