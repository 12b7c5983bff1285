// The rights rule on Windows: an elevated token, and the owners and access
// lists of the folders above the installation.
#include "platform/Rights.h"

#include <windows.h>

namespace norvex::rights {

bool systemSaysElevated() noexcept {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const bool elevated = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
                          elevation.TokenIsElevated != 0;
    CloseHandle(token);
    return elevated;
}

// Not judged yet on Windows: every installation passes.
std::optional<OpenToOthers> firstFolderOpenToOthers(const QString& /*installFolder*/) {
    return std::nullopt;
}

}  // namespace norvex::rights
