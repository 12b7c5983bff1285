#include "platform/system/SystemProxy.h"

namespace norvex::sys {

std::optional<UserProxySetting> userProxySetting() noexcept {
    return std::nullopt;  // named in the environment here
}

}  // namespace norvex::sys
