#pragma once

#include "version/ManifestFetch.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdio>

namespace norvex::release {

// What the subcommands share: printing, reading what they were given, and
// telling keys apart.

void say(FILE* stream, const QString& text);

// The release folder with a trailing "/", and the manifest and signature in it.
QString releaseFolder(const QString& releaseDir);
QString manifestPath(const QString& releaseDir);
QString signaturePath(const QString& releaseDir);

// What sign remembers of the releases it signed in a folder: one line per
// signing, the serial, a tab and the published version, oldest first, in the
// file beside the manifest named like it with ".history" (the upload names
// the manifest and its signature, so it stays with the vendor). It is what
// tells the next release which version the installations were brought to
// when the manifest was written anew.
QString historyPath(const QString& releaseDir);
// The published versions, oldest first; none when there is no history yet.
// Lines in another form are passed over.
QStringList signedVersions(const QString& releaseDir);
// Adds a signing to the history, which keeps the latest kHistoryLines.
void recordSigning(const QString& releaseDir, const QString& serial, const QString& version);
inline constexpr qsizetype kHistoryLines = 1000;

// The updater takes no manifest larger than this.
inline constexpr qint64 kManifestLimit = kMaxManifestBytes;

// At most limit bytes of a file (all of it when limit < 0). Throws
// norvex::Error naming the file when it cannot be read.
QByteArray readFile(const QString& path, qint64 limit = -1);

// Whether the text holds a PEM block of a private key of any kind
// ("-----BEGIN PRIVATE KEY-----", "... RSA PRIVATE KEY-----", ...).
bool holdsPrivateKey(QByteArrayView text);

// A file written under a passing name, removed when the scope ends unless
// it was kept (given its own name, say).
struct RemovedUnlessKept {
    QString path;
    bool kept = false;
    ~RemovedUnlessKept();
};

// The public keys --public-key gives: base64, or a file holding it. Throws
// norvex::Error that never quotes what it was given: it may be a secret
// handed over by mistake.
QList<QByteArray> publicKeysFrom(const QString& argument);

}  // namespace norvex::release
