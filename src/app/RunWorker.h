#pragma once

#include <QObject>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace norvex {

class UpdateRun;

// The window's update run on a thread of its own, one at a time. The run
// touches nothing of the window but through its view and the transfers; the
// window learns how it ended, on its own thread, once the worker has ended.
class RunWorker {
public:
    // What an ended run leaves: the run itself (what it read and chose),
    // whether every step ran, and what it threw.
    struct Ended {
        std::unique_ptr<UpdateRun> run;
        bool completed = false;
        std::exception_ptr error;
    };

    // whenEnded is posted to owner's thread when a run has ended; it is
    // dropped when owner is gone by then.
    RunWorker(QObject& owner, std::function<void()> whenEnded);
    // Waits for a run under way (see waitTurningEvents).
    ~RunWorker();

    RunWorker(const RunWorker&) = delete;
    RunWorker& operator=(const RunWorker&) = delete;

    bool isRunning() const { return thread_.joinable(); }

    // Starts run's execute() on the worker. Only when no run is under way.
    void start(std::unique_ptr<UpdateRun> run);

    // The run that has ended, once; nothing while none has (or it was taken).
    // Joins the worker.
    std::optional<Ended> takeEnded();

    // Waits for the run under way to end while the event loop keeps turning:
    // the run's calls into the window are queued to it.
    void waitTurningEvents();

private:
    struct Ticket;

    QObject& owner_;
    std::function<void()> whenEnded_;
    std::unique_ptr<Ticket> ticket_;
    std::thread thread_;
};

}  // namespace norvex
