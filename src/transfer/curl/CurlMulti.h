#pragma once

#include <curl/curl.h>

#include <chrono>

namespace norvex::curl {

class CurlEasy;

// Owns a libcurl multi handle. Move-only. Its connection cache is where a
// kept-alive connection waits between two transfers of the same owner.
class CurlMulti {
public:
    // Throws CurlError when libcurl cannot make a handle.
    CurlMulti();
    ~CurlMulti();
    CurlMulti(CurlMulti&& other) noexcept;
    CurlMulti& operator=(CurlMulti&& other) noexcept;
    CurlMulti(const CurlMulti&) = delete;
    CurlMulti& operator=(const CurlMulti&) = delete;

    CURLM* get() const noexcept { return handle_; }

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
    CURLM* handle_ = nullptr;
};

}  // namespace norvex::curl
