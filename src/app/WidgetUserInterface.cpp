/*
 * Shows message boxes, an input dialog and the wait cursor on the window's thread, whichever
 * thread asks. The public calls pass through onWindowThread to a private method that does the work
 * and uses the shared fields there. While a dialog is up, exec turns an event loop of its own, so
 * closeEverything can run in the middle of a waiting call: it sets closing_, rejects the dialog in
 * open_, and the waiting call then returns the negative answer.
 */
#include "app/WidgetUserInterface.h"

#include "app/WindowThread.h"

#include <QGuiApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

#include <type_traits>
#include <utility>

namespace norvex {
namespace {

const QString kOkText = QStringLiteral("确定");
const QString kCancelText = QStringLiteral("取消");
const QString kYesText = QStringLiteral("是(&Y)");
const QString kNoText = QStringLiteral("否(&N)");

}  // namespace

WidgetUserInterface::WidgetUserInterface(QWidget* owner) : owner_(owner) {}

WidgetUserInterface::~WidgetUserInterface() {
    // An override cursor belongs to the application, so it would outlast this object if left
    // switched on.
    if (busy_) {
        QGuiApplication::restoreOverrideCursor();
    }
}

template <typename Call>
auto WidgetUserInterface::onWindowThread(Call call) -> decltype(call()) {
    // A void result cannot be kept in a variable, hence the two branches. Any other result type
    // needs a default value, which the call overwrites while the caller waits.
    if constexpr (std::is_void_v<decltype(call())>) {
        runOnThreadOf(this, call);
    } else {
        decltype(call()) result{};
        runOnThreadOf(this, [&] { result = call(); });
        return result;
    }
}

int WidgetUserInterface::messageBox(const QString& text, const QString& caption, int flags) {
    return onWindowThread([&] { return showMessageBox(text, caption, flags); });
}

QString WidgetUserInterface::inputBox(const QString& caption, const QString& prompt,
                                      const QString& defaultText) {
    return onWindowThread([&] { return showInputBox(caption, prompt, defaultText); });
}

void WidgetUserInterface::setBusyCursor(bool busy) {
    onWindowThread([&] { switchBusyCursor(busy); });
}

void WidgetUserInterface::closeEverything() {
    // Set before the reject, so that the method waiting in exec finds it true when it resumes.
    closing_ = true;
    if (open_) {
        open_->reject();
    }
}

int WidgetUserInterface::showMessageBox(const QString& text, const QString& caption, int flags) {
    if (closing_) {
        return flags == kBoxQuestion ? kAnswerNo : kAnswerOk;
    }
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::Ok;
    // The flags are compared as whole values, not tested bit by bit: a value that is none of the
    // three gives a box with OK and no icon.
    switch (flags) {
    case kBoxError:
        icon = QMessageBox::Critical;
        break;
    case kBoxQuestion:
        icon = QMessageBox::Question;
        buttons = QMessageBox::Yes | QMessageBox::No;
        defaultButton = QMessageBox::Yes;
        break;
    case kBoxInfo:
        icon = QMessageBox::Information;
        break;
    default:
        break;
    }
    QMessageBox box(icon, caption, text, buttons, owner_.data());
    // Messages carry server and file-system texts; never let them be markup.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(defaultButton);
    // The buttons speak the language of the rest of the program.
    for (const auto& [button, label] : {std::pair{QMessageBox::Ok, kOkText},
                                        std::pair{QMessageBox::Yes, kYesText},
                                        std::pair{QMessageBox::No, kNoText}}) {
        // button() gives null for a button the box does not have, so one list serves both kinds of
        // box.
        if (QAbstractButton* b = box.button(button)) {
            b->setText(label);
        }
    }
    // The box lives on this stack frame; open_ is how closeEverything reaches it until exec
    // returns.
    open_ = &box;
    const int answer = box.exec();
    open_ = nullptr;
    // Once closing, a question counts as No whatever exec returned.
    if (closing_) {
        return flags == kBoxQuestion ? kAnswerNo : kAnswerOk;
    }
    switch (answer) {
    case QMessageBox::Yes:
        return kAnswerYes;
    case QMessageBox::No:
        return kAnswerNo;
    default:
        return kAnswerOk;
    }
}

QString WidgetUserInterface::showInputBox(const QString& caption, const QString& prompt,
                                          const QString& defaultText) {
    if (closing_) {
        return {};
    }
    QInputDialog dialog(owner_.data());
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    dialog.setTextValue(defaultText);
    dialog.setOkButtonText(kOkText);
    dialog.setCancelButtonText(kCancelText);
    open_ = &dialog;
    const int result = dialog.exec();
    open_ = nullptr;
    // An accepted but empty text and a cancelled dialog both come back empty, so the caller cannot
    // tell them apart by isEmpty().
    return result == QDialog::Accepted && !closing_ ? dialog.textValue() : QString();
}

void WidgetUserInterface::switchBusyCursor(bool busy) {
    // Qt stacks override cursors, so each set needs its own restore; ignoring a repeated state
    // keeps this object to one entry at most.
    if (busy == busy_) {
        return;
    }
    busy_ = busy;
    if (busy) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QGuiApplication::restoreOverrideCursor();
    }
}

}  // namespace norvex
