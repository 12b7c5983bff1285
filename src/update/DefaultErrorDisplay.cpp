#include "update/DefaultErrorDisplay.h"

#include "platform/text/Errors.h"

#include <QtGlobal>

#include <exception>

namespace norvex {
namespace {

void show(UserInterface& ui, const QString& message) noexcept {
    try {
        ui.messageBox(errorDisplayText(message), kApplicationTitle, kBoxError);
    } catch (...) {
        // Nobody is left to tell; the loop goes on all the same.
        qWarning("norvex: could not show an error: %s", qUtf8Printable(message));
    }
}

}  // namespace

QString errorDisplayText(const QString& message) {
    if (!message.isEmpty() && message.back().unicode() > u'.') {
        return message + u'.';
    }
    return message;
}

void runGuarded(UserInterface& ui, const std::function<void()>& handler) noexcept {
    try {
        handler();
    } catch (const SilentAbort&) {
        // Already reported by whoever raised it.
    } catch (...) {
        show(ui, describe(std::current_exception()));
    }
}

}  // namespace norvex
