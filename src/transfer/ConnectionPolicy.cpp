#include "transfer/ConnectionPolicy.h"

#include "transfer/curl/CurlEasy.h"

#include <QFile>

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
    if (!caFile.isEmpty()) {
        easy.setString(CURLOPT_CAINFO, QFile::encodeName(caFile).constData());
    }
}

}  // namespace norvex
