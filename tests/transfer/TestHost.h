#pragma once

#include "support/ScriptedUserInterface.h"
#include "transfer/TransferHost.h"
#include "transfer/TransferResult.h"

#include <gmock/gmock.h>

#include <atomic>
#include <cstdint>
#include <ostream>

namespace norvex {

// How a result reads in a failure message.
inline void PrintTo(TransferResult::End end, std::ostream* os) {
    using End = TransferResult::End;
    switch (end) {
    case End::Fetched: *os << "Fetched"; return;
    case End::Interrupted: *os << "Interrupted"; return;
    case End::FileNotOpened: *os << "FileNotOpened"; return;
    case End::FileNotWritten: *os << "FileNotWritten"; return;
    case End::LengthUnknown: *os << "LengthUnknown"; return;
    case End::NotConnected: *os << "NotConnected"; return;
    case End::ServerRefused: *os << "ServerRefused"; return;
    case End::UnusableReply: *os << "UnusableReply"; return;
    case End::TransferFailed: *os << "TransferFailed"; return;
    case End::UnknownAddress: *os << "UnknownAddress"; return;
    case End::OutsideInstallation: *os << "OutsideInstallation"; return;
    }
    *os << "End " << static_cast<int>(end);
}

inline void PrintTo(TransferResult::Protocol protocol, std::ostream* os) {
    using Protocol = TransferResult::Protocol;
    *os << (protocol == Protocol::Http  ? "over HTTP"
            : protocol == Protocol::Ftp ? "over FTP"
                                        : "before any transfer");
}

inline void PrintTo(const TransferResult& result, std::ostream* os) {
    PrintTo(result.end, os);
    *os << ' ';
    PrintTo(result.protocol, os);
    if (!result.reason.isEmpty()) {
        *os << " (" << result.reason.toStdString() << ')';
    }
    if (result.byFallback) {
        *os << " by the fallback";
    }
}

namespace test {

// The front end's side of the transfers for a test: scripted boxes (the
// FTP password box; a transfer shows nothing else), the interrupt flag and
// the FTP size field.
struct TestHost {
    ScriptedUserInterface ui;
    std::atomic<bool> abort{false};
    std::atomic<std::uint32_t> bytesToTransfer{0};
    TransferHost host{ui, abort, bytesToTransfer};
};

// A TransferResult that ended so, with a reason the matcher (or the QString)
// accepts.
template <typename ReasonMatcher>
auto Ended(TransferResult::End end, const ReasonMatcher& reason) {
    return ::testing::AllOf(::testing::Field("end", &TransferResult::end, end),
                            ::testing::Field("reason", &TransferResult::reason, reason));
}

inline auto Ended(TransferResult::End end) {
    return ::testing::Field("end", &TransferResult::end, end);
}

// A TransferResult of a transfer over that protocol (None: nothing was tried).
inline auto Over(TransferResult::Protocol protocol) {
    return ::testing::Field("protocol", &TransferResult::protocol, protocol);
}

}  // namespace test
}  // namespace norvex
