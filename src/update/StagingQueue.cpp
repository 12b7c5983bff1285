/*
 * One worker thread takes archives from a queue and stages them through Apply while the caller
 * pushes more. The queue, the flags and the first failure are shared under one mutex, and one
 * condition variable wakes worker and waiters alike. After a failure or a cancel the worker takes
 * nothing more.
 */
#include "update/StagingQueue.h"

#include "update/Apply.h"

namespace norvex {

// The thread uses the other members at once, so thread_ must stay declared last.
StagingQueue::StagingQueue(Apply& apply) : apply_(apply), thread_([this] { run(); }) {}

StagingQueue::~StagingQueue() {
    cancel();
    thread_.join();
}

void StagingQueue::push(const QString& archive) {
    {
        const std::lock_guard lock(mutex_);
        pending_.push_back(archive);
    }
    changed_.notify_all();
}

bool StagingQueue::failed() const {
    const std::lock_guard lock(mutex_);
    return static_cast<bool>(failure_);
}

void StagingQueue::finish() {
    std::unique_lock lock(mutex_);
    // An archive pushed after a failure stays pending, so without failure_ here the wait would
    // never end.
    changed_.wait(lock, [this] { return (pending_.empty() && !busy_) || failure_; });
    if (failure_) {
        std::rethrow_exception(failure_);
    }
}

bool StagingQueue::waitUntilIdle() {
    std::unique_lock lock(mutex_);
    // A failure is noted as its staging ends: busy_ is false then as well.
    changed_.wait(lock, [this] { return (pending_.empty() && !busy_) || failure_; });
    return !failure_;
}

void StagingQueue::cancel() {
    apply_.cancel();
    {
        const std::lock_guard lock(mutex_);
        pending_.clear();
        closing_ = true;
    }
    changed_.notify_all();
}

void StagingQueue::run() {
    for (;;) {
        QString archive;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return closing_ || (!pending_.empty() && !failure_); });
            if (closing_) {
                return;
            }
            archive = pending_.front();
            pending_.pop_front();
            // Set under the lock that emptied the queue, or a waiter could return with this
            // archive still unstaged.
            busy_ = true;
        }
        std::exception_ptr failure;
        try {
            apply_.stageArchive(archive);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            const std::lock_guard lock(mutex_);
            busy_ = false;
            if (failure && !failure_) {
                failure_ = failure;
                pending_.clear();
            }
        }
        changed_.notify_all();
    }
}

}  // namespace norvex
