/*
 * Plays the person at the screen: answers queued beforehand are handed out first in, first out,
 * and each call is recorded for the test to read later. One mutex guards queues and records alike,
 * so code under test may ask from another thread while the test looks on. The readers return
 * copies, which later calls don't change.
 */
#include "support/ScriptedUserInterface.h"

namespace norvex::test {

void ScriptedUserInterface::answerBoxes(std::initializer_list<int> answers) {
    const std::lock_guard lock(mutex_);
    boxAnswers_.insert(boxAnswers_.end(), answers);
}

void ScriptedUserInterface::answerInputs(std::initializer_list<QString> answers) {
    const std::lock_guard lock(mutex_);
    inputAnswers_.insert(inputAnswers_.end(), answers);
}

int ScriptedUserInterface::messageBox(const QString& text, const QString& caption, int flags) {
    const std::lock_guard lock(mutex_);
    boxes_.push_back({text, caption, flags});
    if (!boxAnswers_.empty()) {
        const int answer = boxAnswers_.front();
        boxAnswers_.pop_front();
        return answer;
    }
    // The flags are compared as a whole: kBoxQuestion combined with other bits gets OK, not Yes.
    return flags == kBoxQuestion ? kAnswerYes : kAnswerOk;
}

QString ScriptedUserInterface::inputBox(const QString& caption, const QString& prompt,
                                        const QString& defaultText) {
    const std::lock_guard lock(mutex_);
    inputs_.push_back({caption, prompt, defaultText});
    if (!inputAnswers_.empty()) {
        QString answer = inputAnswers_.front();
        inputAnswers_.pop_front();
        return answer;
    }
    // With the queue used up, the null string stands for a cancelled box.
    return {};
}

void ScriptedUserInterface::setBusyCursor(bool busy) {
    const std::lock_guard lock(mutex_);
    cursor_.push_back(busy);
}

std::vector<ScriptedUserInterface::Box> ScriptedUserInterface::boxes() const {
    const std::lock_guard lock(mutex_);
    return boxes_;
}

std::vector<ScriptedUserInterface::Input> ScriptedUserInterface::inputs() const {
    const std::lock_guard lock(mutex_);
    return inputs_;
}

// Reads boxes_ directly, since boxes() would lock the same non-recursive mutex a second time.
QStringList ScriptedUserInterface::boxTexts() const {
    const std::lock_guard lock(mutex_);
    QStringList texts;
    for (const Box& box : boxes_) {
        texts.append(box.text);
    }
    return texts;
}

std::vector<bool> ScriptedUserInterface::cursorChanges() const {
    const std::lock_guard lock(mutex_);
    return cursor_;
}

}  // namespace norvex::test
