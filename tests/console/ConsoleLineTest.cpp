// What a line read from a Windows console (UTF-16, "\r\n" at its end, Ctrl+Z
// for the end of input) means as an answer; plain text, so it runs here.
#include "console/ConsoleLine.h"

#include <QString>

#include <gtest/gtest.h>

#include <optional>

namespace norvex::console::terminal {
namespace {

TEST(ConsoleLineTest, ALineFromTheConsoleBecomesTheAnswer) {
    const struct {
        const char16_t* typed;
        std::optional<QByteArray> answer;
    } rows[] = {
        {u"y\r\n", QByteArray("y")},
        {u"\r\n", QByteArray("")},
        {u"\u662f\r\n", QByteArray("\xe6\x98\xaf")},          // 是, in UTF-8
        {u"\U0001F600\r\n", QByteArray("\xf0\x9f\x98\x80")},  // a surrogate pair
        {u"\x1a\r\n", std::nullopt},                          // Ctrl+Z first: end of input
        {u"ab\x1a" u"cd\r\n", QByteArray("ab")},              // Ctrl+Z later: the line ends there
        {u" yes \r\n", QByteArray(" yes ")},                  // spaces are the caller's to trim
        {u"no\n", QByteArray("no")},
        {u"p\rq\r\n", QByteArray("p\rq")},                    // only the line end's \r goes
    };
    for (const auto& row : rows) {
        EXPECT_EQ(answerFromConsoleLine(QStringView(row.typed)), row.answer)
            << QString::fromUtf16(row.typed).toStdString();
    }
}

}  // namespace
}  // namespace norvex::console::terminal
