/*
 * Runs one request on a libcurl handle and turns libcurl's callbacks into calls on a sink and a
 * runner. perform stores both pointers, clears the previous outcome, binds the static callbacks
 * with this core as their data and hands control to the runner, whose loop makes libcurl call back
 * into the core. Over HTTP the status line decides whether progress is reported, and the response
 * code decides whether body bytes reach the sink. succeeded reads the handle and the refusal flag,
 * so it has to be asked before the next perform changes them.
 */
#include "transfer/TransferCore.h"

#include "transfer/curl/CurlEasy.h"
#include "transfer/curl/CurlMulti.h"
#include "transfer/curl/CurlUrl.h"

namespace norvex {
namespace {

// Points the handle's callbacks at one perform, and takes them all away again
// when it ends, so that nothing in the handle refers to a finished request.
class CallbackBinding {
public:
    CallbackBinding(curl::CurlEasy& easy, const curl::CurlUrl& url, void* self,
               curl_write_callback onHeader, curl_write_callback onBody, curl_debug_callback onDebug)
        : easy_(easy) {
        try {
            easy.setUrl(&url);
            easy.setCallback(CURLOPT_HEADERFUNCTION, onHeader);
            easy.setPointer(CURLOPT_HEADERDATA, self);
            easy.setCallback(CURLOPT_WRITEFUNCTION, onBody);
            easy.setPointer(CURLOPT_WRITEDATA, self);
            easy.setCallback(CURLOPT_DEBUGFUNCTION, onDebug);
            easy.setPointer(CURLOPT_DEBUGDATA, self);
        } catch (...) {
            // A constructor that throws never gets its destructor run, so the options already set
            // have to be taken back here before the error goes on.
            detach();
            throw;
        }
    }
    ~CallbackBinding() { detach(); }
    CallbackBinding(const CallbackBinding&) = delete;
    CallbackBinding& operator=(const CallbackBinding&) = delete;

private:
    void detach() noexcept {
        // Plain calls: resetting these options cannot fail, and this runs
        // in a destructor.
        CURL* handle = easy_.get();
        curl_easy_setopt(handle, CURLOPT_CURLU, nullptr);
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, nullptr);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, nullptr);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, nullptr);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
        curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, nullptr);
        curl_easy_setopt(handle, CURLOPT_DEBUGDATA, nullptr);
    }

    curl::CurlEasy& easy_;
};

}  // namespace

long TransferCore::statusCode(const QByteArray& statusLine) {
    const qsizetype blank = statusLine.indexOf(' ');
    if (blank < 0) {
        return 0;
    }
    // In "HTTP/1.1 404 Not Found" blank is 8 and end is 12, so mid takes 3 characters from index
    // 9. "HTTP/2 200" has no second blank, and the length -1 then takes the rest of the line.
    const qsizetype end = statusLine.indexOf(' ', blank + 1);
    bool ok = false;
    const long code = statusLine.mid(blank + 1, end < 0 ? -1 : end - blank - 1).toLong(&ok);
    return ok ? code : 0;
}

TransferCore::TransferCore(curl::CurlEasy& easy, Protocol protocol)
    : easy_(easy), protocol_(protocol) {}

size_t TransferCore::onHeader(char* data, size_t size, size_t count, void* self) {
    auto* core = static_cast<TransferCore*>(self);
    // libcurl takes a return value other than this length as an error and ends the transfer, so
    // ignored lines return it too.
    const size_t length = size * count;
    core->runner_->noteActivity();
    if (core->protocol_ != Protocol::Http) {
        return length;  // FTP replies come through onDebug, with their direction
    }
    // Trimming removes the line's CRLF, so the blank line that ends the headers becomes empty and
    // goes to neither branch below.
    const QByteArray line = QByteArray(data, static_cast<qsizetype>(length)).trimmed();
    if (line.startsWith("HTTP/")) {
        core->statusLine_ = line;
        const long status = statusCode(line);
        // Redirects and error pages are not progress on the file.
        core->runner_->setReporting(isSuccess(status));
        // Set again for each reply, so a 206 makes the runner count from the bytes already held
        // and any later status undoes that.
        core->runner_->setPartialReply(status == 206);
        core->sink_->replyStarted(status);
    } else if (!line.isEmpty()) {
        core->sink_->headerLine(line);
    }
    return length;
}

size_t TransferCore::onBody(char* data, size_t size, size_t count, void* self) {
    auto* core = static_cast<TransferCore*>(self);
    const size_t length = size * count;
    if (core->protocol_ == Protocol::Http && !isSuccess(core->easy_.responseCode())) {
        return length;
    }
    if (!core->sink_->write(data, length)) {
        // libcurl reports only a write error for this, so the flag records that the sink was the
        // cause.
        core->writeRefused_ = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

int TransferCore::onDebug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
    auto* core = static_cast<TransferCore*>(self);
    // Other kinds, such as body data and libcurl's own remarks, are ignored. The text has no
    // terminating null, so its size is passed along.
    if (type == CURLINFO_HEADER_OUT) {
        core->sink_->commandSent(QByteArray(data, static_cast<qsizetype>(size)));
    } else if (type == CURLINFO_HEADER_IN) {
        core->runner_->noteActivity();
        core->sink_->replyReceived(QByteArray(data, static_cast<qsizetype>(size)));
    }
    return 0;
}

TransferRunner::Result TransferCore::perform(const curl::CurlUrl& url, curl::CurlMulti& multi,
                                             TransferRunner& runner, Sink& sink) {
    runner_ = &runner;
    sink_ = &sink;
    statusLine_.clear();
    writeRefused_ = false;
    const CallbackBinding binding(easy_, url, this, &TransferCore::onHeader, &TransferCore::onBody,
                                &TransferCore::onDebug);
    return runner.run(multi, easy_);
}

bool TransferCore::succeeded(const TransferRunner::Result& result) const {
    // libcurl can finish a 404 with CURLE_OK, so over HTTP the status has to be tested as well.
    return result.end == TransferRunner::End::Finished && result.code == CURLE_OK && !writeRefused_ &&
           (protocol_ != Protocol::Http || isSuccess(easy_.responseCode()));
}

}  // namespace norvex
