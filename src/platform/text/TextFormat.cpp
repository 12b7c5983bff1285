/*
 * Builds the result in one pass, searching only the pattern and never the text already put out.
 */
#include "platform/text/TextFormat.h"

#include <QStringView>

namespace norvex {

QString fillPlaceholders(const QString& pattern, const QStringList& args) {
    static const QString kPlaceholder = QStringLiteral("%S");
    QString out;
    qsizetype from = 0;
    for (const QString& arg : args) {
        const qsizetype at = pattern.indexOf(kPlaceholder, from);
        if (at < 0) {
            // Arguments beyond the last placeholder are dropped; the remaining pattern is still
            // copied below.
            break;
        }
        out += QStringView(pattern).mid(from, at - from);
        out += arg;
        from = at + kPlaceholder.size();
    }
    out += QStringView(pattern).mid(from);
    return out;
}

}  // namespace norvex
