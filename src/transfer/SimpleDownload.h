#pragma once

#include "transfer/TransferHost.h"
#include "transfer/TransferResult.h"

namespace norvex {

// The HTTP transfer's fallback downloader: a transfer of its own, independent
// of the owner's HTTP client. It follows up to ten redirects (to http and
// https only), uses the proxy that the environment names, asks caches not to
// serve a stored copy, and writes into a temporary file beside request.file
// that replaces it only when the final reply was 2xx and its body arrived
// whole and within request.maxBytes (request.resume plays no part). With
// request.sha256 the body is hashed as it is written.
//
// Fetched exactly then; otherwise what failed it, with why (an interrupt and
// a silent server included), the file left as it was. Never throws.
TransferResult SimpleDownloadFile(const TransferRequest& request,
                                  const TransferHost& host) noexcept;

}  // namespace norvex
