/*
 * Takes an ftp address apart from left to right on one shrinking string: the scheme is dropped,
 * the credentials up to the first "@" are cut off, and the rest yields host, port and folder. The
 * order matters, since the ":" inside "user:password@" would otherwise be taken for the one before
 * the port.
 */
#include "transfer/FtpParams.h"

#include "platform/text/UserInterface.h"

namespace norvex {

namespace {

// Lower-cases the ASCII letters only, as the address test asks.
QString asciiLower(const QString& text) {
    QString lower = text;
    for (QChar& c : lower) {
        if (c >= u'A' && c <= u'Z') {
            c = QChar(c.unicode() + (u'a' - u'A'));
        }
    }
    return lower;
}

}  // namespace

FtpAddress GetFTPParams(const QString& aURL, UserInterface& ui) {
    FtpAddress address;
    QString& sName = address.user;
    QString& sPass = address.password;
    QString& sHost = address.host;
    QString& sPort = address.port;
    QString s = aURL;
    if (asciiLower(s).contains(QStringLiteral("ftp://"))) {
        // The first six characters go, wherever "ftp://" was found.
        s.remove(0, 6);
    }

    const qsizetype at = s.indexOf(u'@');
    if (at >= 0) {
        const QString credentials = s.left(at);
        s = s.mid(at + 1);
        // Only the first ":" separates, so "a:b:c" gives user "a" and password "b:c".
        const qsizetype colon = credentials.indexOf(u':');
        if (colon >= 0) {
            sName = credentials.left(colon);
            sPass = credentials.mid(colon + 1);
        } else {
            sName = credentials;
            sPass = ui.inputBox(kPasswordBoxCaption, kPasswordBoxPrompt, QString());
        }
    } else {
        sName = kAnonymousUser;
        sPass = kAnonymousPassword;
    }

    // Positions are 1-based, 0 meaning "none", as the splitting rules count.
    const qsizetype b = s.indexOf(u':') + 1;
    const qsizetype c = s.indexOf(u'/') + 1;
    if (b != 0) {
        sHost = s.left(b - 1);
        // In "host:2121/f.zip" b is 5 and c is 10, so four characters from index 5 give "2121".
        // Without a "/" c is 0 and the port stays empty, not "21".
        sPort = c < b ? QString() : s.mid(b, c - b - 1);
    } else {
        sHost = c != 0 ? s.left(c - 1) : QString();
        sPort = QStringLiteral("21");
    }

    const QString path = c != 0 ? s.mid(c) : s;
    const QString file = GetURLFileName(path);
    // The extra 1 drops the "/" before the file name: "dir/sub/f.zip" gives 13 - 5 - 1 = 7, hence
    // "/dir/sub"; a bare "f.zip" gives -1, hence "/".
    const qsizetype count = path.size() - file.size() - 1;
    address.dir = count < 1 ? QStringLiteral("/") : QStringLiteral("/") + path.left(count);
    address.file = GetURLFileName(aURL);
    return address;
}

QString GetURLFileName(const QString& aURL) {
    const qsizetype slash = aURL.lastIndexOf(u'/');
    return slash < 0 ? aURL : aURL.mid(slash + 1);
}

}  // namespace norvex
