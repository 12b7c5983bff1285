#include "transfer/curl/CurlSlist.h"

#include "transfer/curl/CurlError.h"

namespace norvex::curl {

void CurlSlist::append(const char* line) {
    curl_slist* const grown = curl_slist_append(head_.get(), line);
    if (grown == nullptr) {
        // The old list is still intact and still ours.
        throw CurlError(CURLE_OUT_OF_MEMORY, "curl_slist_append");
    }
    // The same list with one more line (a new one when it was empty).
    (void)head_.release();
    head_.reset(grown);
}

}  // namespace norvex::curl
