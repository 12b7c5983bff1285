#pragma once

#include <QString>

namespace norvex {

// The caption of every box the updater raises itself.
inline const QString kBoxCaption = QStringLiteral("系统提示");

// Message-box flags and answers, with the classic values that the rest of the
// program speaks in.
inline constexpr int kBoxError = 16;     // OK, error icon
inline constexpr int kBoxQuestion = 36;  // Yes/No, question icon
inline constexpr int kBoxInfo = 64;      // OK, information icon
inline constexpr int kAnswerOk = 1;
inline constexpr int kAnswerYes = 6;
inline constexpr int kAnswerNo = 7;

// What the lower layers need of the person in front of the screen. The window
// implements it; tests replace it with a scripted one. Every call may block
// until the person has answered.
class UserInterface {
public:
    virtual ~UserInterface() = default;

    // Shows a modal box with the given caption and flags (kBoxError,
    // kBoxQuestion, kBoxInfo) and returns the answer (kAnswerOk, kAnswerYes,
    // kAnswerNo).
    virtual int messageBox(const QString& text, const QString& caption, int flags) = 0;

    // Asks for one line of text; a cancelled box gives an empty text.
    virtual QString inputBox(const QString& caption, const QString& prompt,
                             const QString& defaultText) = 0;

    // Switches the busy (wait) cursor on or off.
    virtual void setBusyCursor(bool busy) = 0;
};

}  // namespace norvex
