#pragma once

#include "platform/UserInterface.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace norvex {

// What the transfers need of the window that owns them. The window keeps the
// real objects and hands out references; every one must outlive the
// transfers that use this host. Transfers run on one worker thread at a time;
// the fields marked atomic may be touched by other threads meanwhile.
struct TransferHost {
    // Reports a progress step: bytes of the body received so far and the
    // length the server announced (0 while none is known).
    using Progress = std::function<void(std::uint64_t received, std::uint64_t total)>;

    // Error boxes of the HTTP failure path and the FTP password box.
    UserInterface& ui;

    // Appends one line to the installation's error log. It may throw (the
    // window's log throws InOutError); the HTTP failure path lets that through.
    std::function<void(const QString&)> writeErrLog;

    // Set by another thread once the user has confirmed an interrupt. A
    // transfer under way stops within a fraction of a second, and a transfer
    // that starts while it is set stops at once. The transfers never reset
    // it: the owner clears it before the next update run.
    const std::atomic<bool>& AbortTransfer;

    // The size the FTP server reported for the file being fetched
    // (4294967295 when it reported none). Only the FTP transfer writes it.
    std::atomic<std::uint32_t>& BytesToTransfer;

    // Optional: called on the transfer's thread at most about ten times a
    // second while a body arrives, and once more when it is complete.
    Progress progress = {};

    // An extra PEM bundle of certificate authorities for https, besides the
    // system's store; empty: the system's store alone.
    QString caFile = {};

    // The most bytes a body may have; a longer one fails (an endless body
    // would otherwise fill the disk). 0: no limit. The owner sets it for each
    // kind of file (see Downloader::setSizeLimit).
    std::uint64_t maxBytes = 0;

    // An HTTP attempt (and the fallback) that receives no byte for this long
    // fails. Tests shorten it.
    std::chrono::milliseconds stallTimeout = std::chrono::seconds(60);
};

}  // namespace norvex
