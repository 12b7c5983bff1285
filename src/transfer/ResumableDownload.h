#pragma once

#include "transfer/TransferHost.h"
#include "transfer/TransferResult.h"

#include <QString>

namespace norvex {

class HttpClient;

// The side file beside a partial download that keeps the validator (ETag or
// Last-Modified) of the reply its bytes came from.
QString validatorPathOf(const QString& partPath);

// Fetches an http or https address into request.file (the partial file),
// continuing what an earlier fetch that failed or was interrupted left
// there. When the file holds n bytes and its validator is known, only the
// rest is asked for, with Range and If-Range; a server that answers with the
// whole file (it changed, or it serves no ranges), with 416, or with a range
// that does not start at n makes the download start over. The validator of
// whatever is in the file is kept beside it, also when this fetch fails, for
// the next one.
//
// When the HTTP attempt fails, the fallback SimpleDownloadFile fetches the
// whole file instead (and the validator goes); the partial bytes stay for
// the next run when that fails too.
//
// Fetched when the file holds the whole file; what failed the HTTP attempt,
// with its reason, when neither attempt fetched it; FileNotOpened when the
// file cannot be opened, Interrupted when the person interrupted, the bytes
// that arrived staying. The protocol is Http.
TransferResult ResumeDownLoad(HttpClient& http, const TransferHost& host,
                              const TransferRequest& request);

}  // namespace norvex
