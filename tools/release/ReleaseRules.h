#pragma once

#include "platform/crypto/Crypto.h"
#include "version/IniFile.h"
#include "version/ManifestFetch.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace norvex::release {

// The rules a release must pass before it is published: `check` reports
// them, `sign` refuses to sign when one fails, `verify` applies those of
// the signature and of [Release].

// What the rules found: errors fail the release, notices do not.
struct Findings {
    QStringList errors;
    QStringList notices;

    void error(const QString& text) { errors.append(text); }
    void notice(const QString& text) { notices.append(text); }
    // Notices first, then errors, each line with its label.
    void print(FILE* stream) const;
};

// The release as the rules see it: the folder and the manifest's bytes,
// which sign hands over before it writes them.
struct ReleaseState {
    QString folder;  // ends in "/"
    QByteArray manifest;
    IniSnapshot ini;
    QList<ListedArchive> listed;
    // Each archive's digest, by listed path, computed once: archives are big.
    QHash<QString, crypto::FileDigest> digests;

    ReleaseState(QString folder, QByteArray manifest);
    // Where a listed archive lies in the folder; nothing when its name
    // leaves the folder or is absolute.
    std::optional<QString> fileOf(const QString& listedPath) const;
    const crypto::FileDigest& digestOf(const QString& listedPath, const QString& file);
};

struct RuleInputs {
    QStringList fromVersions;
    QDateTime now;
    // sign's own key's 32-byte seed, whose every form is searched for too;
    // empty for check.
    QByteArray signingSeed = {};
    // The installation the deltas' patches are applied to (--base); empty:
    // they are not applied, and a notice says so.
    QString baseTree = {};
};

// Every rule but the signature's, in the order a person fixes them.
Findings runRules(ReleaseState& state, const RuleInputs& inputs);

// Each delta archive FilesDelta names against its full archive, and with
// baseTree, each of its patches against its base (DeltaArchives.h).
void deltaRules(ReleaseState& state, const QString& baseTree, Findings& findings);

// The signature file against the manifest's bytes and the keys; without
// keys, a notice that it was not looked at.
void signatureRule(const ReleaseState& state, const std::optional<QList<QByteArray>>& publicKeys,
                   Findings& findings);

// [Release]: present, each field in its form, not expired (a notice within
// seven days of expiring).
void releaseSectionRule(const IniSnapshot& ini, const QDateTime& now, Findings& findings);

// Why the signature file does not vouch for the manifest's bytes under any
// of the keys; empty when it does. Says so when other line ends would make
// it match.
QString signatureProblem(const QByteArray& manifest, const QString& signatureFile,
                         const QList<QByteArray>& keys);

// The published version, as the updater records it.
QString recordedVersion(const IniSnapshot& ini);

}  // namespace norvex::release
