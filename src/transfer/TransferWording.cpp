/*
 * Chooses the line of text that explains a failed transfer. The two failure functions test the
 * possible causes in a fixed order and return the first that applies, so a specific reason comes
 * before libcurl's general one. They read what the core, the handle and the transcript hold from
 * the last transfer, and so must be called before another one replaces it.
 */
#include "transfer/TransferWording.h"

#include "platform/files/PathRules.h"
#include "transfer/ConnectionPolicy.h"
#include "transfer/FtpTranscript.h"
#include "transfer/TransferCore.h"
#include "transfer/curl/CurlEasy.h"

namespace norvex::wording {

QString tooLarge(std::uint64_t maxBytes) {
    return QStringLiteral("文件超过了 %1 字节，已停止下载").arg(maxBytes);
}

QString otherRange(const QByteArray& contentRange) {
    return QStringLiteral("Content-Range: ") + QString::fromLatin1(contentRange);
}

QString cannotWrite(const QString& path, const QString& why) {
    return QStringLiteral("Cannot write file \"%1\". %2").arg(shownPath(path), why);
}

QString httpFailure(const TransferRunner::Result& result, std::chrono::milliseconds stallLimit,
                    const TransferCore& core, const curl::CurlEasy& easy,
                    const std::optional<QString>& localRefusal) {
    switch (result.end) {
    case TransferRunner::End::Aborted:
        return kOperationAborted;
    case TransferRunner::End::Stalled:
        return stalledText(stallLimit);
    case TransferRunner::End::Finished:
        break;
    }
    // A refused body also ends libcurl with a write error, so this has to come before the test of
    // the code.
    if (localRefusal) {
        return *localRefusal;
    }
    if (const std::optional<QString> refused = proxyRefusal(easy)) {
        return *refused;
    }
    if (result.code != CURLE_OK) {
        return easy.errorText(result.code);
    }
    // libcurl saw no error, so the reply itself is the reason, for example "HTTP/1.1 404 Not
    // Found".
    return QString::fromLatin1(core.statusLine());
}

QString ftpFailure(const TransferCore& core, const curl::CurlEasy& easy, CURLcode code,
                   const FtpTranscript& transcript, const QString& filePath,
                   const QString& fileError) {
    if (core.writeRefused()) {
        return cannotWrite(filePath, fileError);
    }
    switch (code) {
    case CURLE_FTP_ACCEPT_TIMEOUT:
        return QStringLiteral("Accept timed out.");
    case CURLE_OPERATION_TIMEDOUT:
        return QStringLiteral("Read timed out.");
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_FTP_WEIRD_SERVER_REPLY:
        // After the login these mean the server closed the control
        // connection; the classic client said so in these words.
        return QStringLiteral("Connection Closed Gracefully.");
    default:
        break;
    }
    const auto& reply = transcript.lastReply();
    // FTP refusals are the 4xx and 5xx replies: a last reply of 550 is shown, while 226 falls
    // through to libcurl's text.
    if (reply.has_value() && reply->code >= 400) {
        return reply->text;
    }
    return easy.errorText(code);
}

}  // namespace norvex::wording
