#include "transfer/curl/CurlSlist.h"

#include "transfer/curl/CurlError.h"

#include <utility>

namespace norvex::curl {

CurlSlist::~CurlSlist() {
    curl_slist_free_all(head_);
}

CurlSlist::CurlSlist(CurlSlist&& other) noexcept : head_(std::exchange(other.head_, nullptr)) {}

CurlSlist& CurlSlist::operator=(CurlSlist&& other) noexcept {
    if (this != &other) {
        curl_slist_free_all(head_);
        head_ = std::exchange(other.head_, nullptr);
    }
    return *this;
}

void CurlSlist::append(const char* line) {
    curl_slist* const grown = curl_slist_append(head_, line);
    if (grown == nullptr) {
        // The old list is still intact and still ours.
        throw CurlError(CURLE_OUT_OF_MEMORY, "curl_slist_append");
    }
    head_ = grown;
}

}  // namespace norvex::curl
