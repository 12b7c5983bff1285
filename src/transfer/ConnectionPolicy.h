#pragma once

#include <QString>

namespace norvex::curl {
class CurlEasy;
}  // namespace norvex::curl

namespace norvex {

// Which proxy a handle may use.
enum class ProxyUse {
    None,             // none at all, not even one the environment names
    FromEnvironment,  // what http_proxy, https_proxy and no_proxy say
};

// Whom every handle talks through and whom it trusts, set in this one place:
// the proxy as asked, and for TLS at least version 1.2 with a verified
// certificate chain and host name always. caFile (a PEM bundle) adds
// authorities to the system's store (on Linux libcurl keeps reading its
// certificate folder; on Windows it loads the system's trusted roots);
// empty: the store alone.
// Throws CurlError when libcurl refuses an option.
void applyConnectionPolicy(curl::CurlEasy& easy, ProxyUse proxy, const QString& caFile);

}  // namespace norvex
