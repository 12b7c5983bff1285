#pragma once

#include "transfer/TransferRunner.h"

#include <QByteArray>

#include <cstddef>

namespace norvex::curl {
class CurlEasy;
class CurlMulti;
class CurlUrl;
}  // namespace norvex::curl

namespace norvex {

// What every transfer has in common: libcurl's callbacks, the reading of an
// HTTP status line, the success test and the record of a refused write. A
// transfer supplies only a Sink: where the body's bytes go and, when it cares,
// what the reply's headers and the FTP conversation say.
class TransferCore {
public:
    enum class Protocol { Http, Ftp };

    class Sink {
    public:
        virtual ~Sink() = default;
        // Bytes of the body. Over HTTP only a 2xx reply's body arrives here;
        // redirects and error pages are read (so that the connection can stay
        // open) and dropped. Returning false stops the transfer, which then
        // fails with writeRefused().
        virtual bool write(const char* data, std::size_t length) = 0;
        // An HTTP reply begins (a redirect or an interim reply is followed by
        // the next), with the status code of its status line (0 when it has
        // none that can be read).
        virtual void replyStarted(long /*status*/) {}
        // Each other header line of the reply under way, trimmed.
        virtual void headerLine(const QByteArray& /*line*/) {}
        // The FTP conversation, as libcurl reports it with CURLOPT_VERBOSE on:
        // the commands sent and the replies received.
        virtual void commandSent(const QByteArray& /*text*/) {}
        virtual void replyReceived(const QByteArray& /*text*/) {}
    };

    static bool isSuccess(long status) { return status >= 200 && status <= 299; }
    // The code in "HTTP/1.1 404 Not Found" (the word after the first blank);
    // 0 when there is none.
    static long statusCode(const QByteArray& statusLine);

    TransferCore(curl::CurlEasy& easy, Protocol protocol);
    TransferCore(const TransferCore&) = delete;
    TransferCore& operator=(const TransferCore&) = delete;

    // Runs one request for url on the handle, with the callbacks pointing at
    // sink and runner for this call only: on every path, including an
    // exception, the handle keeps neither the address nor any callback or
    // callback data once it returns. Throws CurlError as TransferRunner::run.
    TransferRunner::Result perform(const curl::CurlUrl& url, curl::CurlMulti& multi,
                                   TransferRunner& runner, Sink& sink);

    // Of the last perform: its last HTTP status line, trimmed; whether the
    // sink refused bytes; and whether it succeeded: libcurl finished without
    // an error, the sink took every byte and, over HTTP, the final reply was
    // 2xx.
    const QByteArray& statusLine() const { return statusLine_; }
    bool writeRefused() const { return writeRefused_; }
    bool succeeded(const TransferRunner::Result& result) const;

private:
    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static size_t onBody(char* data, size_t size, size_t count, void* self);
    static int onDebug(CURL* handle, curl_infotype type, char* data, size_t size, void* self);

    curl::CurlEasy& easy_;
    const Protocol protocol_;
    // Of the perform under way.
    TransferRunner* runner_ = nullptr;
    Sink* sink_ = nullptr;
    QByteArray statusLine_;
    bool writeRefused_ = false;
};

}  // namespace norvex
