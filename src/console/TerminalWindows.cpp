// The terminal on Windows: the console's control handler, its modes and
// output code page, and ReadConsoleW for what a person types.

#include "console/ConsoleLine.h"
#include "console/Terminal.h"

#include <QString>

#include <cstdio>
#include <iterator>

#include <io.h>
#include <windows.h>

namespace norvex::console::terminal {
namespace {

// The console mode of a standard handle; nothing when the handle is no
// console (a pipe, a file, NUL).
std::optional<DWORD> consoleMode(HANDLE handle) {
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) {
        return std::nullopt;
    }
    return mode;
}

std::optional<DWORD> consoleMode(DWORD standardHandle) {
    return consoleMode(GetStdHandle(standardHandle));
}

// What OutputSetup changed, for it or the control handler to put back.
// Written before outputChanged is set, read after it is taken.
UINT savedCodePage = 0;  // 0: not changed
std::optional<DWORD> savedOutputMode;
std::atomic<bool> outputChanged{false};

void restoreOutput() {
    if (!outputChanged.exchange(false)) {
        return;
    }
    if (savedOutputMode) {
        SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), *savedOutputMode);
    }
    if (savedCodePage != 0) {
        SetConsoleOutputCP(savedCodePage);
    }
}

std::atomic<std::atomic<bool>*> interruptFlag{nullptr};

// Windows calls this on a thread of its own, the run going on meanwhile.
BOOL WINAPI onConsoleEvent(DWORD event) {
    std::atomic<bool>& interrupted = *interruptFlag.load();
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        if (interrupted.exchange(true)) {
            // A second Ctrl+C: the person means it. The default handler ends
            // us without our destructors, so the console is put back here.
            // No flush: the main thread may hold the stream's lock.
            restoreOutput();
            return FALSE;
        }
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The system ends the process about five seconds after a close
        // whatever this returns, and at once when it returns. The run sees
        // the flag within 50 ms and stops as after Ctrl+C; when main returns,
        // the process ends, and this thread with it. Until then, wait.
        interrupted.store(true);
        Sleep(4000);
        return TRUE;
    case CTRL_LOGOFF_EVENT:
        // Only a program that a service started gets this, for any user
        // logging off: no reason to stop an update. (A program that loads
        // user32, as Qt Core does, gets neither this nor the shutdown.)
        return TRUE;
    default:
        return FALSE;
    }
}

// For one read: line input, and Ctrl+C as an interrupt rather than a
// character (either may have been left off by another program). The mode
// is as it was afterwards; echo is left as it is (see EchoOff).
class LineInput {
public:
    LineInput(HANDLE input, DWORD mode) : input_(input), saved_(mode) {
        const DWORD wanted = mode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT;
        changed_ = wanted != mode && SetConsoleMode(input, wanted) != 0;
    }
    ~LineInput() {
        if (changed_) {
            SetConsoleMode(input_, saved_);
        }
    }
    LineInput(const LineInput&) = delete;
    LineInput& operator=(const LineInput&) = delete;

private:
    HANDLE input_;
    DWORD saved_;
    bool changed_ = false;
};

// A line from a standard input that is no console (a pipe, a file), bytes
// as they come, without its line end ("\n" or "\r\n").
std::optional<QByteArray> readByteLine() {
    const int input = _fileno(stdin);
    QByteArray line;
    for (;;) {
        char c = 0;
        const int got = _read(input, &c, 1);
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            if (line.isEmpty()) {
                return std::nullopt;
            }
            break;
        }
        if (c == '\n') {
            break;
        }
        line.append(c);
    }
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    return line;
}

}  // namespace

bool isTerminal(Stream stream) {
    if (stream == Stream::Input) {
        return consoleMode(STD_INPUT_HANDLE).has_value();
    }
    const std::optional<DWORD> mode = consoleMode(STD_OUTPUT_HANDLE);
    return mode && (*mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

void catchInterrupts(std::atomic<bool>& interrupted) {
    interruptFlag.store(&interrupted);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

std::optional<QByteArray> readAnswerLine() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const std::optional<DWORD> mode = consoleMode(input);
    if (!mode) {
        return readByteLine();
    }
    // The console's own characters, whatever its code pages: a byte read
    // would give the input code page's bytes, not UTF-8.
    const LineInput lineInput(input, *mode);
    QString typed;
    for (;;) {
        wchar_t chunk[256];
        DWORD got = 0;
        if (!ReadConsoleW(input, chunk, static_cast<DWORD>(std::size(chunk)), &got, nullptr) ||
            got == 0) {
            // Ctrl+C ends the read with nothing (ERROR_OPERATION_ABORTED):
            // it answers no question. Nor does a console that went away.
            return std::nullopt;
        }
        typed += QString::fromWCharArray(chunk, static_cast<qsizetype>(got));
        if (typed.contains(u'\n')) {
            return answerFromConsoleLine(typed);
        }
    }
}

struct EchoOff::Saved {
    HANDLE input;
    DWORD mode;
};

EchoOff::EchoOff() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (const std::optional<DWORD> mode = consoleMode(input)) {
        // As on POSIX, what was typed ahead is dropped, not taken for the
        // password.
        FlushConsoleInputBuffer(input);
        if (SetConsoleMode(input, *mode & ~DWORD{ENABLE_ECHO_INPUT})) {
            saved_ = std::make_unique<Saved>(Saved{input, *mode});
        }
    }
}

EchoOff::~EchoOff() {
    if (saved_) {
        FlushConsoleInputBuffer(saved_->input);
        SetConsoleMode(saved_->input, saved_->mode);
    }
}

// We write UTF-8 bytes with the C library (as do the diagnostics and the
// help): a console shows them as such in code page 65001, where a pipe or a
// file gets them unchanged. Microsoft's C libraries hand the bytes on as
// they are in the "C" locale, which nothing here leaves, and the console
// joins a character split across two writes. (Wine's msvcrt converts each
// byte on its own, so a Wine console shows such text garbled.) The code page
// belongs to the console, shared with the shell that started us, so it is
// put back at the end.
OutputSetup::OutputSetup() {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    const std::optional<DWORD> outputMode = consoleMode(output);
    if (!outputMode && !consoleMode(STD_ERROR_HANDLE)) {
        return;
    }
    const UINT codePage = GetConsoleOutputCP();
    if (codePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
        savedCodePage = codePage;
    }
    // The progress line is redrawn with "\r" and erased to its end with
    // ESC [ K.
    if (outputMode && (*outputMode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0 &&
        SetConsoleMode(output, *outputMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
        savedOutputMode = *outputMode;
    }
    outputChanged.store(savedCodePage != 0 || savedOutputMode.has_value());
}

OutputSetup::~OutputSetup() {
    // What the C library still holds is shown in UTF-8 too.
    std::fflush(stdout);
    std::fflush(stderr);
    restoreOutput();
}

}  // namespace norvex::console::terminal
