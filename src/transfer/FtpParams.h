#pragma once

#include <QString>

namespace norvex {

class UserInterface;

// The password sent with the user name "anonymous" when an ftp address names
// no user: an e-mail-style text, as anonymous FTP asks for. Not a secret.
inline const QString kAnonymousUser = QStringLiteral("anonymous");
inline const QString kAnonymousPassword = QStringLiteral("guest@norvex");

// The caption and prompt of the box that asks for a password when an ftp
// address names a user but no password.
inline const QString kPasswordBoxCaption = QStringLiteral("输入框");
inline const QString kPasswordBoxPrompt = QStringLiteral("请输入登陆ftp密码");

// An ftp address split into its parts, once, exactly as written (no
// percent-decoding, letter case kept).
struct FtpAddress {
    QString user;
    QString password;
    QString host;
    // "21" when the address holds no ":"; may be empty or not a number: the
    // transfer judges it.
    QString port;
    QString dir;   // from "/"; "/" alone when the address names no folder
    QString file;  // the text after the address's last "/"
};

// Splits an ftp address of the form ftp://[user[:password]@]host[:port]/[dir/…/]file.
// "ftp://" is removed only when it occurs, in any letter case; a user
// without a password is asked for one through ui.inputBox (a cancelled box
// gives an empty password).
FtpAddress GetFTPParams(const QString& aURL, UserInterface& ui);

// The text after the last "/" of aURL; all of it when it holds no "/".
QString GetURLFileName(const QString& aURL);

}  // namespace norvex
