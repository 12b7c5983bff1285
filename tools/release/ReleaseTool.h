#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>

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

int keygen(const QString& keyFile, Streams io);
int sign(const QString& releaseDir, const QString& keyFile, Streams io);
int verify(const QString& releaseDir, const QString& publicKey, Streams io);
int check(const QString& releaseDir, const QStringList& fromVersions, Streams io);

// How a person reads a version: the runs of digits as numbers, in order
// ("Patch2.1.10.zip" is 2, 1, 10), missing trailing parts as 0. -1, 0 or 1.
int compareAsPersonReads(const QString& a, const QString& b);

}  // namespace norvex::release
