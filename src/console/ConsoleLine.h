#pragma once

#include <QByteArray>
#include <QStringView>

#include <optional>

namespace norvex::console::terminal {

// The answer in what a Windows console read returned (ReadConsoleW in line
// mode: UTF-16, the line ending in "\r\n"): the line in UTF-8 without its
// end. Ctrl+Z is the console's end of input: first on the line it means no
// answer; later, the line ends there. Plain text, so it builds and is tried
// anywhere.
inline std::optional<QByteArray> answerFromConsoleLine(QStringView typed) {
    const qsizetype end = typed.indexOf(u'\n');
    QStringView line = end < 0 ? typed : typed.first(end);
    if (line.endsWith(u'\r')) {
        line.chop(1);
    }
    const qsizetype endOfInput = line.indexOf(QChar(0x1a));
    if (endOfInput == 0) {
        return std::nullopt;
    }
    if (endOfInput > 0) {
        line = line.first(endOfInput);
    }
    return line.toUtf8();
}

}  // namespace norvex::console::terminal
