#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace norvex {

class Apply;

// Stages archives on a thread of its own, in the order they are pushed, so
// that archive k is extracted into the staging folder while archive k+1 is
// still downloading. The first failure stops it; finish() hands it on.
class StagingQueue {
public:
    // apply must have begun (Apply::begin) and outlive the queue.
    explicit StagingQueue(Apply& apply);
    // Cancels what is left and waits for the thread.
    ~StagingQueue();
    StagingQueue(const StagingQueue&) = delete;
    StagingQueue& operator=(const StagingQueue&) = delete;

    void push(const QString& archive);

    // Whether a staging has failed already (the downloads may stop then).
    bool failed() const;

    // Waits until every archive pushed is staged. Rethrows the first failure.
    void finish();

    // Waits until every archive pushed is staged or a staging has failed,
    // without handing the failure on (finish() does); true when none has.
    // The staging is idle then: whoever waited may work on the staging
    // folder itself until it pushes again.
    bool waitUntilIdle();

    // Stops the staging under way at its next entry and drops the rest.
    void cancel();

private:
    void run();

    Apply& apply_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<QString> pending_;
    bool busy_ = false;
    bool closing_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

}  // namespace norvex
