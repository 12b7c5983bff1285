#pragma once

#include <chrono>
#include <functional>

namespace norvex::test {

// Handles events until done() holds or the limit has passed; returns the last
// answer of done(). Every wait in a test is bounded so that a fault shows as
// a failure rather than as a hang.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

// Handles events for the given time: for waits where nothing must happen.
void handleEventsFor(std::chrono::milliseconds time);

}  // namespace norvex::test
