#include "transfer/HttpClient.h"

#include "platform/text/Diagnostics.h"
#include "transfer/ConnectionPolicy.h"
#include "transfer/curl/CurlUrl.h"
#include "transfer/LocalFile.h"
#include "transfer/RequestTarget.h"
#include "transfer/TransferRunner.h"
#include "transfer/TransferWording.h"

#include <optional>

namespace norvex {

namespace {

using End = TransferResult::End;

// The value of a header line when it is the named header, else nothing.
std::optional<QByteArray> headerValue(const QByteArray& line, const QByteArray& name) {
    if (line.size() <= name.size() || line[name.size()] != ':' ||
        line.left(name.size()).toLower() != name) {
        return std::nullopt;
    }
    return line.mid(name.size() + 1).trimmed();
}

// Where a "Content-Range: bytes FIRST-LAST/TOTAL" reply starts; -1 when the
// header is not of that form.
std::int64_t rangeStart(const QByteArray& contentRange) {
    if (!contentRange.startsWith("bytes ")) {
        return -1;
    }
    const qsizetype dash = contentRange.indexOf('-');
    bool ok = false;
    const std::int64_t first = contentRange.mid(6, dash - 6).trimmed().toLongLong(&ok);
    return ok && dash > 6 ? first : -1;
}

// What names this version of a resource for If-Range: a strong ETag (a weak
// one names no exact bytes), else Last-Modified.
QByteArray validatorOf(const QByteArray& etag, const QByteArray& lastModified) {
    return !etag.isEmpty() && !etag.startsWith("W/") ? etag : lastModified;
}

}  // namespace

// Where one request's body goes, and what it learns from the reply's headers.
struct HttpClient::Request : TransferCore::Sink {
    LocalFile* file = nullptr;  // nullptr for HEAD
    std::int64_t rangeFrom = 0;
    std::uint64_t maxBytes = 0;
    long status = 0;
    bool positioned = false;
    bool rangeMismatch = false;
    bool tooLarge = false;
    std::function<void(const QByteArray&)> onBody;
    // Of the response under way (a new status line starts them afresh).
    QByteArray etag;
    QByteArray lastModified;
    QByteArray contentRange;
    QByteArray location;

    void replyStarted(long code) override {
        status = code;
        etag.clear();
        lastModified.clear();
        contentRange.clear();
        location.clear();
    }

    void headerLine(const QByteArray& line) override {
        if (auto value = headerValue(line, "etag")) {
            etag = *value;
        } else if (auto modified = headerValue(line, "last-modified")) {
            lastModified = *modified;
        } else if (auto range = headerValue(line, "content-range")) {
            contentRange = *range;
        } else if (auto target = headerValue(line, "location")) {
            location = *target;
        }
    }

