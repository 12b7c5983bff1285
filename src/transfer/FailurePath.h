#pragma once

#include "transfer/TransferHost.h"

#include <QString>

namespace norvex {

// The start of the error box and of the log line of a failed HTTP transfer.
// The comma is ASCII, the colon full-width.
inline const QString kTransferFailurePrefix = QStringLiteral("升级过程中出现了错误了,错误信息如下：");
// What the user reads instead of "Operation aborted" after an interrupt.
inline const QString kUserInterrupted = QStringLiteral("已被用户中断");

// The text the user is shown for a failure text: "已被用户中断" when the text
// holds "Operation aborted" (letter case counts) and the user interrupted,
// otherwise the text unchanged.
QString userFailureText(const QString& text, bool aborted);

// Reports a failure of the HTTP transfer: the error box (prefix, two carriage
// returns, the text), the log line (prefix and text), then the silent abort.
// Whatever writeErrLog throws passes through instead of the silent abort.
[[noreturn]] void reportTransferFailure(const TransferHost& host, const QString& text);

}  // namespace norvex
