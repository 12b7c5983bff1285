/*
 * Ends a failed HTTP transfer, showing and logging the same wording before the silent abort.
 */
#include "transfer/FailurePath.h"

#include "platform/Errors.h"

namespace norvex {

QString userFailureText(const QString& text, bool aborted) {
    if (aborted && text.contains(SilentAbort::text(), Qt::CaseSensitive)) {
        return kUserInterrupted;
    }
    return text;
}

void reportTransferFailure(const TransferHost& host, const QString& text) {
    const QString shown = userFailureText(text, host.AbortTransfer.load());
    host.ui.messageBox(kTransferFailurePrefix + QStringLiteral("\r\r") + shown, kBoxCaption,
                       kBoxError);
    // Logged after the box, so the user has seen the failure even if writeErrLog throws.
    host.writeErrLog(kTransferFailurePrefix + shown);
    throw SilentAbort();
}

}  // namespace norvex
