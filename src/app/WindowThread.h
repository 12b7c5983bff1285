#pragma once

#include <QObject>

#include <functional>

namespace norvex {

// Runs call on the thread of context and returns when it has run: directly
// when that is the calling thread, otherwise through context's event loop
// while the caller waits. The update run on its worker uses it for every
// change of the window.
void runOnThreadOf(QObject* context, const std::function<void()>& call);

}  // namespace norvex
