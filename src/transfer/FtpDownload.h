#pragma once

#include "transfer/TransferHost.h"

#include <QString>

namespace norvex {

// Fetches an ftp address into aFile (binary, active mode with PORT: the
// server connects back to us, within 10 s; each reply is awaited up to 60 s).
// The server's SIZE answer goes into host.BytesToTransfer. With bResume the
// transfer continues from the local file's length (REST); otherwise it writes
// from the start. A local file longer than the data is cut to it.
//
// Returns true when the file arrived whole, false when the connection step
// failed (a port text that is not a number from 1 to 65535, an empty host,
// no connection, no greeting, a refused login); nothing is reported then and
// the local file stays as it was. Every later failure throws Error with the
// server's reply text ("Accept timed out." when the server does not connect
// back, "Read timed out." when a reply does not come), after the local file is
// closed; a refused retrieval leaves the local file unchanged. A local file
// that cannot be opened or created throws Error before any network activity.
// An interrupt (host.AbortTransfer) ends the transfer with SilentAbort.
bool FtpDownLoad(const TransferHost& host, const QString& aURL, const QString& aFile,
                 bool bResume);

}  // namespace norvex
