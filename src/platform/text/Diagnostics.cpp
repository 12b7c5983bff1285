/*
 * Splits Qt's log output by category: the program's own lines go straight to standard error, and
 * the rest is passed to the handler that was installed before.
 */
#include "platform/text/Diagnostics.h"

#include <QByteArray>

#include <cstdio>
#include <cstring>

namespace norvex {

Q_LOGGING_CATEGORY(lcPlatform, "norvex.platform", QtWarningMsg)
Q_LOGGING_CATEGORY(lcVersion, "norvex.version", QtWarningMsg)
Q_LOGGING_CATEGORY(lcTransfer, "norvex.transfer", QtWarningMsg)
Q_LOGGING_CATEGORY(lcUpdate, "norvex.update", QtWarningMsg)

namespace {

// Filled by the install call below. A second install would store toStandardError itself here, and
// the first foreign message would then recurse without end.
QtMessageHandler previousHandler = nullptr;

void toStandardError(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // The 7 includes the dot, so a category such as "norvexother" does not match.
    if (context.category != nullptr && std::strncmp(context.category, "norvex.", 7) == 0) {
        const QByteArray line = QByteArray(context.category) + ": " + message.toUtf8() + '\n';
        std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
        std::fflush(stderr);
        return;
    }
    if (previousHandler != nullptr) {
        previousHandler(type, context, message);
    }
}

}  // namespace

void showDiagnosticsOnStandardError() {
    previousHandler = qInstallMessageHandler(toStandardError);
    QLoggingCategory::setFilterRules(QStringLiteral("norvex.*=true"));
}

}  // namespace norvex
