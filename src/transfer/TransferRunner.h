#pragma once

#include "transfer/TransferHost.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace norvex::curl {
class CurlEasy;
class CurlMulti;
}  // namespace norvex::curl

namespace norvex {

// Drives one libcurl transfer to its end on the calling thread. Between short
// waits on the sockets it looks at the interrupt flag and at the time since
// the last byte arrived, so neither a user's interrupt nor a silent server has
// to wait for libcurl's own (once a second) progress calls.
// Why an HTTP transfer that stalled failed: the classic client's words,
// then the limit, so that whoever reads it knows how long it waited.
QString stalledText(std::chrono::milliseconds limit);

class TransferRunner {
public:
    enum class End {
        Finished,  // libcurl finished; code says how
        Aborted,   // the interrupt flag was set
        Stalled,   // no byte arrived within the stall limit
    };
    struct Result {
        End end = End::Finished;
        CURLcode code = CURLE_OK;
    };

    // The poll interval bounds how late an interrupt is noticed.
    static constexpr std::chrono::milliseconds kPollInterval{50};
    // The least time between two progress reports.
    static constexpr std::chrono::milliseconds kProgressInterval{100};
    // A body slower than this over a whole stall limit fails as a stall
    // does: a server that drips a byte every few seconds is not silent, but
    // no faster either.
    static constexpr std::int64_t kLowSpeedBytesPerSecond = 1024;

    // The runner of every transfer: the host's interrupt flag, stall limit
    // and progress.
    explicit TransferRunner(const TransferHost& host);
    // stallTimeout zero means no limit. progress may be empty.
    TransferRunner(const std::atomic<bool>& abort, std::chrono::milliseconds stallTimeout,
                   TransferHost::Progress progress);

    // Runs the transfer set up on easy; easy is added to multi for the run and
    // removed again on every path. Throws CurlError when libcurl's multi
    // interface fails.
    Result run(curl::CurlMulti& multi, curl::CurlEasy& easy);

    // Bytes arrived that the body counters do not see (reply headers, FTP
    // control replies): the server is not silent.
    void noteActivity();

    // Whether the body now arriving is worth reporting as progress (an error
    // page is not). On by default.
    void setReporting(bool on) { reporting_ = on; }

    // A request for the rest of a file of which `held` bytes are on disk:
    // when the server answers with that rest (206), progress counts from
    // `held` and the total is the whole file's; any other answer counts
    // from 0.
    void resumeFrom(std::uint64_t held) { held_ = held; }

    // The stall limit this runner keeps (zero: none).
    std::chrono::milliseconds stallLimit() const { return stallTimeout_; }
    void setPartialReply(bool partial) { partial_ = partial; }

private:
    using Clock = std::chrono::steady_clock;

    static int onProgress(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                          curl_off_t ulnow);
    void report(curl_off_t dlnow, curl_off_t dltotal, bool force);

    const std::atomic<bool>& abort_;
    std::chrono::milliseconds stallTimeout_;
    TransferHost::Progress progress_;
    Clock::time_point lastActivity_;
    Clock::time_point windowStart_;
    curl_off_t windowBytes_ = 0;
    Clock::time_point lastReport_;
    bool reporting_ = true;
    std::uint64_t held_ = 0;
    bool partial_ = false;
    bool reported_ = false;
    curl_off_t lastNow_ = 0;
    curl_off_t lastTotal_ = 0;
    curl_off_t reportedNow_ = -1;
};

}  // namespace norvex
