// What both systems' forms of the rights rule share.
#include "platform/files/Rights.h"

#include <atomic>

namespace norvex::rights {
namespace {

// 0: the truth; 1: not elevated; 2: elevated.
std::atomic<int> pretended{0};

}  // namespace

namespace testing {
void pretendElevated(std::optional<bool> answer) noexcept {
    pretended = !answer ? 0 : (*answer ? 2 : 1);
}
}  // namespace testing

bool runsElevated() noexcept {
    switch (pretended.load()) {
    case 1:
        return false;
    case 2:
        return true;
    default:
        return systemSaysElevated();
    }
}

}  // namespace norvex::rights
