/*
 * Drives a transfer through libcurl's multi interface in a loop: perform, look for a result, check
 * the interrupt, check for a stall, then poll for a bounded time. The progress callback works on
 * the same state from inside perform: it records the byte count and the time of the last activity,
 * which the loop then measures, and passes progress on through report. run resets the activity
 * time, the speed window and the byte count before the loop starts.
 */
#include "transfer/TransferRunner.h"

#include "transfer/curl/CurlEasy.h"
#include "transfer/curl/CurlMulti.h"

#include <algorithm>
#include <utility>

namespace norvex {
namespace {

// Keeps the easy handle in the multi handle for one run only, and leaves it
// without a progress function that points at a runner no longer there.
class MultiMembership {
public:
    MultiMembership(curl::CurlMulti& multi, curl::CurlEasy& easy) : multi_(multi), easy_(easy) {
        multi_.add(easy_);
    }
    ~MultiMembership() {
        // Removing a handle in mid-transfer closes its connection, which is
        // what an interrupted or stalled transfer wants.
        curl_multi_remove_handle(multi_.get(), easy_.get());
        // Switches the progress calls off again, since onProgress would dereference the null data
        // set next.
        curl_easy_setopt(easy_.get(), CURLOPT_NOPROGRESS, 1L);
        curl_easy_setopt(easy_.get(), CURLOPT_XFERINFODATA, nullptr);
    }
    MultiMembership(const MultiMembership&) = delete;
    MultiMembership& operator=(const MultiMembership&) = delete;

private:
    curl::CurlMulti& multi_;
    curl::CurlEasy& easy_;
};

}  // namespace

QString stalledText(std::chrono::milliseconds limit) {
    // The 'g' format drops trailing zeros: 60000 ms reads "60" and 1500 ms reads "1.5".
    const QString seconds = QString::number(static_cast<double>(limit.count()) / 1000.0, 'g', 6);
    return QStringLiteral("Read timed out.（服务器 %1 秒没有送来任何数据）").arg(seconds);
}

TransferRunner::TransferRunner(const TransferHost& host)
    : TransferRunner(host.AbortTransfer, host.stallTimeout, host.progress) {}

TransferRunner::TransferRunner(const std::atomic<bool>& abort,
                               std::chrono::milliseconds stallTimeout,
                               TransferHost::Progress progress)
    : abort_(abort), stallTimeout_(stallTimeout), progress_(std::move(progress)) {}

void TransferRunner::noteActivity() {
    lastActivity_ = Clock::now();
}

int TransferRunner::onProgress(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t,
                               curl_off_t) {
    auto* runner = static_cast<TransferRunner*>(self);
    if (runner->abort_.load()) {
        return 1;  // libcurl ends the transfer with CURLE_ABORTED_BY_CALLBACK
    }
    // libcurl makes these calls even when nothing arrives, so only a changed count is activity.
    // Otherwise a silent server would never reach the stall limit.
    if (dlnow != runner->lastNow_) {
        runner->lastNow_ = dlnow;
        runner->noteActivity();
    }
    runner->lastTotal_ = dltotal;
    runner->report(dlnow, dltotal, false);
    return 0;
}

void TransferRunner::report(curl_off_t dlnow, curl_off_t dltotal, bool force) {
    // A count already reported is dropped even when forced, so the final report does not repeat
    // the last one. reportedNow_ starts at -1, which lets a first count of 0 through.
    if (!progress_ || !reporting_ || dlnow == reportedNow_) {
        return;
    }
    const Clock::time_point now = Clock::now();
    if (!force && reported_ && now - lastReport_ < kProgressInterval) {
        return;
    }
    reported_ = true;
    lastReport_ = now;
    reportedNow_ = dlnow;
    // With 1000 bytes held, a 206 reply that has brought 200 of 500 bytes is reported as 1200 of
    // 1500; with another status it is 200 of 500. An unknown total stays 0 and does not become the
    // held size.
    const std::uint64_t base = partial_ ? held_ : 0;
    const auto total = static_cast<std::uint64_t>(std::max<curl_off_t>(dltotal, 0));
    progress_(base + static_cast<std::uint64_t>(std::max<curl_off_t>(dlnow, 0)),
              total > 0 ? base + total : 0);
}

TransferRunner::Result TransferRunner::run(curl::CurlMulti& multi, curl::CurlEasy& easy) {
    // Before the progress function is set: an early return must not leave
    // it pointing at this runner.
    if (abort_.load()) {
        return {End::Aborted, CURLE_ABORTED_BY_CALLBACK};
    }
    easy.setCallback(CURLOPT_XFERINFOFUNCTION, &TransferRunner::onProgress);
    easy.setPointer(CURLOPT_XFERINFODATA, this);
    easy.setLong(CURLOPT_NOPROGRESS, 0L);
    lastActivity_ = Clock::now();
    windowStart_ = lastActivity_;
    windowBytes_ = 0;
    lastNow_ = 0;

    // From here on, each return and each exception in the loop takes the handle out of multi
    // again.
    const MultiMembership membership(multi, easy);
    for (;;) {
        multi.perform();
        CURLcode code = CURLE_OK;
        if (multi.takeResult(code)) {
            // Only with the flag set is this the person's interrupt; otherwise the code is handed
            // back as a finished transfer's error.
            if (code == CURLE_ABORTED_BY_CALLBACK && abort_.load()) {
                return {End::Aborted, code};
            }
            if (code == CURLE_OK) {
                curl_off_t received = lastNow_;
                curl_off_t total = lastTotal_;
                // The last progress call may lag behind the end of the body, so libcurl's final
                // figures replace its values. An unknown length comes back as -1, which report
                // turns into 0.
                curl_easy_getinfo(easy.get(), CURLINFO_SIZE_DOWNLOAD_T, &received);
                curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
                report(received, total, true);
            }
            return {End::Finished, code};
        }
        // Looked at only after takeResult, so a transfer that completed in this pass keeps its own
        // result.
        if (abort_.load()) {
            return {End::Aborted, CURLE_ABORTED_BY_CALLBACK};
        }
        std::chrono::milliseconds wait = kPollInterval;
        if (stallTimeout_.count() > 0) {
            const Clock::time_point now = Clock::now();
            const auto silent =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - lastActivity_);
            if (silent >= stallTimeout_) {
                return {End::Stalled, CURLE_OPERATION_TIMEDOUT};
            }
            // Over each whole stall limit, the body must have come at least
            // at the low-speed rate.
            const auto window = std::chrono::duration_cast<std::chrono::milliseconds>(now - windowStart_);
            if (window >= stallTimeout_) {
                // With a 60 second limit and a window of exactly 60000 ms, at least 1024 * 60000 /
                // 1000 = 61440 bytes must have come.
                const auto least = static_cast<curl_off_t>(kLowSpeedBytesPerSecond * window.count() / 1000);
                if (lastNow_ - windowBytes_ < least) {
                    return {End::Stalled, CURLE_OPERATION_TIMEDOUT};
                }
                // The next window starts from the present count, so a fast beginning cannot make
                // up for a slow stretch later.
                windowStart_ = now;
                windowBytes_ = lastNow_;
            }
            // Silence is below the limit here, so the wait stays positive. After 59980 ms of a
            // 60000 ms limit it is 20 ms and not 50, and the stall is noticed on time.
            wait = std::min(wait, stallTimeout_ - silent);
        }
        multi.poll(wait);
    }
}

}  // namespace norvex
