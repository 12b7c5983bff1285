#pragma once

#include <QString>

#include <optional>

namespace norvex::curl {
class CurlEasy;
}  // namespace norvex::curl

namespace norvex {

// Whom every handle talks through and whom it trusts, set in this one place:
// no proxy at all, not even one the environment names, until useProxyFor
// names one for a request; and for TLS at least version 1.2 with a verified
// certificate chain and host name always. caFile (a PEM bundle) adds
// authorities to the system's store (on Linux libcurl keeps reading its
// certificate folder; on Windows it loads the system's trusted roots);
// empty: the store alone.
// Throws CurlError when libcurl refuses an option.
void applyConnectionPolicy(curl::CurlEasy& easy, const QString& caFile);

// Sends the next request to address through the proxy chooseProxy picks
// (configured: the installation's Proxy=), or straight to the server, and
// says which and why in the transfer's diagnostics. Asks no proxy for a
// login. Throws CurlError when libcurl refuses an option.
void useProxyFor(curl::CurlEasy& easy, const QString& address, const QString& configured);

// The status of a proxy that asked for a login, and what the person is told
// instead of its status line; nothing when no proxy refused.
inline constexpr long kProxyAuthenticationRequired = 407;
std::optional<QString> proxyRefusal(const curl::CurlEasy& easy);

}  // namespace norvex
