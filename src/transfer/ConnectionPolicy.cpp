#include "transfer/ConnectionPolicy.h"

#include "platform/text/Diagnostics.h"
#include "platform/files/SystemCalls.h"
#include "transfer/ProxyChoice.h"
#include "transfer/curl/CurlEasy.h"

namespace norvex {

void applyConnectionPolicy(curl::CurlEasy& easy, const QString& caFile) {
    // An empty proxy name also overrides http_proxy and friends.
    easy.setString(CURLOPT_PROXY, "");
    easy.setString(CURLOPT_NOPROXY, "*");
    // Stated, not left to libcurl's and the TLS library's defaults.
    easy.setLong(CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
    easy.setLong(CURLOPT_SSL_VERIFYPEER, 1L);
    easy.setLong(CURLOPT_SSL_VERIFYHOST, 2L);
    if (sys::usesSystemCertificateStore()) {
        // OpenSSL has no certificate store of its own on Windows: libcurl
        // hands it the system's trusted roots (those Schannel and browsers
        // use).
        easy.setLong(CURLOPT_SSL_OPTIONS, CURLSSLOPT_NATIVE_CA);
    }
    if (!caFile.isEmpty()) {
        easy.setString(CURLOPT_CAINFO, sys::libraryPath(caFile).constData());
    }
}

void useProxyFor(curl::CurlEasy& easy, const QString& address, const QString& configured) {
    const ProxyChoice choice = proxyFor(address, configured);
    // Set either way: an empty name overrides the environment, which
    // chooseProxy has read already.
    easy.setString(CURLOPT_PROXY, choice.proxy.toUtf8().constData());
    easy.setString(CURLOPT_NOPROXY, choice.proxy.isEmpty() ? "*" : choice.noProxy.toUtf8().constData());
    easy.setLong(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_NONE));
    if (choice.proxy.isEmpty()) {
        // Said only when something named a proxy that was not taken.
        if (choice.why != kNoProxyNamed) {
            qCInfo(lcTransfer).noquote() << QStringLiteral("%1: straight to the server (%2)").arg(address, choice.why);
        }
    } else {
        qCInfo(lcTransfer).noquote()
            << QStringLiteral("%1: through the proxy %2 (%3)").arg(address, choice.proxy, choice.why);
    }
}

std::optional<QString> proxyRefusal(const curl::CurlEasy& easy) {
    if (easy.responseCode() != kProxyAuthenticationRequired &&
        easy.connectCode() != kProxyAuthenticationRequired) {
        return std::nullopt;
    }
    return QStringLiteral("代理服务器要求登录（407 Proxy Authentication Required）。升级程序不会向代理服务器登录："
                          "请让网络管理员为下载服务器放行，或在 VelmoraCostVersion.ini 中用 Proxy= "
                          "指定一个不需要登录的代理。");
}

}  // namespace norvex
