// The console's own answers that need no program run: what it prints for a
// failure that names programs, and that it never waits for them.
#include "console/ConsoleView.h"

#include "update/UpdateView.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace norvex::console {
namespace {

struct FileCloser {
    void operator()(FILE* file) const noexcept { std::fclose(file); }
};

QByteArray contentOf(FILE* file) {
    std::fflush(file);
    std::rewind(file);
    QByteArray bytes;
    char buffer[4096];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, file)) {
        bytes.append(buffer, static_cast<qsizetype>(got));
    }
    return bytes;
}

// Programs that hold files: even with --yes the console does not wait for
// them to be closed; its error event is of kind busy and lists them.
TEST(ConsoleViewTest, ProgramsThatHoldFilesEndTheRunAsBusyAndAreListed) {
    const std::unique_ptr<FILE, FileCloser> out(std::tmpfile());
    const std::unique_ptr<FILE, FileCloser> err(std::tmpfile());
    ASSERT_TRUE(out && err);
    ConsoleView view({.form = ConsoleView::Form::Json, .yes = true}, out.get(), err.get());
    const QStringList programs{QStringLiteral("Velmora Cost 造价软件"), QStringLiteral("记事本")};

    EXPECT_FALSE(view.retryAfterClosing(programs, QStringLiteral("关闭它们？")));
    view.showFailure({FailureKind::Busy, QStringLiteral("没有升级"), {}, {}, programs});

    const QJsonObject event = QJsonDocument::fromJson(contentOf(out.get()).trimmed()).object();
    EXPECT_EQ(event.value("event").toString(), "error");
    EXPECT_EQ(event.value("kind").toString(), "busy");
    EXPECT_EQ(event.value("programs").toArray(), QJsonArray::fromStringList(programs));
    EXPECT_TRUE(contentOf(err.get()).contains("没有升级"));
}

}  // namespace
}  // namespace norvex::console
