/*
 * Checks the message boxes, input boxes and busy cursor of a widget user interface against real Qt
 * dialogs, mostly with the call made from a worker thread. A test first sets up an answerer, whose
 * timer belongs to the test's own thread, and then makes the call. While that call waits, the test
 * thread handles events, so the timer fires there, finds the modal dialog, records what it shows
 * and answers it. The recorded values are compared only after the call has returned.
 */
#include "app/WidgetUserInterface.h"

#include "support/TestInstallation.h"
#include "app/fmUpdateMain.h"
#include "support/EventWait.h"
#include "support/ScriptedUserInterface.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace norvex {
namespace {

using namespace std::chrono_literals;

// Plays the person in front of the screen: as soon as a modal dialog shows,
// hands it to answer(), once.
class ModalAnswerer {
public:
    // The handler captures this, so the object must stay where it was built. The connection ends
    // with timer_, a member, so no tick can reach a destroyed answerer.
    explicit ModalAnswerer(std::function<void(QWidget*)> answer) : answer_(std::move(answer)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (QWidget* dialog = QApplication::activeModalWidget()) {
                // Stopped before answering, because events handled during the answer could
                // otherwise fire the timer again and answer twice.
                timer_.stop();
                answer_(dialog);
            }
        });
        // Polls every 20 ms. A dialog's own modal loop runs timers too, so this also works when
        // the test thread itself is blocked in the dialog.
        timer_.start(20);
    }

private:
    std::function<void(QWidget*)> answer_;
    QTimer timer_;
};

// Runs call on a thread of its own while this thread handles events, as the
// window thread does while an update run works on a worker.
template <typename Call>
auto fromWorker(Call call) -> decltype(call()) {
    // Holds the result without needing a default constructor. A call returning void does not fit
    // here, which is why the cursor lambdas below return true.
    std::optional<decltype(call())> result;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        result = call();
        // Set after result is written, so a true flag means the value is there.
        done = true;
    });
    const bool finished = test::waitUntil([&] { return done.load(); }, 15s);
    if (!finished) {
        // Release the worker before joining it, so a failure cannot hang.
        test::waitUntil([&] {
            if (QWidget* dialog = QApplication::activeModalWidget()) {
                dialog->close();
            }
            return done.load();
        });
    }
    // Needed before the locals captured by reference go away; destroying a joinable std::thread
    // would also terminate the program.
    worker.join();
    EXPECT_TRUE(finished) << "the call from the worker was not answered";
    return *result;
}

QMessageBox* asMessageBox(QWidget* dialog) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    EXPECT_NE(box, nullptr);
    return box;
}

class WidgetUserInterfaceTest : public ::testing::Test {
protected:
    WidgetUserInterfaceTest() { owner.show(); }

    // Declared before ui, which receives its address, so it is built first and destroyed last.
    QWidget owner;
    WidgetUserInterface ui{&owner};
};

TEST_F(WidgetUserInterfaceTest, QuestionFromAWorkerIsAnsweredYesByReturn) {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QWidget* parent = nullptr;
    // The values are copied out while the box is open, as the box need not exist once the call
    // returns.
    const ModalAnswerer person([&](QWidget* dialog) {
        QMessageBox* box = asMessageBox(dialog);
        caption = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->standardButtons();
        parent = box->parentWidget();
        // Sent to the box rather than to a button, so the default button takes it; the answer thus
        // proves that Yes is the default.
        QTest::keyClick(box, Qt::Key_Return);
    });

    const int answer = fromWorker([&] {
        return ui.messageBox(QStringLiteral("确认要退出程序吗？"), kBoxCaption, kBoxQuestion);
    });

    EXPECT_EQ(answer, kAnswerYes);
    EXPECT_EQ(caption, QStringLiteral("系统提示"));
    EXPECT_EQ(text, QStringLiteral("确认要退出程序吗？"));
    EXPECT_EQ(icon, QMessageBox::Question);
    EXPECT_EQ(buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(parent, &owner);
}

TEST_F(WidgetUserInterfaceTest, TabMovesAQuestionToNo) {
    const ModalAnswerer person([&](QWidget* dialog) {
        QMessageBox* box = asMessageBox(dialog);
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Yes));
        // With no focused widget the key goes to the box itself.
        QTest::keyClick(box->focusWidget() != nullptr ? box->focusWidget() : box, Qt::Key_Tab);
        EXPECT_EQ(box->focusWidget(), box->button(QMessageBox::No));
        // The focused button takes Return, so the answer follows the focus, not the default the
        // box opened with.
        QTest::keyClick(box->focusWidget(), Qt::Key_Return);
    });

    const int answer =
        fromWorker([&] { return ui.messageBox(QStringLiteral("中断?"), kBoxCaption, kBoxQuestion); });

    EXPECT_EQ(answer, kAnswerNo);
}

struct OkBoxRow {
    int flags;
    QMessageBox::Icon icon;
};

// Its name in the test list and in failure messages.
void PrintTo(const OkBoxRow& row, std::ostream* os) {
    *os << "flags " << row.flags;
}

