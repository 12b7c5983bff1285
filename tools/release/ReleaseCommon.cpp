#include "ReleaseCommon.h"

#include "ReleaseTexts.h"
#include "platform/crypto/Crypto.h"
#include "platform/text/Errors.h"
#include "platform/files/Files.h"
#include "platform/files/PathRules.h"
#include "version/ReleaseChecks.h"
#include "version/VersionFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace norvex::release {

RemovedUnlessKept::~RemovedUnlessKept() {
    if (!kept) {
        QFile::remove(path);
    }
}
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

QString historyPath(const QString& releaseDir) {
    return manifestPath(releaseDir) + QStringLiteral(".history");
}

namespace {

// The history's lines as they are; none when there is no history.
QList<QByteArray> historyLines(const QString& releaseDir) {
    const QString path = historyPath(releaseDir);
    if (!QFileInfo(path).isFile()) {
        return {};
    }
    // A line is a serial and a version: a thousand of them fit well within this.
    constexpr qint64 kHistoryLimit = 4 * 1024 * 1024;
    QList<QByteArray> lines = readFile(path, kHistoryLimit).split('\n');
    lines.removeAll(QByteArray());
    return lines;
}

}  // namespace

QStringList signedVersions(const QString& releaseDir) {
    QStringList versions;
    for (const QByteArray& line : historyLines(releaseDir)) {
        const qsizetype tab = line.indexOf('\t');
        if (tab > 0 && tab + 1 < line.size()) {
            versions.append(QString::fromUtf8(line.mid(tab + 1)));
        }
    }
    return versions;
}

void recordSigning(const QString& releaseDir, const QString& serial, const QString& version) {
    QList<QByteArray> lines = historyLines(releaseDir);
    lines.append(serial.toUtf8() + '\t' + version.toUtf8());
    if (lines.size() > kHistoryLines) {
        lines.remove(0, lines.size() - kHistoryLines);
    }
    files::writeReplacing(historyPath(releaseDir), lines.join('\n') + '\n');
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
