#pragma once

#include "support/ScriptedUserInterface.h"
#include "transfer/TransferHost.h"

#include <QStringList>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace norvex::test {

// The window's side of the transfers for a test: scripted boxes, a log that
// remembers its lines, the interrupt flag and the FTP size field.
struct TestHost {
    ScriptedUserInterface ui;
    std::atomic<bool> abort{false};
    std::atomic<std::uint32_t> bytesToTransfer{0};
    mutable std::mutex mutex;
    QStringList logLines;
    TransferHost host{ui,
                      [this](const QString& line) {
                          const std::lock_guard lock(mutex);
                          logLines.append(line);
                      },
                      abort, bytesToTransfer};

    QStringList log() const {
        const std::lock_guard lock(mutex);
        return logLines;
    }
};

}  // namespace norvex::test
