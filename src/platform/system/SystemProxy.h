#pragma once

#include <QString>

#include <optional>

namespace norvex::sys {

// The proxy the current user's system settings name, in Windows' own form
// (WinHTTP's view of the Internet Options: "Use a proxy server"). Nothing
// when none is set or it is off, and on systems that keep no such setting
// (here: the environment is where a proxy is named).
struct UserProxySetting {
    // "host:port" for every scheme, or "http=host:port;https=host:port;...".
    QString proxy;
    // The hosts reached directly: "*.example.com;10.*;<local>".
    QString bypass;
};

std::optional<UserProxySetting> userProxySetting() noexcept;

}  // namespace norvex::sys
