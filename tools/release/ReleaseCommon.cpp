#include "ReleaseCommon.h"

#include "ReleaseTexts.h"
#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/PathRules.h"
#include "version/ReleaseChecks.h"
#include "version/VersionFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace norvex::release {
namespace {

// A key file is a line or two; anything longer is not one.
constexpr qint64 kPublicKeyFileLimit = 64 * 1024;

}  // namespace

void say(FILE* stream, const QString& text) {
    std::fprintf(stream, "%s\n", qUtf8Printable(text));
}

QString releaseFolder(const QString& releaseDir) {
    QString folder = QDir::cleanPath(releaseDir);
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

QString manifestPath(const QString& releaseDir) {
    return releaseFolder(releaseDir) + verfile::kFileName;
}

QString signaturePath(const QString& releaseDir) {
    return manifestPath(releaseDir) + verfile::kSignatureSuffix;
}

QByteArray readFile(const QString& path, qint64 limit) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(format(kReleaseCannotRead, {shownPath(path), file.errorString()}));
    }
    return limit < 0 ? file.readAll() : file.read(limit);
}

bool holdsPrivateKey(QByteArrayView text) {
    static const QRegularExpression kBegin(QStringLiteral("-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----"));
    return kBegin.match(QString::fromLatin1(text)).hasMatch();
}

QList<QByteArray> publicKeysFrom(const QString& argument) {
    QByteArray text = argument.toUtf8();
    const bool isFile = QFileInfo(argument).isFile();
    if (isFile) {
        text = readFile(argument, kPublicKeyFileLimit);
    }
    if (holdsPrivateKey(text)) {
        throw Error(isFile ? format(kReleasePrivateKeyGiven, {shownPath(argument)}) : kReleasePrivateKeyText);
    }
    const QString list = QString::fromLatin1(text).trimmed();
    if (list.isEmpty()) {
        throw Error(isFile ? format(kReleaseNoPublicKey, {shownPath(argument)}) : kReleaseNotPublicKey);
    }
    try {
        return parseReleaseKeys(list);
    } catch (const Error&) {
        // Its own words would quote the text; tell only what is wrong with it.
        for (const QString& item : list.split(u',', Qt::SkipEmptyParts)) {
            const auto decoded = QByteArray::fromBase64Encoding(
                item.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded || decoded.decoded.size() != crypto::kEd25519PublicKeySize) {
                throw Error(kReleaseNotPublicKey);
            }
        }
        throw Error(kReleaseUnfitPublicKey);
    }
}

}  // namespace norvex::release