    bool write(const char* data, std::size_t length) override {
        if (file == nullptr) {
            return true;
        }
        if (!positioned) {
            positioned = true;
            if (rangeFrom > 0 && status == 206 && rangeStart(contentRange) != rangeFrom) {
                // Not the bytes asked for: splicing them in would corrupt the file.
                rangeMismatch = true;
                return false;
            }
            if (rangeFrom > 0 && status != 206) {
                // The whole resource instead: it replaces what the file held.
                file->seek(0);
                if (!file->truncateHere()) {
                    return false;
                }
            }
            if (onBody && status >= 200 && status <= 299) {
                onBody(validatorOf(etag, lastModified));
            }
        }
        if (maxBytes > 0 && static_cast<std::uint64_t>(file->position()) + length > maxBytes) {
            tooLarge = true;
            return false;
        }
        return file->write(data, length);
    }
};

HttpClient::HttpClient(const QString& extraCaFile, const QString& configuredProxy)
    : configuredProxy_(configuredProxy) {
    easy_.setLong(CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    easy_.setString(CURLOPT_USERAGENT, kUserAgent);
    headers_.append((QByteArray("Accept: ") + kAccept).constData());
    easy_.setHeaders(CURLOPT_HTTPHEADER, &headers_);
    // An empty cookie file name switches the cookie engine on without reading
    // or writing any file: cookies live in this handle's memory only.
    easy_.setString(CURLOPT_COOKIEFILE, "");
    easy_.setLong(CURLOPT_FOLLOWLOCATION, 0L);
    easy_.setLong(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_NONE));
    easy_.setLong(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_NONE));
    easy_.setLong(CURLOPT_NETRC, CURL_NETRC_IGNORED);
    easy_.setString(CURLOPT_PROTOCOLS_STR, "http,https");
    easy_.setString(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    applyConnectionPolicy(easy_, extraCaFile);
    // Larger reads than the default 16 KiB keep the per-call overhead of a
    // big archive low.
    easy_.setLong(CURLOPT_BUFFERSIZE, 256L * 1024L);
}

HttpClient::Reply HttpClient::perform(const QString& address, Request& request,
                                      TransferRunner& runner) {
    curl::CurlUrl url;
    const CURLUcode parsed = url.set(CURLUPART_URL, encodeRequestTarget(address));
    if (parsed != CURLUE_OK) {
        Reply reply;
        reply.result =
            TransferResult::failed(End::NotConnected, QString::fromUtf8(curl_url_strerror(parsed)));
        return reply;
    }
    useProxyFor(easy_, address, configuredProxy_);
    const TransferRunner::Result result = core_.perform(url, multi_, runner, request);
    if (request.status >= 300 && request.status <= 399 && !request.location.isEmpty()) {
        qCInfo(lcTransfer).noquote()
            << QStringLiteral("%1: redirected to %2; the client follows no redirect")
                   .arg(address, QString::fromLatin1(request.location));
    }
    return replyTo(request, result, runner.stallLimit());
}

HttpClient::Reply HttpClient::replyTo(const Request& request, const TransferRunner::Result& result,
                                      std::chrono::milliseconds stallLimit) {
    Reply reply;
    reply.contentLength = easy_.contentLength();
    reply.status = easy_.responseCode();
    reply.rangeMismatch = request.rangeMismatch;
    // What the local side refused of the body, when it refused it.
    std::optional<TransferResult> localRefusal;
    if (request.tooLarge) {
        localRefusal = TransferResult::failed(End::UnusableReply, wording::tooLarge(request.maxBytes));
    } else if (request.rangeMismatch) {
        localRefusal =
            TransferResult::failed(End::UnusableReply, wording::otherRange(request.contentRange));
    } else if (core_.writeRefused()) {
        localRefusal = TransferResult::failed(End::FileNotWritten, request.file->errorText());
    }
    const bool finished = result.end == TransferRunner::End::Finished;
    const bool proxyRefused = finished && !localRefusal && proxyRefusal(easy_).has_value();
    if (finished && !localRefusal && result.code == CURLE_OK && !proxyRefused &&
        core_.succeeded(result)) {
        reply.result = TransferResult::fetched();
        return reply;
    }
    reply.result = wording::httpFailure(result, stallLimit, core_, easy_, localRefusal);
    if (proxyRefused) {
        reply.result.status = kProxyAuthenticationRequired;
    } else if (finished && !localRefusal && result.code == CURLE_OK) {
        reply.result.status = reply.status;  // a reply that is not 2xx
    }
    return reply;
}

HttpClient::Reply HttpClient::head(const QString& address, TransferRunner& runner) {
    try {
        Request request;
        easy_.setLong(CURLOPT_NOBODY, 1L);
        easy_.setString(CURLOPT_RANGE, nullptr);
        return perform(address, request, runner);
    } catch (...) {
        Reply failed;
        failed.result = TransferResult::caught(End::TransferFailed);
        return failed;
    }
}

HttpClient::Reply HttpClient::get(const QString& address, LocalFile& file, TransferRunner& runner,
                                  const GetOptions& options) {
    try {
        return performGet(address, file, runner, options);
    } catch (...) {
        Reply failed;
        failed.result = TransferResult::caught(End::TransferFailed);
        return failed;
    }
}

HttpClient::Reply HttpClient::performGet(const QString& address, LocalFile& file,
                                         TransferRunner& runner, const GetOptions& options) {
    // If-Range goes with this request alone, beside the fixed Accept.
    curl::CurlSlist conditional;
    if (!options.ifRange.isEmpty()) {
        conditional.append((QByteArray("Accept: ") + kAccept).constData());
        conditional.append(("If-Range: " + options.ifRange).constData());
        easy_.setHeaders(CURLOPT_HTTPHEADER, &conditional);
    }
    struct RestoreHeaders {
        curl::CurlEasy& easy;
        curl::CurlSlist& headers;
        ~RestoreHeaders() { easy.setHeaders(CURLOPT_HTTPHEADER, &headers); }
    } restore{easy_, headers_};
    Request request;
    request.file = &file;
    request.rangeFrom = options.rangeFrom;
    request.maxBytes = options.maxBytes;
    request.onBody = options.onBody;
    easy_.setLong(CURLOPT_HTTPGET, 1L);
    QByteArray range;
    if (options.rangeFrom > 0) {
        range = QByteArray::number(options.rangeFrom) + '-';
        if (options.rangeTo >= options.rangeFrom) {
            range += QByteArray::number(options.rangeTo);
        }
        file.seek(options.rangeFrom);
    }
    easy_.setString(CURLOPT_RANGE, range.isEmpty() ? nullptr : range.constData());
    Reply reply = perform(address, request, runner);
    easy_.setString(CURLOPT_RANGE, nullptr);
    if (reply.ok()) {
        if (!request.positioned && options.rangeFrom > 0 && easy_.responseCode() != 206) {
            file.seek(0);  // an empty whole body in answer to a range request
        }
        if (!file.truncateHere()) {
            reply.result = TransferResult::failed(End::FileNotWritten, file.errorText());
        }
    }
    return reply;
}

}  // namespace norvex
