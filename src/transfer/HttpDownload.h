#pragma once

#include "transfer/TransferHost.h"
#include "transfer/TransferResult.h"

namespace norvex {

class HttpClient;
class LocalFile;

// Fetches an http or https address into request.file: a GET through the
// owner's client, and when that attempt fails in any way (no connection, a
// non-2xx status, a body cut short or too long, a silent server) the
// fallback SimpleDownloadFile, whose verdict is then the result.
//
// The file is opened without truncation (created when missing) and ends up
// holding exactly the body. With request.resume an existing file of n bytes
// is continued: a HEAD asks for the length, and the GET asks for the bytes
// from n - 1 on.
//
// Fetched (byFallback when the fallback fetched it). When neither attempt
// fetched it, what failed the client's attempt, with its reason. Otherwise
// FileNotOpened when the file cannot be opened or created, LengthUnknown
// when the resume HEAD fails, Interrupted when the person interrupted. The
// protocol is Http.
TransferResult HttpDownLoad(HttpClient& client, const TransferHost& host,
                            const TransferRequest& request);

// How every HTTP fetch ends once the client's own attempt is over: what the
// attempt fetched stands when its file closes cleanly, an interrupt stops
// there, and any other failure leaves it to the fallback SimpleDownloadFile,
// which fetches the whole body into request.file. The file is closed on
// every path (the fallback writes the file itself). A fetched result
// carries the SHA-256 the file kept, or the one the fallback took. After a failed fallback
// the result is what failed the attempt (FileNotWritten when its file did not
// close cleanly), with its reason, or Interrupted when the person interrupted
// meanwhile. The caller names the protocol.
TransferResult finishOrFallBack(const TransferHost& host, const TransferRequest& request,
                                LocalFile& file, const TransferResult& attempt);

}  // namespace norvex
