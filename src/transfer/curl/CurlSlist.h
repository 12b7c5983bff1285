#pragma once

#include <curl/curl.h>

#include <memory>

namespace norvex::curl {

// Owns a libcurl header list (curl_slist). Move-only.
class CurlSlist {
public:
    // Appends one line (libcurl copies it). Throws CurlError when out of memory.
    void append(const char* line);

    curl_slist* get() const noexcept { return head_.get(); }

private:
    struct Cleanup {
        void operator()(curl_slist* head) const noexcept { curl_slist_free_all(head); }
    };

    std::unique_ptr<curl_slist, Cleanup> head_;
};

}  // namespace norvex::curl
