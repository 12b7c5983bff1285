#include "transfer/FtpDownload.h"

#include "platform/text/Errors.h"
#include "transfer/ConnectionPolicy.h"
#include "transfer/curl/CurlEasy.h"
#include "transfer/curl/CurlMulti.h"
#include "transfer/curl/CurlUrl.h"
#include "transfer/FtpParams.h"
#include "transfer/FtpTranscript.h"
#include "transfer/LocalFile.h"
#include "transfer/TransferCore.h"
#include "transfer/TransferRunner.h"
#include "transfer/TransferWording.h"

#include <limits>
#include <optional>
#include <utility>

namespace norvex {
namespace {

constexpr long kAcceptTimeoutMs = 10000;
constexpr long kReplyTimeoutSeconds = 60;
constexpr std::uint32_t kUnknownSize = std::numeric_limits<std::uint32_t>::max();

// A port text is a decimal number from 1 to 65535, read as an integer
// conversion reads it: blanks before it and a "+" sign are fine ("+21",
// " 21"), anything after the digits is not.
std::optional<int> portNumber(const QString& text) {
    qsizetype at = 0;
    while (at < text.size() && (text[at] == u' ' || text[at] == u'\t')) {
        ++at;
    }
    if (at < text.size() && text[at] == u'+') {
        ++at;
    }
    const qsizetype digits = text.size() - at;
    if (digits < 1 || digits > 10) {
        return std::nullopt;
    }
    long long port = 0;
    for (; at < text.size(); ++at) {
        const QChar c = text[at];
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        port = port * 10 + (c.unicode() - u'0');
    }
    if (port < 1 || port > 65535) {
        return std::nullopt;
    }
    return static_cast<int>(port);
}

bool hasControlCharacter(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
            return true;
        }
    }
    return false;
}

// libcurl takes the remote path from the URL's path minus its first "/", and
// with the single-CWD method changes to everything before the last "/" in one
// command. So "//a/b/f.zip" means "CWD /a/b" and "RETR f.zip".
QString remotePath(const QString& dir, const QString& file) {
    return dir == u'/' ? QStringLiteral("/") + file : dir + u'/' + file;
}

// The body goes into the local file; the conversation feeds the transcript,
// which also tells the front end how big the file is.
class Session : public TransferCore::Sink {
public:
    Session(LocalFile& file, std::atomic<std::uint32_t>& bytesToTransfer)
        : file_(file), bytesToTransfer_(bytesToTransfer) {}

    bool write(const char* data, std::size_t length) override { return file_.write(data, length); }

    void commandSent(const QByteArray& text) override {
        transcript_.commandSent(text);
        if (transcript_.lastCommand() == "RETR" && !transcript_.reportedSize().has_value()) {
            bytesToTransfer_.store(kUnknownSize);
        }
    }

    void replyReceived(const QByteArray& text) override {
        transcript_.replyReceived(text);
        if (transcript_.lastCommand() == "SIZE" && transcript_.reportedSize().has_value()) {
            // Sizes beyond 32 bits keep their low 32 bits, -1 becomes 4294967295.
            bytesToTransfer_.store(static_cast<std::uint32_t>(*transcript_.reportedSize()));
        }
    }

    const FtpTranscript& transcript() const { return transcript_; }
    const LocalFile& file() const { return file_; }

private:
    LocalFile& file_;
    std::atomic<std::uint32_t>& bytesToTransfer_;
    FtpTranscript transcript_;
};

