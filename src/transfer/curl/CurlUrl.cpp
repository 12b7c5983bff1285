/*
 * Wraps libcurl's URL parser: set() hands back refusals as codes, while part() turns them into an
 * empty array.
 */
#include "transfer/curl/CurlUrl.h"

#include "transfer/curl/CurlError.h"
#include "transfer/curl/CurlGlobal.h"

namespace norvex::curl {

CurlUrl::CurlUrl() {
    CurlGlobal::ensure();
    handle_.reset(curl_url());
    if (!handle_) {
        throw CurlError(CURLUE_OUT_OF_MEMORY, "curl_url");
    }
}

CURLUcode CurlUrl::set(CURLUPart urlPart, const QByteArray& value, unsigned int flags) {
    // constData() is not null even for a null QByteArray, so this cannot clear a part as a null
    // pointer would.
    return curl_url_set(handle_.get(), urlPart, value.constData(), flags);
}

QByteArray CurlUrl::part(CURLUPart urlPart) const {
    char* text = nullptr;
    if (curl_url_get(handle_.get(), urlPart, &text, 0) != CURLUE_OK || text == nullptr) {
        return {};
    }
    QByteArray copy(text);
    curl_free(text);
    return copy;
}

}  // namespace norvex::curl
