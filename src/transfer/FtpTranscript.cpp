#include "transfer/FtpTranscript.h"

namespace norvex {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool startsWithCode(const QByteArray& line) {
    return line.size() >= 3 && isDigit(line[0]) && isDigit(line[1]) && isDigit(line[2]);
}

}  // namespace

void FtpTranscript::commandSent(const QByteArray& line) {
    const qsizetype blank = line.indexOf(' ');
    lastCommand_ = (blank < 0 ? line : line.left(blank)).trimmed().toUpper();
}

void FtpTranscript::replyReceived(const QByteArray& lines) {
    pending_ += lines;
    qsizetype end;
    while ((end = pending_.indexOf('\n')) >= 0) {
        QByteArray line = pending_.left(end);
        pending_.remove(0, end + 1);
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        // A reply ends with a line of its code and a blank; "ddd-" opens a
        // multi-line reply, and lines without a code continue it.
        const bool coded = startsWithCode(line);
        const bool last = coded && (line.size() == 3 || line[3] == ' ') &&
                          (pendingCode_ == 0 || line.left(3).toInt() == pendingCode_);
        if (coded && pendingCode_ == 0) {
            pendingCode_ = line.left(3).toInt();
        }
        const QByteArray text = coded ? line.mid(4) : line;
        if (!pendingText_.isEmpty()) {
            pendingText_ += u'\n';
        }
        pendingText_ += QString::fromUtf8(text);
        if (last) {
            replyComplete();
        }
    }
}

void FtpTranscript::replyComplete() {
    const Reply reply{pendingCode_, pendingText_};
    pendingCode_ = 0;
    pendingText_.clear();
    if (reply.code == 230 || reply.code == 232) {
        loggedIn_ = true;
    }
    if (lastCommand_ == "SIZE") {
        bool numeric = false;
        const qint64 size = reply.text.trimmed().toLongLong(&numeric);
        reportedSize_ = reply.code == 213 && numeric && size >= 0 ? size : -1;
    }
    // The goodbye after a failure must not hide the refusal that caused it.
    if (lastCommand_ != "QUIT") {
        lastReply_ = reply;
    }
}

}  // namespace norvex
