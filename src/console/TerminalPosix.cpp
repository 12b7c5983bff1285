// The terminal on POSIX systems: signals, isatty, read(2) and termios.

#include "console/Terminal.h"

#include <csignal>

#include <termios.h>
#include <unistd.h>

namespace norvex::console::terminal {
namespace {

// The flag the handler sets. Lock-free atomics are safe to use in a signal
// handler.
std::atomic<std::atomic<bool>*> interruptFlag{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free);

extern "C" void onInterrupt(int signal) {
    if (interruptFlag.load()->exchange(true)) {
        // A second Ctrl+C: the person means it. The default action ends us.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
}

}  // namespace

bool isTerminal(Stream stream) {
    return ::isatty(stream == Stream::Input ? STDIN_FILENO : STDOUT_FILENO) != 0;
}

void catchInterrupts(std::atomic<bool>& interrupted) {
    interruptFlag.store(&interrupted);
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a question waiting for input gives up
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed terminal (a dropped ssh session) asks as SIGTERM does.
    sigaction(SIGHUP, &action, nullptr);
    // A reader that went away (`| head`) is seen as a failed write, which
    // stops the run as an interrupt does; the default would end us at once,
    // with nothing said and nothing logged.
    std::signal(SIGPIPE, SIG_IGN);
}

std::optional<QByteArray> readAnswerLine() {
    QByteArray line;
    for (;;) {
        char c = 0;
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got < 0) {
            return std::nullopt;  // EINTR included: Ctrl+C answers no question
        }
        if (got == 0) {
            return line.isEmpty() ? std::nullopt : std::optional(line);
        }
        if (c == '\n') {
            return line;
        }
        line.append(c);
    }
}

struct EchoOff::Saved {
    termios settings{};
};

EchoOff::EchoOff() {
    termios saved{};
    if (::tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0) {
            saved_ = std::make_unique<Saved>(Saved{saved});
        }
    }
}

EchoOff::~EchoOff() {
    if (saved_) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_->settings);
    }
}

// A POSIX terminal takes the UTF-8 and the control sequences as they are.
OutputSetup::OutputSetup() = default;
OutputSetup::~OutputSetup() = default;

}  // namespace norvex::console::terminal
