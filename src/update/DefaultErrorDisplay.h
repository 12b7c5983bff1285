#pragma once

#include "platform/text/UserInterface.h"

#include <QString>

#include <functional>

namespace norvex {

// The application title: the caption of the default error display. It is not
// the window's caption, which names the product platform instead.
inline const QString kApplicationTitle = QStringLiteral("Norvex软件智能升级");

// The text the default error display shows for an exception's message: the
// message, with "." appended when it is not empty and its last UTF-16 code
// unit lies above "." (46), so that "denied" gets its full stop and "denied."
// or "(code 5)" do not get a second one.
QString errorDisplayText(const QString& message);

// Runs one event handler so that no exception leaves it towards Qt's event
// loop. The silent abort is dropped without a word (whoever raised it has
// already told the user); any other exception is shown in a critical box
// (kBoxError) captioned with the application title. The caller goes on.
void runGuarded(UserInterface& ui, const std::function<void()>& handler) noexcept;

}  // namespace norvex