void configure(curl::CurlEasy& easy, const QString& user, const QString& password) {
    easy.setString(CURLOPT_PROTOCOLS_STR, "ftp");
    easy.setLong(CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
    // No proxy; ftp speaks no TLS, so there are no authorities to add.
    applyConnectionPolicy(easy, QString());
    easy.setString(CURLOPT_USERNAME, user.toUtf8().constData());
    easy.setString(CURLOPT_PASSWORD, password.toUtf8().constData());
    easy.setLong(CURLOPT_NETRC, CURL_NETRC_IGNORED);
    // Active mode: listen on the control connection's local address and
    // announce it with PORT.
    easy.setString(CURLOPT_FTPPORT, "-");
    easy.setLong(CURLOPT_FTP_USE_EPRT, 0L);
    easy.setLong(CURLOPT_ACCEPTTIMEOUT_MS, kAcceptTimeoutMs);
    easy.setLong(CURLOPT_SERVER_RESPONSE_TIMEOUT, kReplyTimeoutSeconds);
    easy.setLong(CURLOPT_FTP_FILEMETHOD, CURLFTPMETHOD_SINGLECWD);
    easy.setLong(CURLOPT_TRANSFERTEXT, 0L);  // TYPE I: archives arrive unchanged
    // Each transfer logs in afresh; keeping an idle control connection open
    // between transfers would buy nothing. It is closed with QUIT.
    easy.setLong(CURLOPT_FORBID_REUSE, 1L);
    easy.setLong(CURLOPT_VERBOSE, 1L);  // feeds the transcript
}


using End = TransferResult::End;

TransferResult notConnected() {
    return TransferResult::failed(End::NotConnected, wording::kFtpConnectFailed);
}

// The address as libcurl takes it; nothing when the parts cannot make one.
// Control characters in the credentials would end the USER or PASS line
// early and smuggle in a command of the address's choosing.
std::optional<curl::CurlUrl> ftpUrl(const FtpAddress& address) {
    const std::optional<int> port = portNumber(address.port);
    if (!port || address.host.isEmpty() || hasControlCharacter(address.user) ||
        hasControlCharacter(address.password)) {
        return std::nullopt;
    }
    std::optional<curl::CurlUrl> url(std::in_place);
    if (url->set(CURLUPART_SCHEME, "ftp") != CURLUE_OK ||
        url->set(CURLUPART_HOST, address.host.toUtf8()) != CURLUE_OK ||
        url->set(CURLUPART_PORT, QByteArray::number(*port)) != CURLUE_OK ||
        url->set(CURLUPART_PATH, remotePath(address.dir, address.file).prepend(u'/').toUtf8(),
                 CURLU_URLENCODE) != CURLUE_OK) {
        return std::nullopt;  // a host libcurl cannot use is a host it cannot reach
    }
    return url;
}

TransferResult fetch(const TransferHost& host, const TransferRequest& request) {
    std::optional<LocalFile> opened;
    try {
        opened.emplace(request.file, hashingFor(request));
    } catch (const Error& e) {
        return TransferResult::failed(End::FileNotOpened, e.message());
    }
    LocalFile& file = *opened;

    const FtpAddress address = GetFTPParams(request.address, host.ui);
    const std::optional<curl::CurlUrl> url = ftpUrl(address);
    if (!url) {
        return notConnected();
    }

    curl::CurlEasy easy;
    configure(easy, address.user, address.password);
    if (address.file.isEmpty()) {
        // An address that ends with "/" names no file. libcurl would list the
        // folder instead; asking for the empty name lets the server refuse it.
        easy.setString(CURLOPT_CUSTOMREQUEST, "RETR");
    }
    if (request.resume) {
        file.seek(file.size());
        easy.setOffset(CURLOPT_RESUME_FROM_LARGE, file.position());
    }

    // The same stall and low-speed limits as HTTP: a data connection that goes
    // silent, or drips, fails instead of waiting for the person.
    TransferRunner runner(host);
    Session session(file, host.BytesToTransfer);
    TransferCore core(easy, TransferCore::Protocol::Ftp);
    curl::CurlMulti multi;
    const TransferRunner::Result result = core.perform(*url, multi, runner, session);
    if (result.end == TransferRunner::End::Aborted) {
        return TransferResult::failed(End::Interrupted, SilentAbort::text());
    }
    if (!core.succeeded(result)) {
        if (!session.transcript().loggedIn()) {
            return notConnected();
        }
        return wording::ftpFailure(core, easy, result.code, session.transcript(), session.file().path(),
                                   session.file().errorText());
    }
    // The data ends here; an older, longer file must not keep its tail.
    const auto cannotWrite = [&] {
        return TransferResult::failed(End::FileNotWritten, wording::cannotWrite(request.file, file.errorText()));
    };
    if (!file.truncateHere()) {
        return cannotWrite();
    }
    std::optional<QByteArray> digest = file.sha256();
    if (!file.close()) {
        return cannotWrite();
    }
    TransferResult fetched = TransferResult::fetched();
    fetched.sha256 = std::move(digest);
    return fetched;
}

}  // namespace

TransferResult FtpDownLoad(const TransferHost& host, const TransferRequest& request) {
    TransferResult result;
    try {
        result = fetch(host, request);
    } catch (...) {
        // libcurl cannot make a handle or refused an option, memory ran out.
        result = TransferResult::caught(End::TransferFailed);
    }
    result.protocol = TransferResult::Protocol::Ftp;
    return result;
}

}  // namespace norvex
