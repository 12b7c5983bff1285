#pragma once

#include "transfer/TransferResult.h"
#include "transfer/TransferRunner.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace norvex {

class TransferCore;
class FtpTranscript;
namespace curl {
class CurlEasy;
}

// Why a transfer did not fetch its file, in the line the person is shown:
// the one place that words the failures of the HTTP client, its fallback
// and FTP, and names what caused each (TransferResult::End) in the same
// breath, so that a reason and its cause cannot part. The texts are the
// classic client's where it had one.
namespace wording {

// An address that begins with neither "http" nor "ftp".
inline const QString kUnknownAddress = QStringLiteral("不可识别的地址");
// A listed name that would land outside the installation.
inline const QString kOutsideInstallation = QStringLiteral("文件名指向安装文件夹之外");
// The FTP server could not be reached, or refused the login.
inline const QString kFtpConnectFailed = QStringLiteral("无法连接或登录 FTP 服务器");

// The person interrupted an HTTP transfer.
inline const QString kOperationAborted = QStringLiteral("Operation aborted");

// The body grew past the size a request allows.
QString tooLarge(std::uint64_t maxBytes);

// A reply to a range request that holds another range than was asked for.
QString otherRange(const QByteArray& contentRange);

// The local file could not be written (FTP's words).
QString cannotWrite(const QString& path, const QString& why);

// An HTTP transfer (the client's or the fallback's) that ended without the
// file, asked in this order: the interrupt; the stall (stallLimit); the
// local side's refusal of the body (too long, another range, the file not
// written: its own end and text), when there was one; a proxy that wants a
// login; libcurl's own error; the reply's status line. The result carries
// no status and no protocol: the caller knows them.
TransferResult httpFailure(const TransferRunner::Result& result, std::chrono::milliseconds stallLimit,
                           const TransferCore& core, const curl::CurlEasy& easy,
                           const std::optional<TransferResult>& localRefusal);

// An FTP transfer that failed after the login: the local file not written
// (filePath, fileError), the classic client's words for a timeout or a
// closed connection, the server's last refusal, libcurl's own error.
TransferResult ftpFailure(const TransferCore& core, const curl::CurlEasy& easy, CURLcode code,
                          const FtpTranscript& transcript, const QString& filePath,
                          const QString& fileError);

}  // namespace wording
}  // namespace norvex
