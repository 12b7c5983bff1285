#pragma once

#include "transfer/TransferHost.h"

#include <QString>

namespace norvex {

// The HTTP transfer's fallback downloader: a transfer of its own, independent
// of the window's HTTP client. It follows up to ten redirects (to http and
// https only), uses the proxy that the environment names, asks caches not to
// serve a stored copy, and writes into a temporary file beside Dest that
// replaces Dest only when the final reply was 2xx and its body arrived whole.
// Returns true exactly then. An interrupt or a silent server makes it
// return false. Never throws.
bool SimpleDownloadFile(const QString& Source, const QString& Dest,
                        const TransferHost& host) noexcept;

}  // namespace norvex
