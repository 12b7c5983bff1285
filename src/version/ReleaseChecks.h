#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace norvex {

class IniFile;
class IniSnapshot;

// A published archive's size and SHA-256, from the manifest's "FilesHash"
// section: "<size in decimal> <64 lowercase hex digits>".
struct ArchiveCheck {
    quint64 size = 0;
    QByteArray sha256;  // 32 raw bytes

    bool operator==(const ArchiveCheck&) const = default;
};

// Nothing when the value is not exactly that form.
std::optional<ArchiveCheck> parseArchiveCheck(const QString& value);
QString formatArchiveCheck(const ArchiveCheck& check);

// A delta archive published beside a listed one, from the manifest's
// "FilesDelta" section: "<path> <size> <64 lowercase hex digits>", the path
// as "FilesList" writes one ("\" between folders; it may hold blanks).
struct DeltaArchive {
    QString path;
    ArchiveCheck check;

    bool operator==(const DeltaArchive&) const = default;
};

// Nothing when the value is not exactly that form.
std::optional<DeltaArchive> parseDeltaArchive(const QString& value);
QString formatDeltaArchive(const DeltaArchive& delta);

// What "FilesHash" says of each archive "FilesList" names, by the listed path
// (as the selection takes it: the value, cut to 100 code units). An entry
// whose value is malformed is in `malformed`, not in `byPath`. The same for
// "FilesDelta": a listed archive's delta, when it has one.
struct ReleaseChecks {
    QHash<QString, ArchiveCheck> byPath;
    QHash<QString, QString> malformed;  // listed path -> the value as it stands
    bool hasSection = false;            // the manifest has "FilesHash" at all
    QHash<QString, DeltaArchive> deltas;        // listed path -> its delta
    QHash<QString, QString> malformedDeltas;    // listed path -> the value as it stands
};
ReleaseChecks readReleaseChecks(const IniSnapshot& manifest);
ReleaseChecks readReleaseChecks(const IniFile& manifest);  // the file read once

// The signature file beside the manifest: one line, the base64 of the
// 64-byte Ed25519 signature over the manifest's exact bytes.
enum class SignatureVerdict { Valid, Missing, Malformed, NoTrustedKey };

// Nothing unless the text is one line (a final line end allowed) of base64
// for exactly 64 bytes.
std::optional<QByteArray> parseSignatureFile(QByteArrayView text);
QByteArray formatSignatureFile(const QByteArray& signature);

// Checks the manifest's bytes against the signature file's text (nothing:
// there was none) and each trusted public key.
SignatureVerdict verifyManifest(QByteArrayView manifest, const std::optional<QByteArray>& signatureFile,
                                const QList<QByteArray>& trustedKeys);

// Public keys as NORVEX_RELEASE_KEYS lists them: comma-separated base64 of
// 32 raw bytes each, blanks around the commas allowed. Throws norvex::Error
// naming the first entry that is not such a key.
QList<QByteArray> parseReleaseKeys(const QString& list);

}  // namespace norvex
