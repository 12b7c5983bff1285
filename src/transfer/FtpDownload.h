#pragma once

#include "transfer/TransferHost.h"
#include "transfer/TransferResult.h"

namespace norvex {

// Fetches an ftp address into request.file (binary, active mode with PORT:
// the server connects back to us, within 10 s; each reply is awaited up to
// 60 s). The server's SIZE answer goes into host.BytesToTransfer. With
// request.resume the transfer continues from the local file's length (REST);
// otherwise it writes from the start. A local file longer than the data is
// cut to it. An address that names a user but no password has the password
// asked for through host.ui.
//
// Fetched when the file arrived whole. NotConnected ("无法连接或登录 FTP
// 服务器") when the connection step failed (a port text that is not a number
// from 1 to 65535, an empty host, no connection, no greeting, a refused
// login); the local file stays as it was. Every later failure names its
// cause with the server's reply text ("Accept timed out." when the server
// does not connect back, "Read timed out." when a reply does not come),
// the local file closed: ServerRefused for a refusal, which leaves the file
// unchanged, FileNotWritten when the local file takes no more,
// TransferFailed for the rest. FileNotOpened, before any network activity,
// when the local file cannot be opened or created. Interrupted when
// host.AbortTransfer ends the transfer. The protocol is Ftp.
TransferResult FtpDownLoad(const TransferHost& host, const TransferRequest& request);

}  // namespace norvex
