#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <system_error>

namespace norvex {

// The failure that travels upwards through the updater. It carries the text
// shown to the user as UTF-16, since most of our messages are Chinese.
class Error : public std::exception {
public:
    explicit Error(QString message);
    // A failure of a system call, with its code (SystemCalls.h).
    Error(QString message, std::error_code systemError);
    // The same for an errno value.
    Error(QString message, int errnoValue);

    const QString& message() const noexcept { return message_; }
    // The system's code behind it; empty when it came from no system call.
    const std::error_code& systemError() const noexcept { return systemError_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
    std::error_code systemError_;
};

// The silent abort: raised after a failure has already been reported to the
// user, or when the user interrupted. The window's default error display drops
// it without a word; a handler that catches every Error sees "Operation aborted".
class SilentAbort : public Error {
public:
    SilentAbort();
    static const QString& text();
};

// The text of whatever was thrown: an Error's message, a standard
// exception's what() (UTF-8, as ours are), or "Unknown error" for anything
// else. The one decoder for every catch-all of the program.
QString describe(const std::exception_ptr& failure);

// An input/output failure with the error code that the user may quote to
// support. The codes that have a message of their own are the classic ones:
// 2 "File not found", 3 "Invalid filename", 4 "Too many open files",
// 5 "File access denied"; any other code reads "I/O error <code>".
class InOutError : public Error {
public:
    explicit InOutError(int code);

    int code() const noexcept { return code_; }

    // Maps an errno value to the code above (ENOENT 2, ENAMETOOLONG 3,
    // EMFILE/ENFILE 4, EACCES/EPERM/EROFS 5, anything else the errno itself).
    static InOutError fromErrno(int err);
    // The same for a code of the system-call door: an errno value as above,
    // a Windows code with no errno value near it as itself.
    static InOutError fromSystemError(const std::error_code& err);
    static QString messageFor(int code);

private:
    int code_;
};

}  // namespace norvex
