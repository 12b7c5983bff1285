/*
 * Chooses the wording for an interrupted transfer and fills the run's text patterns.
 */
#include "update/RunTexts.h"

#include "platform/text/Errors.h"
#include "platform/text/TextFormat.h"

namespace norvex::runtext {

QString userFailureText(const QString& text, bool interrupted) {
    // Both are needed: an abort the person did not ask for keeps its own text.
    if (interrupted && text.contains(SilentAbort::text(), Qt::CaseSensitive)) {
        return kUserInterrupted;
    }
    return text;
}

QString format(const QString& pattern, const QStringList& args) {
    return fillPlaceholders(pattern, args);
}

}  // namespace norvex::runtext
