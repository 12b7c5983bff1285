#pragma once

#include "platform/text/UserInterface.h"

#include <QObject>
#include <QPointer>
#include <QDialog>
#include <QWidget>

namespace norvex {

// The person in front of the screen, as the updater window meets them: Qt
// message boxes, an input dialog and the wait cursor. Create it on the
// window's thread. Any thread may call it; a call from another thread is
// carried out on the window's thread while the caller waits for the answer,
// so that an update run on a worker can ask its questions.
class WidgetUserInterface : public QObject, public UserInterface {
public:
    // owner: the window the boxes belong to (they are modal to it).
    explicit WidgetUserInterface(QWidget* owner);
    ~WidgetUserInterface() override;

    // Critical (kBoxError), question with Yes and No (kBoxQuestion) or
    // information (kBoxInfo); the text is shown as plain text. The default
    // button is OK, or Yes for a question, so that Return answers and Tab
    // moves to No. Returns kAnswerYes, kAnswerNo or kAnswerOk.
    int messageBox(const QString& text, const QString& caption, int flags) override;

    // Cancelled gives an empty text.
    QString inputBox(const QString& caption, const QString& prompt,
                     const QString& defaultText) override;

    // The wait cursor over the whole application. Switching it on twice needs
    // only one switch off.
    void setBusyCursor(bool busy) override;

    // For a program on its way out: the box or input box open now is closed
    // (as No, or cancelled), and any later one answers at once without being
    // shown, so that nobody waits for a person who is gone. Call it on the
    // window's thread.
    void closeEverything();

private:
    template <typename Call>
    auto onWindowThread(Call call) -> decltype(call());

    int showMessageBox(const QString& text, const QString& caption, int flags);
    QString showInputBox(const QString& caption, const QString& prompt,
                         const QString& defaultText);
    void switchBusyCursor(bool busy);

    QPointer<QWidget> owner_;
    QPointer<QDialog> open_;  // the box shown right now
    bool closing_ = false;
    bool busy_ = false;
};

}  // namespace norvex
