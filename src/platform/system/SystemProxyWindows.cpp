#include "platform/system/SystemProxy.h"

#include <windows.h>
#include <winhttp.h>

namespace norvex::sys {
namespace {

// Takes a string WinHTTP allocated, and frees it.
QString takeString(LPWSTR text) {
    if (text == nullptr) {
        return {};
    }
    QString taken = QString::fromWCharArray(text);
    GlobalFree(text);
    return taken;
}

}  // namespace

std::optional<UserProxySetting> userProxySetting() noexcept {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) {
        return std::nullopt;
    }
    // An automatic configuration script is not followed: only a proxy named
    // outright is used.
    takeString(config.lpszAutoConfigUrl);
    UserProxySetting setting;
    setting.proxy = takeString(config.lpszProxy).trimmed();
    setting.bypass = takeString(config.lpszProxyBypass).trimmed();
    if (setting.proxy.isEmpty()) {
        return std::nullopt;
    }
    return setting;
}

}  // namespace norvex::sys
