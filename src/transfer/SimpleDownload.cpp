#include "transfer/SimpleDownload.h"

#include "transfer/curl/CurlEasy.h"
#include "transfer/curl/CurlMulti.h"
#include "transfer/curl/CurlSlist.h"
#include "transfer/curl/CurlUrl.h"
#include "transfer/RequestTarget.h"
#include "transfer/TransferCore.h"
#include "transfer/TransferRunner.h"

#include <QFile>
#include <QSaveFile>

namespace norvex {
namespace {

constexpr long kMaxRedirects = 10;

// The body goes into the temporary file, up to the size limit.
class SaveSink : public TransferCore::Sink {
public:
    SaveSink(QSaveFile& out, std::uint64_t maxBytes) : out_(out), maxBytes_(maxBytes) {}

    bool write(const char* data, std::size_t length) override {
        if (maxBytes_ > 0 && static_cast<std::uint64_t>(out_.pos()) + length > maxBytes_) {
            return false;  // an endless body: no more of it
        }
        return out_.write(data, static_cast<qint64>(length)) == static_cast<qint64>(length);
    }

private:
    QSaveFile& out_;
    std::uint64_t maxBytes_;
};

bool download(const QString& source, const QString& dest, const TransferHost& host) {
    curl::CurlUrl url;
    if (url.set(CURLUPART_URL, encodeRequestTarget(source)) != CURLUE_OK) {
        return false;
    }
    curl::CurlSlist headers;
    headers.append("Cache-Control: no-cache");
    headers.append("Pragma: no-cache");

    curl::CurlEasy easy;
    easy.setHeaders(CURLOPT_HTTPHEADER, &headers);
    easy.setString(CURLOPT_PROTOCOLS_STR, "http,https");
    easy.setString(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    easy.setLong(CURLOPT_FOLLOWLOCATION, 1L);
    easy.setLong(CURLOPT_MAXREDIRS, kMaxRedirects);
    easy.setLong(CURLOPT_SSL_VERIFYPEER, 1L);
    easy.setLong(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!host.caFile.isEmpty()) {
        easy.setString(CURLOPT_CAINFO, QFile::encodeName(host.caFile).constData());
    }
    // CURLOPT_PROXY stays unset, so libcurl takes http_proxy, https_proxy
    // and no_proxy from the environment.

    QSaveFile out(dest);
    if (!out.open(QIODevice::WriteOnly)) {
        return false;
    }
    TransferRunner runner(host.AbortTransfer, host.stallTimeout, host.progress);
    SaveSink sink(out, host.maxBytes);
    TransferCore core(easy, TransferCore::Protocol::Http);
    curl::CurlMulti multi;
    const TransferRunner::Result result = core.perform(url, multi, runner, sink);
    if (!core.succeeded(result)) {
        out.cancelWriting();  // the temporary file goes, Dest stays as it was
        return false;
    }
    return out.commit();
}

}  // namespace

bool SimpleDownloadFile(const QString& Source, const QString& Dest,
                        const TransferHost& host) noexcept {
    try {
        return download(Source, Dest, host);
    } catch (...) {
        // The fallback's verdict is a plain yes or no; whatever went wrong
        // inside it (libcurl could not make a handle, memory ran out) is a no.
        return false;
    }
}

}  // namespace norvex
