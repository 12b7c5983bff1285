/*
 * Holds a libcurl easy handle together with its error buffer. The setters throw CurlError when
 * libcurl refuses an option, whereas the readers fall back to 0 or -1. libcurl gets the buffer at
 * construction, and errorText later prefers what was written there to the general text for the
 * code.
 */
#include "transfer/curl/CurlEasy.h"

#include "transfer/curl/CurlError.h"
#include "transfer/curl/CurlGlobal.h"
#include "transfer/curl/CurlSlist.h"
#include "transfer/curl/CurlUrl.h"

namespace norvex::curl {

CurlEasy::CurlEasy() : errorBuffer_(std::make_unique<char[]>(CURL_ERROR_SIZE)) {
    // Has to come before curl_easy_init, which would otherwise run libcurl's global initialisation
    // by itself.
    CurlGlobal::ensure();
    handle_.reset(curl_easy_init());
    if (!handle_) {
        throw CurlError(CURLE_FAILED_INIT, "curl_easy_init");
    }
    errorBuffer_[0] = '\0';
    // libcurl keeps this address and writes to it during transfers, so the buffer must live as
    // long as the handle uses it.
    setPointer(CURLOPT_ERRORBUFFER, errorBuffer_.get());
    // Transfers run on a worker thread; libcurl must not use signals there.
    setLong(CURLOPT_NOSIGNAL, 1L);
}

void CurlEasy::check(CURLcode code, const char* call) {
    if (code != CURLE_OK) {
        throw CurlError(code, call);
    }
}

void CurlEasy::setLong(CURLoption option, long value) {
    check(curl_easy_setopt(handle_.get(), option, value), "curl_easy_setopt");
}

// curl_easy_setopt is variadic and converts nothing, so options that expect a curl_off_t need this
// setter and not setLong.
void CurlEasy::setOffset(CURLoption option, curl_off_t value) {
    check(curl_easy_setopt(handle_.get(), option, value), "curl_easy_setopt");
}

void CurlEasy::setString(CURLoption option, const char* value) {
    check(curl_easy_setopt(handle_.get(), option, value), "curl_easy_setopt");
}

void CurlEasy::setPointer(CURLoption option, void* value) {
    check(curl_easy_setopt(handle_.get(), option, value), "curl_easy_setopt");
}

void CurlEasy::setHeaders(CURLoption option, const CurlSlist* headers) {
    // libcurl does not copy the list, so it must outlive the transfers that use it. Null clears
    // the option.
    check(curl_easy_setopt(handle_.get(), option, headers != nullptr ? headers->get() : nullptr),
          "curl_easy_setopt");
}

void CurlEasy::setUrl(const CurlUrl* url) {
    check(curl_easy_setopt(handle_.get(), CURLOPT_CURLU, url != nullptr ? url->get() : nullptr),
          "curl_easy_setopt");
}

long CurlEasy::connectCode() const {
    long code = 0;
    if (curl_easy_getinfo(handle_.get(), CURLINFO_HTTP_CONNECTCODE, &code) != CURLE_OK) {
        return 0;
    }
    return code;
}

long CurlEasy::responseCode() const {
    long code = 0;
    if (curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) {
        return 0;
    }
    return code;
}

curl_off_t CurlEasy::contentLength() const {
    // libcurl also gives -1 for a length it does not know, so a caller sees one value for both
    // cases.
    curl_off_t length = -1;
    if (curl_easy_getinfo(handle_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) {
        return -1;
    }
    return length;
}

QString CurlEasy::errorText(CURLcode code) const {
    if (errorBuffer_ && errorBuffer_[0] != '\0') {
        return QString::fromUtf8(errorBuffer_.get());
    }
    return QString::fromUtf8(curl_easy_strerror(code));
}

}  // namespace norvex::curl
