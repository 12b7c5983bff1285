#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace norvex {

// The proxy the user's system names for the current user (on Windows,
// WinHTTP's view of the Internet Options), in Windows' own form.
struct SystemProxy {
    // "host:port" for every scheme, or "http=host:port;https=host:port;...".
    QString proxy;
    // Hosts reached directly: "*.example.com;10.*;<local>", ";" or blanks
    // between them.
    QString bypass;
};

// Where the proxy settings come from. Each is asked in this order.
struct ProxySources {
    // The installation's own "Proxy=": a proxy address, or "none" (or
    // "direct") for none at all; empty: not set.
    QString configured;
    // The environment, by variable name; empty when unset.
    std::function<QString(const char* name)> environment;
    // The user's system proxy, when the system has one and it is on.
    std::optional<SystemProxy> system;
};

// ProxyChoice::why when nothing at all named a proxy.
inline const QString kNoProxyNamed = QStringLiteral("no proxy named");

// Whom a request to an address goes through, and why.
struct ProxyChoice {
    QString proxy;    // empty: straight to the server
    QString noProxy;  // the hosts reached directly anyway, as libcurl's CURLOPT_NOPROXY takes them
    QString why;      // where it came from, for --verbose
};

// The proxy for an address: the installation's "Proxy=" when set; else the
// environment as curl and most Unix programs read it (for https://,
// https_proxy then HTTPS_PROXY; for http://, http_proxy only, never
// HTTP_PROXY, which a web server's CGI sets from a request's "Proxy:"
// header; then all_proxy, ALL_PROXY; no_proxy, then NO_PROXY, for the
// hosts to reach directly); else the system's proxy; else none.
ProxyChoice chooseProxy(const QString& address, const ProxySources& sources);

// The same from this process's environment and, on Windows, the user's
// system proxy (read once).
ProxyChoice proxyFor(const QString& address, const QString& configured);

// Windows' bypass list ("*.example.com;<local>") as libcurl's no-proxy list
// ("example.com,localhost,127.0.0.1,::1"): "<local>" stands for this machine,
// "*." for a domain and its hosts; an entry with another wildcard is left out.
QString noProxyFromBypass(const QString& bypass);

}  // namespace norvex
