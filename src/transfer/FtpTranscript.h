#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace norvex {

// Follows an FTP control connection as libcurl's debug output shows it: the
// commands sent (their verbs only, so no password is ever kept) and the
// replies received. From it the transfer learns whether the login went
// through, what the server answered last, and the size it reported.
class FtpTranscript {
public:
    struct Reply {
        int code = 0;
        QString text;  // the reply's lines without their codes, joined by "\n"
    };

    // Feed one piece of libcurl's debug output of the given kind
    // (CURLINFO_HEADER_OUT for commands, CURLINFO_HEADER_IN for replies).
    void commandSent(const QByteArray& line);
    void replyReceived(const QByteArray& lines);

    // A 230 or 232 reply has been seen: the connection step is over.
    bool loggedIn() const { return loggedIn_; }
    // The last complete reply, if any.
    const std::optional<Reply>& lastReply() const { return lastReply_; }
    // The verb of the last command sent (upper case), e.g. "RETR".
    const QByteArray& lastCommand() const { return lastCommand_; }
    // What the SIZE reply said: the size, or -1 for a refusal or a text that
    // is not a number. Empty until a SIZE reply has arrived.
    const std::optional<std::int64_t>& reportedSize() const { return reportedSize_; }

private:
    void replyComplete();

    bool loggedIn_ = false;
    QByteArray lastCommand_;
    QByteArray pending_;  // an incomplete line
    int pendingCode_ = 0;
    QString pendingText_;
    std::optional<Reply> lastReply_;
    std::optional<std::int64_t> reportedSize_;
};

}  // namespace norvex
