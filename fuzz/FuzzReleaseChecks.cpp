// FilesHash values, signature files and the manifest's checks, on any bytes.
//
// Input: <FilesHash value> NUL <signature file> NUL <manifest>.
#include "FuzzSupport.h"
#include "platform/crypto/Crypto.h"
#include "version/IniFile.h"
#include "version/ReleaseChecks.h"

#include <QFile>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Only the first two NUL bytes separate; the manifest is the rest and may hold NUL bytes
    // itself.
    const QList<QByteArray> parts = norvex::fuzz::split(data, size, 2);

    const QString value = QString::fromUtf8(parts[0]);
    if (const auto check = norvex::parseArchiveCheck(value)) {
        // Parsing may refuse a value, but what it accepts must be spelled exactly as the formatter
        // would write it, with a hash of 32 bytes.
        if (norvex::formatArchiveCheck(*check) != value || check->sha256.size() != 32) {
            norvex::fuzz::violated("a FilesHash value that parses formats back to itself");
        }
    }
    if (const auto signature = norvex::parseSignatureFile(parts[1])) {
        if (signature->size() != 64) {
            norvex::fuzz::violated("a signature is 64 bytes");
        }
    }
    // No key of ours signed anything the fuzzer makes.
    static const QByteArray key = QByteArray(32, '\x11');
    // Every other verdict is acceptable, whether the signature part is malformed or merely does
    // not match.
    if (norvex::verifyManifest(parts[2], parts[1], {key}) == norvex::SignatureVerdict::Valid) {
        norvex::fuzz::violated("only a real signature verifies");
    }

    const QString path = norvex::fuzz::scratch().filePath(QStringLiteral("manifest.ini"));
    QFile file(path);
    // If the scratch file cannot be opened, this part is skipped and the input still counts as
    // passed.
    if (file.open(QIODevice::WriteOnly)) {
        file.write(parts[2]);
        // Closed first, so that the buffered bytes are on disk when IniFile reads the same path.
        file.close();
        const norvex::ReleaseChecks checks = norvex::readReleaseChecks(norvex::IniFile(path));
        for (const auto& check : checks.byPath) {
            if (check.sha256.size() != 32) {
                norvex::fuzz::violated("every check holds 32 bytes of SHA-256");
            }
        }
    }
    return 0;
}
