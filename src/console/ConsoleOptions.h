#pragma once

#include <QString>
#include <QStringList>

#include "update/Transfers.h"

#include <chrono>
#include <optional>

namespace norvex::console {

// Exit codes of norvex-update (documented in README.md).
inline constexpr int kExitSuccess = 0;          // updated, or --check: up to date
inline constexpr int kExitFailure = 1;          // the update or the check failed
inline constexpr int kExitNotConfirmed = 2;     // not confirmed (answered no, or no terminal and no --yes): nothing was done
inline constexpr int kExitInterrupted = 3;      // SIGINT or SIGTERM
inline constexpr int kExitBusy = 4;             // another updater holds the installation
inline constexpr int kExitUpdateAvailable = 10; // --check: a newer version is published
inline constexpr int kExitUsage = 64;           // unknown option or stray argument

struct Options {
    QString installDir;  // empty: the folder above the program's own
    bool check = false;
    bool yes = false;
    bool launch = false;
    bool json = false;
    bool quiet = false;
    bool verbose = false;  // the diagnostics of every layer on standard error
    // How long a transfer may stay silent before it fails (--timeout).
    std::chrono::seconds timeout = kDefaultTransferTimeout;
};

// --timeout's range, in seconds.
inline constexpr int kMinTimeout = 1;
inline constexpr int kMaxTimeout = 3600;

// What parsing the command line came to: options to run with, or an exit
// code after --help, --version or a mistake (already printed).
struct Parsed {
    std::optional<Options> options;
    int exitCode = kExitSuccess;
};

// arguments: the whole command line, the program's name first.
Parsed parseCommandLine(const QStringList& arguments);

}  // namespace norvex::console
