#pragma once

#include "transfer/FetchedArchive.h"
#include "transfer/TransferHost.h"
#include "transfer/TransferResult.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace norvex {

struct Installation;
class UpdateView;

// The engine's one door to the transfers. A front end makes one with
// makeTransfers and hands it to every UpdateRun; it keeps the HTTP
// connection and its cookies from one run to the next. Each fetch answers
// with how it ended and shows nothing: the run tells the person.
class Transfers {
public:
    virtual ~Transfers() = default;

    // Fetches request.address into request.file, by its scheme (the
    // manifest, its signature).
    virtual TransferResult fetch(const TransferRequest& request) = 0;

    // Fetches an archive named by the manifest from under the update base
    // address into its partial file in the installation, going on with what
    // an earlier run left there, no longer than maxBytes.
    virtual FetchedArchive fetchArchive(const QString& name, std::uint64_t maxBytes) = 0;
};

// How long a transfer may stay silent (connecting, awaiting the reply, in the
// body) before it fails, unless the front end says otherwise.
inline constexpr std::chrono::seconds kDefaultTransferTimeout = kDefaultStallLimit;

// The transfers of one installation: its base address, its folder and its
// extra certificate authorities. A transfer that stays silent for `timeout`
// fails. The view answers the FTP password box and
// hears of the bytes arriving; interrupt stops a transfer under way. Every
// reference must outlive the transfers. Throws CurlError when libcurl cannot make the
// HTTP client's handles.
std::unique_ptr<Transfers> makeTransfers(const Installation& installation, UpdateView& view,
                                         const std::atomic<bool>& interrupt,
                                         std::chrono::milliseconds timeout = kDefaultTransferTimeout);

}  // namespace norvex
