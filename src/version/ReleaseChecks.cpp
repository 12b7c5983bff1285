#include "version/ReleaseChecks.h"

#include "platform/crypto/Crypto.h"
#include "platform/text/Errors.h"
#include "version/IniFile.h"
#include "version/VersionFiles.h"

#include <QRegularExpression>

namespace norvex {

std::optional<ArchiveCheck> parseArchiveCheck(const QString& value) {
    // Exactly the form the release tool writes: the size without leading
    // zeros, one blank, lowercase hex. Anything else is not this format (a
    // line end after it either: "$" alone would let one pass).
    static const QRegularExpression kForm(
        QRegularExpression::anchoredPattern(QStringLiteral("(0|[1-9][0-9]{0,19}) ([0-9a-f]{64})")));
    const QRegularExpressionMatch match = kForm.match(value);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    // The pattern lets 20 digits through because the largest 64-bit value, 18446744073709551615,
    // has 20. A number such as 99999999999999999999 therefore matches and is only refused by this
    // conversion.
    const quint64 size = match.captured(1).toULongLong(&ok);
    if (!ok) {
        return std::nullopt;  // beyond 64 bits
    }
    return ArchiveCheck{size, QByteArray::fromHex(match.captured(2).toLatin1())};
}

// toHex writes lowercase, as parseArchiveCheck demands, so a check with a 32-byte hash survives
// the round trip.
QString formatArchiveCheck(const ArchiveCheck& check) {
    return QStringLiteral("%1 %2").arg(check.size).arg(QString::fromLatin1(check.sha256.toHex()));
}

std::optional<DeltaArchive> parseDeltaArchive(const QString& value) {
    // The path is what comes before the last two blanks: a listed path may
    // hold blanks itself, a size and a digest never do.
    const qsizetype digestAt = value.lastIndexOf(u' ');
    const qsizetype sizeAt = digestAt > 0 ? value.lastIndexOf(u' ', digestAt - 1) : -1;
    if (sizeAt <= 0) {
        return std::nullopt;
    }
    const QString path = value.left(sizeAt);
    const std::optional<ArchiveCheck> check = parseArchiveCheck(value.mid(sizeAt + 1));
    if (!check || path.trimmed() != path || path.size() > verfile::kMaxListedPathLength) {
        return std::nullopt;
    }
    return DeltaArchive{path, *check};
}

QString formatDeltaArchive(const DeltaArchive& delta) {
    return delta.path + u' ' + formatArchiveCheck(delta.check);
}

ReleaseChecks readReleaseChecks(const IniFile& manifest) {
    return readReleaseChecks(manifest.snapshot());
}

ReleaseChecks readReleaseChecks(const IniSnapshot& manifest) {
    ReleaseChecks checks;
    checks.hasSection = !manifest.readSectionValues(verfile::kFilesHashSection).isEmpty();
    const bool hasDeltas = !manifest.readSectionValues(verfile::kFilesDeltaSection).isEmpty();
    if (!checks.hasSection && !hasDeltas) {
        return checks;
    }
    for (const QString& line : manifest.readSectionValues(verfile::kFilesListSection)) {
        const qsizetype equals = line.indexOf(u'=');
        const QString key = line.left(equals);
        const QString path = line.mid(equals + 1).left(verfile::kMaxListedPathLength);
        if (const QString value = manifest.readString(verfile::kFilesHashSection, key, QString());
            !value.isEmpty()) {
            if (const std::optional<ArchiveCheck> check = parseArchiveCheck(value)) {
                checks.byPath.insert(path, *check);
            } else {
                checks.malformed.insert(path, value);
            }
        }
        if (const QString value = manifest.readString(verfile::kFilesDeltaSection, key, QString());
            !value.isEmpty()) {
            if (const std::optional<DeltaArchive> delta = parseDeltaArchive(value)) {
                checks.deltas.insert(path, *delta);
            } else {
                checks.malformedDeltas.insert(path, value);
            }
        }
    }
    return checks;
}

std::optional<QByteArray> parseSignatureFile(QByteArrayView text) {
    QByteArray line = text.toByteArray();
    // The "\n" has to go before the "\r", or the "\r" of a "\r\n" ending would stay and the file
    // would be refused. At most one of each is removed, so a blank second line still fails below.
    if (line.endsWith('\n')) {
        line.chop(1);
    }
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    if (line.isEmpty() || line.contains('\n') || line.contains('\r')) {
        return std::nullopt;
    }
    // Without this option Qt skips characters that are not base64, and a damaged text could still
    // decode to something.
    const auto decoded =
        QByteArray::fromBase64Encoding(line, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != crypto::kEd25519SignatureSize) {
        return std::nullopt;
    }
    return decoded.decoded;
}

QByteArray formatSignatureFile(const QByteArray& signature) {
    return signature.toBase64() + '\n';
}

SignatureVerdict verifyManifest(QByteArrayView manifest, const std::optional<QByteArray>& signatureFile,
                                const QList<QByteArray>& trustedKeys) {
    // An empty signature file is treated like an absent one, not as malformed.
    if (!signatureFile || signatureFile->isEmpty()) {
        return SignatureVerdict::Missing;
    }
    const std::optional<QByteArray> signature = parseSignatureFile(*signatureFile);
    if (!signature) {
        return SignatureVerdict::Malformed;
    }
    // One matching key is enough, so an old and a new key can be listed side by side. With an
    // empty key list a well-formed signature ends as NoTrustedKey.
    for (const QByteArray& key : trustedKeys) {
        if (crypto::ed25519Verify(key, manifest, *signature)) {
            return SignatureVerdict::Valid;
        }
    }
    return SignatureVerdict::NoTrustedKey;
}

// An empty or blank list returns no keys, and blank items between commas are skipped: "A, ,B"
// gives two keys. A list of separators alone, such as ",", throws.
QList<QByteArray> parseReleaseKeys(const QString& list) {
    QList<QByteArray> keys;
    for (const QString& item : list.split(u',', Qt::SkipEmptyParts)) {
        const QString text = item.trimmed();
        if (text.isEmpty()) {
            continue;
        }
        const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.size() != crypto::kEd25519PublicKeySize) {
            throw Error(QStringLiteral("不是 Ed25519 公钥（32 字节的 base64）：%1").arg(text));
        }
        // The right length does not make a usable key: for a public key of small order, signatures
        // that verify can be made without any private key.
        if (!crypto::isTrustworthyEd25519Key(decoded.decoded)) {
            throw Error(QStringLiteral("不能用作发布密钥的 Ed25519 公钥（不是曲线上的规范编码，或阶太小）：%1")
                            .arg(text));
        }
        keys.append(decoded.decoded);
    }
    // A list that says something but names no key would make a build that
    // trusts unsigned releases while its maker meant the opposite.
    if (keys.isEmpty() && !list.trimmed().isEmpty()) {
        throw Error(QStringLiteral("发布密钥列表“%1”中没有任何公钥").arg(list));
    }
    return keys;
}

}  // namespace norvex
