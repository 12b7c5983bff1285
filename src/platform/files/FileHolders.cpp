/*
 * Passes the question of who holds files open to the platform's implementation, unless
 * pretendHolders() has set a function that answers in its place.
 */
#include "platform/files/FileHolders.h"

#include <mutex>
#include <utility>

namespace norvex::sys {
namespace {

std::mutex pretendMutex;
std::function<QStringList(const QStringList&)> pretended;

}  // namespace

QStringList programsHolding(const QStringList& paths) {
    {
        const std::lock_guard<std::mutex> lock(pretendMutex);
        if (pretended) {
            // Runs with the mutex held, so the function must not call programsHolding() or
            // pretendHolders() itself.
            return pretended(paths);
        }
    }
    return programsHoldingAsTheSystemSays(paths);
}

namespace testing {
void pretendHolders(std::function<QStringList(const QStringList& paths)> answer) {
    const std::lock_guard<std::mutex> lock(pretendMutex);
    pretended = std::move(answer);
}
}  // namespace testing

}  // namespace norvex::sys
