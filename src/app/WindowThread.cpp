/*
 * Crosses threads with a blocking queued call, which would deadlock on the context's own thread,
 * hence the direct branch.
 */
#include "app/WindowThread.h"

#include <QMetaObject>
#include <QThread>

namespace norvex {

void runOnThreadOf(QObject* context, const std::function<void()>& call) {
    if (QThread::currentThread() == context->thread()) {
        call();
        return;
    }
    QMetaObject::invokeMethod(context, call, Qt::BlockingQueuedConnection);
}

}  // namespace norvex
