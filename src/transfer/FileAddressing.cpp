#include "transfer/FileAddressing.h"

#include "platform/files/Files.h"

#include <QDir>
#include <QStringList>

namespace norvex {

std::uint8_t GetProt(const QString& aURL) {
    // Only ASCII letters fold, so no other character can pass for one of them.
    const auto beginsWith = [&](QStringView word) {
        if (aURL.size() < word.size()) {
            return false;
        }
        for (qsizetype i = 0; i < word.size(); ++i) {
            char16_t c = aURL[i].unicode();
            if (c >= u'A' && c <= u'Z') {
                c = static_cast<char16_t>(c + (u'a' - u'A'));
            }
            if (c != word[i].unicode()) {
                return false;
            }
        }
        return true;
    };
    if (beginsWith(u"http")) {
        return kProtHttp;
    }
    if (beginsWith(u"ftp")) {
        return kProtFtp;
    }
    return kProtUnknown;
}

QString serverAddressOf(const QString& MyURL, const QString& aName) {
    QString name = aName;
    name.replace(u'\\', u'/');
    return MyURL + name;
}

QString localPathOf(const QString& strSysPath, const QString& aName) {
    // Resolved as text, so that "Lnk\\..\\x.zip" names x.zip in the folder
    // itself rather than whatever lies above where Lnk leads.
    if (const std::optional<QString> path = files::pathInside(strSysPath, aName)) {
        return *path;
    }
    QString name = aName;
    name.replace(u'\\', QDir::separator());
    return strSysPath + name;
}

QString partPathOf(const QString& localPath) {
    return localPath + QStringLiteral(".part");
}

bool staysInsideInstallation(const QString& aName) {
    const std::optional<QStringList> parts = files::partsInside(aName);
    return parts && !files::isReserved(*parts);
}

}  // namespace norvex
