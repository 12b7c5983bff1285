#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <optional>

namespace norvex::release {

// Exit codes of norvex-release (documented in docs/PUBLISHING.md).
inline constexpr int kExitOk = 0;       // done; or verify/check found nothing wrong
inline constexpr int kExitFailed = 1;   // a check failed, or the work could not be done
inline constexpr int kExitUsage = 2;    // unknown subcommand or option, missing argument

// One subcommand each. They print what they did to out and what went wrong
// to err, and return the exit code.
struct Streams {
    FILE* out = stdout;
    FILE* err = stderr;
};

// keygen: the private key, and where to put the public key as well (empty:
// only printed).
int keygen(const QString& keyFile, Streams io, const QString& publicKeyFile = {});

struct SignOptions {
    QString keyFile;
    std::optional<std::uint64_t> serial;  // nothing: the manifest's serial + 1, else 1
    int expiresInDays = 30;
    QString tag;                          // empty: the one [Release] has
    QStringList fromVersions;             // installed versions to check the release against
    QString baseTree;                     // the deltas' patches are applied to it; empty: not applied
    QDateTime now;                        // invalid: the clock's
};

inline constexpr int kMaxExpiresInDays = 3650;

int sign(const QString& releaseDir, const SignOptions& options, Streams io);
// With the defaults for everything but the key.
int sign(const QString& releaseDir, const QString& keyFile, Streams io);

int verify(const QString& releaseDir, const QString& publicKey, Streams io);

struct CheckOptions {
    // Not empty: the release is fetched from this address (http or https,
    // the release's folder on the server) rather than read from a folder.
    QString url;
    QStringList fromVersions;
    QString publicKey;  // empty: the signature is not checked
    QString baseTree;   // the deltas' patches are applied to it; empty: not applied
    QDateTime now;      // invalid: the clock's
};

// releaseDir is passed over when options.url is given.
int check(const QString& releaseDir, const CheckOptions& options, Streams io);

// repack: stores every entry name of archive that the updater would read as
// code page 437 as UTF-8 with bit 11, and leaves every entry's data as it
// is. Those names are read as UTF-8 when all of them are UTF-8, else in
// nameEncoding (an encoding QStringDecoder knows; an unknown one is a usage
// error). The archive is replaced only once its new form is complete and
// passes the updater's checks; one those checks refuse is left alone.
inline const QString kDefaultNameEncoding = QStringLiteral("GB18030");
int repack(const QString& archive, const QString& nameEncoding, Streams io);

// delta: the delta archive of a full archive against the installation the
// release before it left (tree), written beside the archive as
// deltaNameFor names it unless out says otherwise (DeltaArchives.h). Each
// file with a base in tree is patched by every method, and the smallest of
// the patches and the entry as it stands is taken. The delta is written
// under a passing name and takes its own only once it has been read back
// and every patch, applied to its base, gave the full archive's entry.
struct DeltaOptions {
    QString tree;
    QString out;  // empty: beside the archive
    int level = 19;
};
inline constexpr int kMinDeltaLevel = 1;
inline constexpr int kMaxDeltaLevel = 22;
int delta(const QString& archive, const DeltaOptions& options, Streams io);

// How a person reads a version: the runs of digits as numbers, in order
// ("Patch2.1.10.zip" is 2, 1, 10), missing trailing parts as 0. -1, 0 or 1.
int compareAsPersonReads(const QString& a, const QString& b);

}  // namespace norvex::release