class OkBoxTest : public WidgetUserInterfaceTest,
                  public ::testing::WithParamInterface<OkBoxRow> {};

TEST_P(OkBoxTest, ShowsOneOkButtonAndItsIconAndTheTextAsItIs) {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    // Starts as AutoText, so the check below fails unless the handler really read PlainText from
    // the box.
    Qt::TextFormat format = Qt::AutoText;
    const ModalAnswerer person([&](QWidget* dialog) {
        QMessageBox* box = asMessageBox(dialog);
        icon = box->icon();
        buttons = box->standardButtons();
        format = box->textFormat();
        QTest::keyClick(box, Qt::Key_Return);
    });

    // Called on the window thread itself: no hand-over.
    const int answer = ui.messageBox(QStringLiteral("<b>Bin</b> 失败"), kBoxCaption, GetParam().flags);

    EXPECT_EQ(answer, kAnswerOk);
    EXPECT_EQ(icon, GetParam().icon);
    EXPECT_EQ(buttons, QMessageBox::Ok);
    // Texts come from servers and file names; they are never markup.
    EXPECT_EQ(format, Qt::PlainText);
}

INSTANTIATE_TEST_SUITE_P(Flags, OkBoxTest,
                         ::testing::Values(OkBoxRow{kBoxError, QMessageBox::Critical},
                                           OkBoxRow{kBoxInfo, QMessageBox::Information}));

TEST_F(WidgetUserInterfaceTest, InputBoxFromAWorkerGivesTheTextOrNothingWhenCancelled) {
    QString caption;
    QString prompt;
    QString shownDefault;
    // An answerer serves one dialog only; emplace destroys the used one and builds the next in its
    // place.
    std::optional<ModalAnswerer> person;
    person.emplace([&](QWidget* dialog) {
        auto* input = qobject_cast<QInputDialog*>(dialog);
        // Leaves only this lambda on failure. The dialog then stays open until fromWorker closes
        // it after its 15 s wait.
        ASSERT_NE(input, nullptr);
        caption = input->windowTitle();
        prompt = input->labelText();
        shownDefault = input->textValue();
        // Differs from the default "guest", so the result shows that the edited text is returned.
        input->setTextValue(QStringLiteral("s3cret"));
        input->accept();
    });
    const QString typed = fromWorker([&] {
        return ui.inputBox(QStringLiteral("FTP"), QStringLiteral("请输入密码"),
                           QStringLiteral("guest"));
    });

    // Cancels with "guest" still in the field; the result must be empty, not that default.
    person.emplace([](QWidget* dialog) { qobject_cast<QDialog*>(dialog)->reject(); });
    const QString cancelled = fromWorker([&] {
        return ui.inputBox(QStringLiteral("FTP"), QStringLiteral("请输入密码"),
                           QStringLiteral("guest"));
    });

    EXPECT_EQ(typed, QStringLiteral("s3cret"));
    EXPECT_EQ(caption, QStringLiteral("FTP"));
    EXPECT_EQ(prompt, QStringLiteral("请输入密码"));
    EXPECT_EQ(shownDefault, QStringLiteral("guest"));
    EXPECT_TRUE(cancelled.isEmpty());
}

TEST_F(WidgetUserInterfaceTest, BusyCursorFromAWorkerIsSwitchedOnAndOffOnce) {
    // Qt gives a null pointer when no override cursor is set, mapped here to nullopt.
    const auto overrideShape = []() -> std::optional<Qt::CursorShape> {
        const QCursor* cursor = QGuiApplication::overrideCursor();
        return cursor == nullptr ? std::nullopt : std::optional(cursor->shape());
    };
    // The override cursor belongs to the whole application, so one left over from elsewhere would
    // spoil the checks below.
    ASSERT_EQ(overrideShape(), std::nullopt);

    fromWorker([&] {
        ui.setBusyCursor(true);
        // Qt stacks override cursors: if this second call pushed another, the single switch-off
        // below would leave one wait cursor behind.
        ui.setBusyCursor(true);
        return true;
    });
    EXPECT_EQ(overrideShape(), Qt::WaitCursor);

    fromWorker([&] {
        ui.setBusyCursor(false);
        return true;
    });
    EXPECT_EQ(overrideShape(), std::nullopt);
}

TEST(WindowUserInterfaceTest, TheWindowShowsRealBoxesUnlessGivenAnother) {
    const test::TestInstallation install;
    TfrmUpdateMain window(install.updaterExe());
    // A pointer dynamic_cast gives null for another type instead of throwing, so a mismatch is an
    // ordinary test failure.
    EXPECT_NE(dynamic_cast<WidgetUserInterface*>(&window.userInterface()), nullptr);

    // Declared before the window that is given its address, so it outlives that window.
    test::ScriptedUserInterface scripted;
    TfrmUpdateMain tested(install.updaterExe(), &scripted);
    EXPECT_EQ(&tested.userInterface(), &scripted);
}

}  // namespace
}  // namespace norvex
