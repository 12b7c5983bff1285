#pragma once

#include <QByteArray>

#include <atomic>
#include <memory>
#include <optional>

// What the console front end needs of the terminal it runs in: a POSIX
// terminal (TerminalPosix.cpp) or a Windows console (TerminalWindows.cpp).
namespace norvex::console::terminal {

enum class Stream { Input, Output };

// Whether a person is at the stream: a terminal, not a pipe, a file or the
// null device. On Windows, Output is a console only once OutputSetup has
// switched on its control sequences (the progress line needs them); where
// that failed the output is taken as plain.
bool isTerminal(Stream stream);

// From now on an interrupt sets `interrupted`, which the run polls; a second
// Ctrl+C ends the program the system's way. An interrupt is Ctrl+C or SIGTERM
// on POSIX; Ctrl+C, Ctrl+Break or closing the console window on Windows,
// where a closed window leaves the run about four seconds to stop.
// `interrupted` must live as long as the program.
void catchInterrupts(std::atomic<bool>& interrupted);

// One line the person typed, in UTF-8 without its line end; nothing at the
// end of the input or when Ctrl+C interrupts the wait.
std::optional<QByteArray> readAnswerLine();

// Typed text is not shown while one lives (a password); the terminal is as it
// was again on every way out.
class EchoOff {
public:
    EchoOff();
    ~EchoOff();
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;  // null: nothing changed
};

// For the program's lifetime, one made first in main: the terminal shows the
// UTF-8 we write and understands the progress line's control sequences. On
// POSIX terminals that is so already; a Windows console is switched to UTF-8
// and to control sequences, and switched back when this ends (or, should a
// second Ctrl+C end the program, just before).
class OutputSetup {
public:
    OutputSetup();
    ~OutputSetup();
    OutputSetup(const OutputSetup&) = delete;
    OutputSetup& operator=(const OutputSetup&) = delete;
};

}  // namespace norvex::console::terminal
