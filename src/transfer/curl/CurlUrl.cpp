#include "transfer/curl/CurlUrl.h"

#include "transfer/curl/CurlError.h"
#include "transfer/curl/CurlGlobal.h"

#include <utility>

namespace norvex::curl {

CurlUrl::CurlUrl() {
    CurlGlobal::ensure();
    handle_ = curl_url();
    if (handle_ == nullptr) {
        throw CurlError(CURLUE_OUT_OF_MEMORY, "curl_url");
    }
}

CurlUrl::~CurlUrl() {
    curl_url_cleanup(handle_);
}

CurlUrl::CurlUrl(CurlUrl&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

CurlUrl& CurlUrl::operator=(CurlUrl&& other) noexcept {
    if (this != &other) {
        curl_url_cleanup(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

CURLUcode CurlUrl::set(CURLUPart urlPart, const QByteArray& value, unsigned int flags) {
    return curl_url_set(handle_, urlPart, value.constData(), flags);
}

QByteArray CurlUrl::part(CURLUPart urlPart) const {
    char* text = nullptr;
    if (curl_url_get(handle_, urlPart, &text, 0) != CURLUE_OK || text == nullptr) {
        return {};
    }
    QByteArray copy(text);
    curl_free(text);
    return copy;
}

}  // namespace norvex::curl
