#include "transfer/HttpClient.h"

#include "transfer/curl/CurlUrl.h"
#include "transfer/LocalFile.h"
#include "transfer/RequestTarget.h"
#include "transfer/TransferRunner.h"

#include <QFile>

#include <exception>
#include <optional>

namespace norvex {

namespace {

const QString kReadTimedOut = QStringLiteral("Read timed out.");
const QString kOperationAborted = QStringLiteral("Operation aborted");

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
    // Of the response under way (a new status line starts them afresh).
    QByteArray etag;
    QByteArray lastModified;
    QByteArray contentRange;

    void replyStarted(long code) override {
        status = code;
        etag.clear();
        lastModified.clear();
        contentRange.clear();
    }

    void headerLine(const QByteArray& line) override {
        if (auto value = headerValue(line, "etag")) {
            etag = *value;
        } else if (auto modified = headerValue(line, "last-modified")) {
            lastModified = *modified;
        } else if (auto range = headerValue(line, "content-range")) {
            contentRange = *range;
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
        }
        if (maxBytes > 0 && static_cast<std::uint64_t>(file->position()) + length > maxBytes) {
            tooLarge = true;
            return false;
        }
        return file->write(data, length);
    }
};

HttpClient::HttpClient() {
    easy_.setLong(CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    easy_.setString(CURLOPT_USERAGENT, kUserAgent);
    headers_.append((QByteArray("Accept: ") + kAccept).constData());
    easy_.setHeaders(CURLOPT_HTTPHEADER, &headers_);
    // An empty cookie file name switches the cookie engine on without reading
    // or writing any file: cookies live in this handle's memory only.
    easy_.setString(CURLOPT_COOKIEFILE, "");
    easy_.setLong(CURLOPT_FOLLOWLOCATION, 0L);
    // An empty proxy name also overrides http_proxy and friends.
    easy_.setString(CURLOPT_PROXY, "");
    easy_.setString(CURLOPT_NOPROXY, "*");
    easy_.setLong(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_NONE));
    easy_.setLong(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_NONE));
    easy_.setLong(CURLOPT_NETRC, CURL_NETRC_IGNORED);
    easy_.setString(CURLOPT_PROTOCOLS_STR, "http,https");
    easy_.setString(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    easy_.setLong(CURLOPT_SSL_VERIFYPEER, 1L);
    easy_.setLong(CURLOPT_SSL_VERIFYHOST, 2L);
    // Larger reads than the default 16 KiB keep the per-call overhead of a
    // big archive low.
    easy_.setLong(CURLOPT_BUFFERSIZE, 256L * 1024L);
}

void HttpClient::setExtraCaFile(const QString& path) {
    easy_.setString(CURLOPT_CAINFO, QFile::encodeName(path).constData());
}

HttpClient::Reply HttpClient::perform(const QString& address, Request& request,
                                      TransferRunner& runner) {
    Reply reply;
    curl::CurlUrl url;
    const CURLUcode parsed = url.set(CURLUPART_URL, encodeRequestTarget(address));
    if (parsed != CURLUE_OK) {
        reply.errorText = QString::fromUtf8(curl_url_strerror(parsed));
        return reply;
    }
    request.maxBytes = maxBytes_;
    const TransferRunner::Result result = core_.perform(url, multi_, runner, request);

    reply.contentLength = easy_.contentLength();
    reply.status = easy_.responseCode();
    reply.rangeMismatch = request.rangeMismatch;
    // ETag names one version of the file for If-Range only when it is strong.
    reply.validator = !request.etag.isEmpty() && !request.etag.startsWith("W/") ? request.etag
                                                                                 : request.lastModified;
    switch (result.end) {
    case TransferRunner::End::Aborted:
        reply.end = Reply::End::Aborted;
        reply.errorText = kOperationAborted;
        return reply;
    case TransferRunner::End::Stalled:
        reply.errorText = kReadTimedOut;
        return reply;
    case TransferRunner::End::Finished:
        break;
    }
    if (request.tooLarge) {
        reply.errorText = QStringLiteral("文件超过了 %1 字节，已停止下载").arg(request.maxBytes);
        return reply;
    }
    if (request.rangeMismatch) {
        reply.errorText = QStringLiteral("Content-Range: ") + QString::fromLatin1(request.contentRange);
        return reply;
    }
    if (core_.writeRefused()) {
        reply.errorText = request.file->errorText();
        return reply;
    }
    if (result.code != CURLE_OK) {
        reply.errorText = easy_.errorText(result.code);
        return reply;
    }
    if (!core_.succeeded(result)) {  // a reply that is not 2xx
        reply.errorText = QString::fromLatin1(core_.statusLine());
        return reply;
    }
    reply.end = Reply::End::Success;
    return reply;
}

HttpClient::Reply HttpClient::head(const QString& address, TransferRunner& runner) {
    Request request;
    easy_.setLong(CURLOPT_NOBODY, 1L);
    easy_.setString(CURLOPT_RANGE, nullptr);
    return perform(address, request, runner);
}

HttpClient::Reply HttpClient::get(const QString& address, LocalFile& file, TransferRunner& runner,
                                  std::int64_t rangeFrom, std::int64_t rangeTo,
                                  const QByteArray& ifRange) {
    // If-Range goes with this request alone, beside the fixed Accept.
    curl::CurlSlist conditional;
    if (!ifRange.isEmpty()) {
        conditional.append((QByteArray("Accept: ") + kAccept).constData());
        conditional.append(("If-Range: " + ifRange).constData());
        easy_.setHeaders(CURLOPT_HTTPHEADER, &conditional);
    }
    struct RestoreHeaders {
        curl::CurlEasy& easy;
        curl::CurlSlist& headers;
        ~RestoreHeaders() { easy.setHeaders(CURLOPT_HTTPHEADER, &headers); }
    } restore{easy_, headers_};
    Request request;
    request.file = &file;
    request.rangeFrom = rangeFrom;
    easy_.setLong(CURLOPT_HTTPGET, 1L);
    QByteArray range;
    if (rangeFrom > 0) {
        range = QByteArray::number(rangeFrom) + '-';
        if (rangeTo >= rangeFrom) {
            range += QByteArray::number(rangeTo);
        }
        file.seek(rangeFrom);
    }
    easy_.setString(CURLOPT_RANGE, range.isEmpty() ? nullptr : range.constData());
    Reply reply = perform(address, request, runner);
    easy_.setString(CURLOPT_RANGE, nullptr);
    if (reply.ok()) {
        if (!request.positioned && rangeFrom > 0 && easy_.responseCode() != 206) {
            file.seek(0);  // an empty whole body in answer to a range request
        }
        if (!file.truncateHere()) {
            reply.end = Reply::End::Failure;
            reply.errorText = file.errorText();
        }
    }
    return reply;
}

}  // namespace norvex
