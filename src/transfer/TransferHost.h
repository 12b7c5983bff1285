#pragma once

#include "platform/text/UserInterface.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace norvex {

// What the transfers need of the front end that owns them (the window, the
// console). The front end keeps the real objects and hands out references;
// every one must outlive the transfers that use this host. Transfers run on
// one thread at a time; the fields marked atomic may be touched by other
// threads meanwhile.
// How long a transfer may stay silent unless told otherwise.
inline constexpr std::chrono::seconds kDefaultStallLimit{60};

struct TransferHost {
    // Reports a progress step: bytes of the body received so far and the
    // length the server announced (0 while none is known).
    using Progress = std::function<void(std::uint64_t received, std::uint64_t total)>;

    // The FTP password box, for an ftp address that names a user but no
    // password. The transfers show nothing else: how a transfer ended is its
    // TransferResult, and the caller tells the person.
    UserInterface& ui;

    // Set by another thread once the person has confirmed an interrupt. A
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

    // The installation's own proxy setting (Proxy= in its version file): an
    // address, or "none"; empty: the environment's, else the system's (see
    // ProxyChoice.h).
    QString proxy = {};

    // An HTTP attempt (and the fallback, and FTP's data connection) that
    // receives no byte for this long fails: connecting, waiting for the
    // reply and between two parts of the body alike. The console's
    // --timeout sets it; tests shorten it.
    std::chrono::milliseconds stallTimeout = kDefaultStallLimit;
};

}  // namespace norvex
