#pragma once

#include "transfer/TransferHost.h"

#include <QString>

namespace norvex {

class HttpClient;

// The side file beside a partial download that keeps the validator (ETag or
// Last-Modified) of the reply its bytes came from.
QString validatorPathOf(const QString& partPath);

// Fetches an http or https address into partPath, continuing what an earlier
// fetch that failed or was interrupted left there. When partPath holds n
// bytes and its validator is known, only the rest is asked for, with Range
// and If-Range; a server that answers with the whole file (it changed, or it
// serves no ranges), with 416, or with a range that does not start at n
// makes the download start over. The validator of whatever is in the file
// is kept beside it, also when this fetch fails, for the next one.
//
// When the HTTP attempt fails, the fallback SimpleDownloadFile fetches the
// whole file into partPath instead; the partial bytes stay for the next run
// when that fails too.
//
// Returns true when partPath holds the whole file. Throws SilentAbort after
// the error box and the log line (see reportTransferFailure) when the file
// cannot be opened and when the user interrupted; the bytes that arrived
// stay. On false, *whyFailed (when given) says why the HTTP attempt failed.
bool ResumeDownLoad(HttpClient& http, const TransferHost& host, const QString& aURL,
                    const QString& partPath, QString* whyFailed = nullptr);

}  // namespace norvex
