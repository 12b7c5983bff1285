/*
 * Checks how an exception that leaves a handler is shown to the user. runGuarded catches what the
 * callable throws and turns it into one error box, except for SilentAbort, which shows nothing.
 * The tests read the boxes from a scripted interface, and the last one goes through the window's
 * own runHandler with clicks delivered by the event loop.
 */
#include "update/DefaultErrorDisplay.h"

#include "support/TestInstallation.h"
#include "app/fmUpdateMain.h"
#include "platform/text/Errors.h"
#include "support/EventWait.h"
#include "support/ScriptedUserInterface.h"

#include <QMetaObject>

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>

namespace norvex {
namespace {

using test::ScriptedUserInterface;

const QString kTitle = QStringLiteral("Norvex软件智能升级");

// A thrown message and the text the box must show for it; the name labels the test.
struct StopRow {
    const char* name;
    QString message;
    QString shown;
};

std::ostream& operator<<(std::ostream& os, const StopRow& row) { return os << row.name; }

class FullStopTest : public ::testing::TestWithParam<StopRow> {};

// The rule goes by the last character's code: above 46, the code of ".", a full stop is added; at
// 46 or below the text stays as it is. So "a/" (47) becomes "a/.", while "Error (5)" ends in 41
// and is unchanged.
TEST_P(FullStopTest, AddsAFullStopAfterACharacterAboveIt) {
    const StopRow& row = GetParam();
    ScriptedUserInterface ui;

    runGuarded(ui, [&] { throw Error(row.message); });

    // Fatal, because the lines below index the first box.
    ASSERT_EQ(ui.boxes().size(), 1U);
    EXPECT_EQ(ui.boxes()[0].text, row.shown);
    EXPECT_EQ(ui.boxes()[0].caption, kTitle);
    EXPECT_EQ(ui.boxes()[0].flags, kBoxError);
}

// The rows lie on both sides of the limit and on it. Blank (32) and line break (10) fall below it,
// and Chinese characters far above. The empty message has no last character to look at, yet still
// gets its box.
INSTANTIATE_TEST_SUITE_P(
    LastCharacters, FullStopTest,
    ::testing::Values(StopRow{"Letter", "File access denied", "File access denied."},
                      StopRow{"Digit", "I/O error 32", "I/O error 32."},
                      StopRow{"Colon", "失败:", "失败:."},
                      StopRow{"Chinese", "下载失败", "下载失败."},
                      StopRow{"Slash", "a/", "a/."},  // 47, the first code above "."
                      StopRow{"FullStop", "Done.", "Done."},
                      StopRow{"Hyphen", "a-", "a-"},  // 45, just below
                      StopRow{"Blank", "Error ", "Error "},
                      StopRow{"Parenthesis", "Error (5)", "Error (5)"},
                      StopRow{"LineBreak", "Error\n", "Error\n"},
                      StopRow{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<StopRow>& row) { return std::string(row.param.name); });

// The flag shows that the callable really ran; without it, a runGuarded that did nothing would
// pass as well.
TEST(DefaultErrorDisplayTest, DropsTheSilentAbortWithoutAWord) {
    ScriptedUserInterface ui;
    bool ran = false;

    runGuarded(ui, [&] {
        ran = true;
        throw SilentAbort();
    });

    EXPECT_TRUE(ran);
    EXPECT_TRUE(ui.boxes().empty());
}

TEST(DefaultErrorDisplayTest, ShowsEveryOtherKindOfException) {
    ScriptedUserInterface ui;

    // Three calls throw and the fourth does not, so three boxes in this order also prove that a
    // normal return shows none.
    runGuarded(ui, [] { throw InOutError(5); });
    runGuarded(ui, [] { throw std::runtime_error("连接失败: timeout"); });
    runGuarded(ui, [] { throw 42; });
    runGuarded(ui, [] {});

    ASSERT_EQ(ui.boxes().size(), 3U);
    EXPECT_EQ(ui.boxes()[0].text, QStringLiteral("File access denied."));
    EXPECT_EQ(ui.boxes()[1].text, QStringLiteral("连接失败: timeout."));
    // An int carries no message, so the test only asks that the user sees some text.
    EXPECT_FALSE(ui.boxes()[2].text.isEmpty());
    for (const auto& box : ui.boxes()) {
        EXPECT_EQ(box.caption, kTitle);
        EXPECT_EQ(box.flags, kBoxError);
    }
}

TEST(DefaultErrorDisplayTest, AFailingClickHandlerLeavesTheWindowOpenAndTheLoopGoing) {
    const test::TestInstallation install;
    ScriptedUserInterface ui;
    TfrmUpdateMain window(install.updaterExe(), &ui);
    window.show();
    // A button of its own: the window's buttons have their real handlers.
    auto* probe = new QPushButton(&window);
    int clicks = 0;
    QObject::connect(probe, &QPushButton::clicked, &window, [&] {
        // The exception has to be stopped inside the slot, as Qt does not support exceptions
        // passing through its signal and event code.
        window.runHandler([&] {
            ++clicks;
            throw Error(QStringLiteral("File access denied"));
        });
    });

    // Delivered by the event loop, as a real click is: an exception that
    // escaped into the loop would end the test binary here.
    QMetaObject::invokeMethod(probe, &QPushButton::click, Qt::QueuedConnection);
    ASSERT_TRUE(test::waitUntil([&] { return ui.boxes().size() == 1; }));
    // The second click shows that the first failure left both the loop and the handler working.
    QMetaObject::invokeMethod(probe, &QPushButton::click, Qt::QueuedConnection);
    ASSERT_TRUE(test::waitUntil([&] { return ui.boxes().size() == 2; }));

    // Counted apart from the boxes, so that each box is known to come from one run of the handler.
    EXPECT_EQ(clicks, 2);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(ui.boxes()[0].text, QStringLiteral("File access denied."));
    EXPECT_EQ(ui.boxes()[0].caption, kTitle);
}

}  // namespace
}  // namespace norvex
