#pragma once

#include <curl/curl.h>

namespace norvex::curl {

// Owns a libcurl header list (curl_slist). Move-only.
class CurlSlist {
public:
    CurlSlist() = default;
    ~CurlSlist();
    CurlSlist(CurlSlist&& other) noexcept;
    CurlSlist& operator=(CurlSlist&& other) noexcept;
    CurlSlist(const CurlSlist&) = delete;
    CurlSlist& operator=(const CurlSlist&) = delete;

    // Appends one line (libcurl copies it). Throws CurlError when out of memory.
    void append(const char* line);

    curl_slist* get() const noexcept { return head_; }

private:
    curl_slist* head_ = nullptr;
};

}  // namespace norvex::curl
