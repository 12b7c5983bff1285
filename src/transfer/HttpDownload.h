#pragma once

#include "transfer/TransferHost.h"

#include <QString>

namespace norvex {

class HttpClient;

// Fetches an http or https address into aFile: a GET through the window's
// client httpUpdate, and when that attempt fails in any way (no connection, a
// non-2xx status, a body cut short, a silent server) the fallback
// SimpleDownloadFile, whose verdict is then the result.
//
// The file is opened without truncation (created when missing) and ends up
// holding exactly the body. With bResume an existing file of n bytes is
// continued: a HEAD asks for the length, and the GET asks for the bytes from
// n - 1 on.
//
// Returns true when either attempt fetched the address. Throws SilentAbort
// after it has shown the error box and written the log line (see
// reportTransferFailure) when the file cannot be opened or created, when the
// resume HEAD fails, or when the user interrupted (the box then reads
// "已被用户中断"). An exception of host.writeErrLog passes through instead.
//
// On false, *whyFailed (when given) says why the first attempt failed (for
// example that no connection could be made), for a caller that reports it.
bool HttpDownLoad(HttpClient& httpUpdate, const TransferHost& host, const QString& aURL,
                  const QString& aFile, bool bResume, QString* whyFailed = nullptr);

// What every HTTP fetch does once its own attempt has failed: the fallback
// SimpleDownloadFile decides. An interrupt is reported (and ends in
// SilentAbort); on false, *whyFailed gets firstFailure. aFile must be closed.
bool FallBack(const TransferHost& host, const QString& aURL, const QString& aFile,
              const QString& firstFailure, QString* whyFailed);

}  // namespace norvex
