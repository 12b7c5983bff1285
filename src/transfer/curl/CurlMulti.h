#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>

namespace norvex::curl {

class CurlEasy;

// Owns a libcurl multi handle. Move-only. Its connection cache is where a
// kept-alive connection waits between two transfers of the same owner.
class CurlMulti {
public:
    // Throws CurlError when libcurl cannot make a handle.
    CurlMulti();

    CURLM* get() const noexcept { return handle_.get(); }

    // Each throws CurlError on a failure of libcurl's multi interface.
    void add(CurlEasy& easy);
    void remove(CurlEasy& easy);
    // Runs what can run now; returns the number of transfers still running.
    int perform();
    // Waits for activity on the transfers' sockets, at most for timeout.
    void poll(std::chrono::milliseconds timeout);
    // The result of a finished transfer, if one has finished.
    bool takeResult(CURLcode& result);

private:
    struct Cleanup {
        void operator()(CURLM* handle) const noexcept { curl_multi_cleanup(handle); }
    };

    std::unique_ptr<CURLM, Cleanup> handle_;
};

}  // namespace norvex::curl
