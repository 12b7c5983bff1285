#include "transfer/SimpleDownload.h"

#include "transfer/CurlEasy.h"
#include "transfer/CurlMulti.h"
#include "transfer/CurlSlist.h"
#include "transfer/CurlUrl.h"
#include "transfer/RequestTarget.h"
#include "transfer/TransferRunner.h"

#include <QFile>
#include <QList>
#include <QSaveFile>

namespace norvex {
namespace {

constexpr long kMaxRedirects = 10;

bool isSuccess(long status) {
    return status >= 200 && status <= 299;
}

struct Sink {
    curl::CurlEasy* easy = nullptr;
    TransferRunner* runner = nullptr;
    QSaveFile* out = nullptr;
    bool writeFailed = false;
    std::uint64_t maxBytes = 0;
};

size_t onHeader(char* data, size_t size, size_t count, void* userdata) {
    auto* sink = static_cast<Sink*>(userdata);
    const size_t length = size * count;
    sink->runner->noteActivity();
    const QByteArray line(data, static_cast<qsizetype>(length));
    if (line.startsWith("HTTP/")) {
        // Redirects and error pages are not progress on the file.
        const QList<QByteArray> words = line.trimmed().split(' ');
        sink->runner->setReporting(words.size() > 1 && isSuccess(words[1].toLong()));
    }
    return length;
}

size_t onBody(char* data, size_t size, size_t count, void* userdata) {
    auto* sink = static_cast<Sink*>(userdata);
    const size_t length = size * count;
    // Bodies of redirects and error pages are not the file.
    if (!isSuccess(sink->easy->responseCode())) {
        return length;
    }
    if (sink->maxBytes > 0 && static_cast<std::uint64_t>(sink->out->pos()) + length > sink->maxBytes) {
        sink->writeFailed = true;  // an endless body: no more of it
        return CURL_WRITEFUNC_ERROR;
    }
    if (sink->out->write(data, static_cast<qint64>(length)) != static_cast<qint64>(length)) {
        sink->writeFailed = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

bool download(const QString& source, const QString& dest, const TransferHost& host) {
    curl::CurlUrl url;
    if (url.set(CURLUPART_URL, encodeRequestTarget(source)) != CURLUE_OK) {
        return false;
    }
    curl::CurlSlist headers;
    headers.append("Cache-Control: no-cache");
    headers.append("Pragma: no-cache");

    curl::CurlEasy easy;
    easy.setUrl(&url);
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
    Sink sink{&easy, &runner, &out, false, host.maxBytes};
    easy.setCallback(CURLOPT_HEADERFUNCTION, &onHeader);
    easy.setPointer(CURLOPT_HEADERDATA, &sink);
    easy.setCallback(CURLOPT_WRITEFUNCTION, &onBody);
    easy.setPointer(CURLOPT_WRITEDATA, &sink);

    curl::CurlMulti multi;
    const TransferRunner::Result result = runner.run(multi, easy);
    const bool ok = result.end == TransferRunner::End::Finished && result.code == CURLE_OK &&
                    !sink.writeFailed && isSuccess(easy.responseCode());
    if (!ok) {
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
