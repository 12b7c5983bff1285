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

// Splits an ftp address of the form ftp://[user[:password]@]host[:port]/[dir/…/]file
// into user, password, host, port text and directory, exactly as written (no
// percent-decoding, letter case kept). "ftp://" is removed only when it
// occurs, in any letter case; a user without a password is asked for one
// through ui.inputBox (a cancelled box gives an empty password). The port
// text is "21" when the address holds no ":", and may come out empty or
// non-numeric; the caller judges it.
void GetFTPParams(const QString& aURL, QString& sName, QString& sPass, QString& sHost,
                  QString& sPort, QString& sDir, UserInterface& ui);

// The text after the last "/" of aURL; all of it when it holds no "/".
QString GetURLFileName(const QString& aURL);

}  // namespace norvex
