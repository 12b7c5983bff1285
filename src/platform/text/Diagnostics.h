#pragma once

#include <QLoggingCategory>

namespace norvex {

// One logging category per layer, for the decisions a maintainer needs to
// follow a run: which attempt gave up and why, what was tried next. Warnings
// and worse are on; debug and info lines are off unless asked for (the
// console's --verbose, or QT_LOGGING_RULES="norvex.*=true").
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)  // norvex.platform
Q_DECLARE_LOGGING_CATEGORY(lcVersion)   // norvex.version
Q_DECLARE_LOGGING_CATEGORY(lcTransfer)  // norvex.transfer
Q_DECLARE_LOGGING_CATEGORY(lcUpdate)    // norvex.update

// Turns every norvex.* category on, and writes their lines to standard error
// as "<category>: <message>", whatever Qt would otherwise do with them (a
// program without a terminal may send them to the system journal). Other
// messages keep going where they went. Call it once, before any transfer.
void showDiagnosticsOnStandardError();

}  // namespace norvex
