/*
 * Runs an update on its own thread and hands the result back to the owner's. The worker writes the
 * outcome into a ticket, raises its flag and posts whenEnded to the owner; takeEnded then joins
 * the thread and gives the run away.
 */
#include "app/RunWorker.h"

#include "update/UpdateRun.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace norvex {

struct RunWorker::Ticket {
    std::unique_ptr<UpdateRun> run;
    bool completed = false;     // written by the worker before ended
    std::exception_ptr error;   // the same
    std::atomic<bool> ended{false};
};

RunWorker::RunWorker(QObject& owner, std::function<void()> whenEnded)
    : owner_(owner), whenEnded_(std::move(whenEnded)) {}

RunWorker::~RunWorker() {
    waitTurningEvents();
    // whenEnded may have taken the run during the wait, and its thread is then already joined.
    if (thread_.joinable()) {
        thread_.join();
    }
}

void RunWorker::start(std::unique_ptr<UpdateRun> run) {
    // Also true for a run that has ended but was not taken, so takeEnded has to come before the
    // next start.
    if (isRunning()) {
        return;
    }
    ticket_ = std::make_unique<Ticket>();
    ticket_->run = std::move(run);
    // The plain pointer stays valid because the ticket is released only after the join.
    thread_ = std::thread([this, ticket = ticket_.get()] {
        try {
            ticket->completed = ticket->run->execute() == UpdateRun::Outcome::Completed;
        } catch (...) {
            ticket->error = std::current_exception();
        }
        ticket->ended = true;
        QMetaObject::invokeMethod(&owner_, whenEnded_, Qt::QueuedConnection);
    });
}

std::optional<RunWorker::Ended> RunWorker::takeEnded() {
    if (!thread_.joinable() || !ticket_ || !ticket_->ended) {
        return std::nullopt;
    }
    thread_.join();
    const std::unique_ptr<Ticket> ticket = std::move(ticket_);
    return Ended{std::move(ticket->run), ticket->completed, ticket->error};
}

void RunWorker::waitTurningEvents() {
    // whenEnded may come through these events and take the run itself.
    while (ticket_ && !ticket_->ended) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
}

}  // namespace norvex
