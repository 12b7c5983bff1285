#include "transfer/curl/CurlGlobal.h"

#include "transfer/curl/CurlError.h"

#include <curl/curl.h>

namespace norvex::curl {

CurlGlobal::CurlGlobal() {
    const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) {
        throw CurlError(code, "curl_global_init");
    }
}

CurlGlobal::~CurlGlobal() {
    curl_global_cleanup();
}

void CurlGlobal::ensure() {
    // A function-local static: initialised once even when several threads
    // arrive together, and retried if the first attempt threw.
    static const CurlGlobal global;
}

}  // namespace norvex::curl
