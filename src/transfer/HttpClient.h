#pragma once

#include "transfer/curl/CurlEasy.h"
#include "transfer/curl/CurlMulti.h"
#include "transfer/curl/CurlSlist.h"
#include "transfer/TransferCore.h"
#include "transfer/TransferResult.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>

namespace norvex {

class LocalFile;
class TransferRunner;

// What an HTTP GET asks for besides the address.
struct HttpGetOptions {
    // A body longer than this fails the request (0: no limit).
    std::uint64_t maxBytes = 0;
    // With rangeFrom > 0 only the bytes from rangeFrom to rangeTo (inclusive;
    // -1: to the end) are asked for.
    std::int64_t rangeFrom = 0;
    std::int64_t rangeTo = -1;
    // A validator of an earlier reply, sent as If-Range, so that a changed
    // resource comes whole.
    QByteArray ifRange = {};
    // Called once, before the first byte of a 2xx body reaches the file, with
    // the reply's validator (a strong ETag, else Last-Modified; empty when it
    // gave neither): kept at once, it lets a download cut off even by a kill
    // or a power cut be resumed.
    std::function<void(const QByteArray& validator)> onBody = {};
};

// The updater's HTTP client: one libcurl handle for the owner's whole life,
// so that a kept-alive connection and the cookies that replies set (in
// memory only) carry over from one transfer to the next. It speaks HTTP/1.1
// with a fixed Accept and User-Agent, follows no redirect, goes through the
// proxy chosen for each address (chooseProxy), sends no credentials, to the
// server or to a proxy, asks for no compression and talks only http and
// https with verified certificates.
class HttpClient {
public:
    static constexpr const char* kAccept =
        "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
    static constexpr const char* kUserAgent = "Mozilla/3.0 (compatible; Indy Library)";

    struct Reply {
        // Fetched, or what failed it with why (libcurl's text, the status
        // line of a non-2xx reply, "Read timed out." and the limit for a
        // silent server, the size limit, "Operation aborted" after an
        // interrupt). The protocol is left for the transfer to name.
        TransferResult result = TransferResult::failed(TransferResult::End::TransferFailed, {});
        // The length the reply announced; -1 when it announced none.
        std::int64_t contentLength = -1;
        // The status code (0 when no reply came).
        long status = 0;
        // A 206 reply whose Content-Range does not start where asked.
        bool rangeMismatch = false;

        bool ok() const { return result.ok(); }
    };

    using GetOptions = HttpGetOptions;

    // extraCaFile: a PEM bundle of authorities trusted besides the system's
    // store; empty: the store alone. Throws CurlError when libcurl cannot
    // make its handles.
    // configuredProxy: the installation's proxy setting (see ProxyChoice.h).
    explicit HttpClient(const QString& extraCaFile = {}, const QString& configuredProxy = {});
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // HEAD; success is a 2xx reply.
    Reply head(const QString& address, TransferRunner& runner);

    // GET; success is a 2xx reply whose body arrived whole. The body is
    // written from the file's position on and the file is cut where it ends;
    // nothing of a non-2xx body reaches the file. A ranged request writes
    // from rangeFrom; a server that sends the whole resource instead has it
    // written from position 0, and what the file held beyond is cut at once.
    // A 206 that does not start at rangeFrom writes nothing and fails with
    // rangeMismatch.
    Reply get(const QString& address, LocalFile& file, TransferRunner& runner,
              const GetOptions& options = {});

    // Neither request throws: libcurl failing in itself (an option refused,
    // no memory) fails the request with its text, as a refused connection
    // or a bad status does.
private:
    struct Request;

    Reply perform(const QString& address, Request& request, TransferRunner& runner);
    Reply performGet(const QString& address, LocalFile& file, TransferRunner& runner,
                     const GetOptions& options);
    Reply replyTo(const Request& request, const TransferRunner::Result& result,
                  std::chrono::milliseconds stallLimit);

    curl::CurlEasy easy_;
    TransferCore core_{easy_, TransferCore::Protocol::Http};
    curl::CurlMulti multi_;
    curl::CurlSlist headers_;
    QString configuredProxy_;
};

}  // namespace norvex
