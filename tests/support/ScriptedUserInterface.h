#pragma once

#include "platform/text/UserInterface.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <mutex>
#include <vector>

namespace norvex::test {

// A UserInterface that answers from a script and remembers what it was asked,
// so that tests can check every box without a person in front of the screen.
// Safe to call from any thread.
class ScriptedUserInterface : public UserInterface {
public:
    struct Box {
        QString text;
        QString caption;
        int flags = 0;
    };
    struct Input {
        QString caption;
        QString prompt;
        QString defaultText;
    };

    // Queued answers, taken in order. Without one a question (kBoxQuestion)
    // is answered Yes, any other box OK, and an input box is cancelled.
    void answerBoxes(std::initializer_list<int> answers);
    void answerInputs(std::initializer_list<QString> answers);

    int messageBox(const QString& text, const QString& caption, int flags) override;
    QString inputBox(const QString& caption, const QString& prompt,
                     const QString& defaultText) override;
    void setBusyCursor(bool busy) override;

    std::vector<Box> boxes() const;
    std::vector<Input> inputs() const;
    QStringList boxTexts() const;
    // Every switch of the busy cursor, in order.
    std::vector<bool> cursorChanges() const;

private:
    mutable std::mutex mutex_;
    std::deque<int> boxAnswers_;
    std::deque<QString> inputAnswers_;
    std::vector<Box> boxes_;
    std::vector<Input> inputs_;
    std::vector<bool> cursor_;
};

}  // namespace norvex::test
