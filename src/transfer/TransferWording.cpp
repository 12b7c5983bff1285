/*
 * Turns the outcome of a failed HTTP or FTP transfer into a TransferResult that pairs a cause with
 * a line of text. Both failure functions test the possible causes in a fixed order and return at
 * the first that fits, so a specific cause wins over libcurl's general error. They only read the
 * state the transfer left behind, so call them after it has ended and before the handle is used
 * again.
 */
#include "transfer/TransferWording.h"

#include "platform/files/PathRules.h"
#include "transfer/ConnectionPolicy.h"
#include "transfer/FtpTranscript.h"
#include "transfer/TransferCore.h"
#include "transfer/curl/CurlEasy.h"

#include <utility>

namespace norvex::wording {

QString tooLarge(std::uint64_t maxBytes) {
    return QStringLiteral("文件超过了 %1 字节，已停止下载").arg(maxBytes);
}

QString otherRange(const QByteArray& contentRange) {
    return QStringLiteral("Content-Range: ") + QString::fromLatin1(contentRange);
}

// Both values go into one arg() call, so a "%2" inside the path is not taken for the placeholder.
QString cannotWrite(const QString& path, const QString& why) {
    return QStringLiteral("Cannot write file \"%1\". %2").arg(shownPath(path), why);
}

namespace {

using End = TransferResult::End;

TransferResult failure(End end, QString reason) {
    return TransferResult::failed(end, std::move(reason));
}

// The errors of libcurl that mean no connection was ever made: the server
// (or the proxy) not found or not reached, or no TLS session with it. Any
// other counts as the transfer failing on the way.
bool neverReached(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Call it only for a transfer that failed: a run that matches no earlier case comes out as
// ServerRefused, even with a 2xx status line.
TransferResult httpFailure(const TransferRunner::Result& result, std::chrono::milliseconds stallLimit,
                           const TransferCore& core, const curl::CurlEasy& easy,
                           const std::optional<TransferResult>& localRefusal) {
    switch (result.end) {
    case TransferRunner::End::Aborted:
        return failure(End::Interrupted, kOperationAborted);
    case TransferRunner::End::Stalled:
        return failure(End::TransferFailed, stalledText(stallLimit));
    case TransferRunner::End::Finished:
        break;
    }
    // Asked before libcurl's code, because a refused body makes libcurl report a mere write error,
    // which would hide the local reason.
    if (localRefusal) {
        return *localRefusal;
    }
    if (std::optional<QString> refused = proxyRefusal(easy)) {
        return failure(End::ServerRefused, std::move(*refused));
    }
    if (result.code != CURLE_OK) {
        return failure(neverReached(result.code) ? End::NotConnected : End::TransferFailed,
                       easy.errorText(result.code));
    }
    return failure(End::ServerRefused, QString::fromLatin1(core.statusLine()));
}

// Only libcurl's code comes in, so the caller must settle an interrupt or a stall itself.
TransferResult ftpFailure(const TransferCore& core, const curl::CurlEasy& easy, CURLcode code,
                          const FtpTranscript& transcript, const QString& filePath,
                          const QString& fileError) {
    if (core.writeRefused()) {
        return failure(End::FileNotWritten, cannotWrite(filePath, fileError));
    }
    switch (code) {
    case CURLE_FTP_ACCEPT_TIMEOUT:
        return failure(End::TransferFailed, QStringLiteral("Accept timed out."));
    case CURLE_OPERATION_TIMEDOUT:
        return failure(End::TransferFailed, QStringLiteral("Read timed out."));
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_FTP_WEIRD_SERVER_REPLY:
        // After the login these mean the server closed the control
        // connection; the classic client said so in these words.
        return failure(End::TransferFailed, QStringLiteral("Connection Closed Gracefully."));
    default:
        break;
    }
    // FTP codes from 400 up are refusals: a last reply of 550 gives ServerRefused with the
    // server's text, while 226, or no reply, falls through to libcurl's text.
    const auto& reply = transcript.lastReply();
    if (reply.has_value() && reply->code >= 400) {
        return failure(End::ServerRefused, reply->text);
    }
    return failure(End::TransferFailed, easy.errorText(code));
}

}  // namespace norvex::wording
