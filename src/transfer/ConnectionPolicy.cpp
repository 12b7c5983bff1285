#include "transfer/ConnectionPolicy.h"

#include "platform/SystemCalls.h"
#include "transfer/curl/CurlEasy.h"

namespace norvex {

void applyConnectionPolicy(curl::CurlEasy& easy, ProxyUse proxy, const QString& caFile) {
    if (proxy == ProxyUse::None) {
        // An empty proxy name also overrides http_proxy and friends.
        easy.setString(CURLOPT_PROXY, "");
        easy.setString(CURLOPT_NOPROXY, "*");
    }
    // Otherwise CURLOPT_PROXY stays unset, so libcurl takes http_proxy,
    // https_proxy and no_proxy from the environment.
    // Stated, not left to libcurl's and the TLS library's defaults.
    easy.setLong(CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
    easy.setLong(CURLOPT_SSL_VERIFYPEER, 1L);
    easy.setLong(CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
    // OpenSSL has no certificate store of its own on Windows: libcurl hands
    // it the system's trusted roots (those Schannel and browsers use).
    easy.setLong(CURLOPT_SSL_OPTIONS, CURLSSLOPT_NATIVE_CA);
#endif
    if (!caFile.isEmpty()) {
        easy.setString(CURLOPT_CAINFO, sys::libraryPath(caFile).constData());
    }
}

}  // namespace norvex
