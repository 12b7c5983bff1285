// keygen: a new private key, and its public key printed and, when asked,
// written to a file. Each file is written whole beside its name and only
// then given that name, never over an existing file, so that a failure
// leaves nothing a later step could take for a key.

#include "ReleaseCommon.h"
#include "ReleaseTexts.h"
#include "ReleaseTool.h"
#include "platform/crypto/Crypto.h"
#include "platform/text/Errors.h"
#include "platform/files/Files.h"
#include "platform/files/PathRules.h"
#include "platform/files/SystemCalls.h"
#include "platform/files/SystemErrorText.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <optional>

#include <cstdio>
#include <cstring>

namespace norvex::release {
namespace {

QString systemText(const std::error_code& err) {
    return systemErrorText(err);
}

// A file written completely under a temporary name in its folder; removed
// unless it was given its name.
class PendingFile {
public:
    PendingFile(const QString& path, const QByteArray& bytes, unsigned mode) : target_(path) {
        const QString stem = QFileInfo(path).absolutePath() + QStringLiteral("/.") + QFileInfo(path).fileName();
        QString pending;
        files::Fd fd;
        std::error_code openError;
        for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
            pending = stem + QStringLiteral(".%1").arg(QRandomGenerator::global()->generate(), 8, 16, QChar(u'0'));
            int opened = -1;
            openError = sys::open(pending, sys::kWrite | sys::kCreate | sys::kExclusive, opened, 0600);
            fd.reset(opened);
            if (!fd && !sys::is(openError, std::errc::file_exists)) {
                break;
            }
        }
        if (!fd) {
            throw Error(format(kReleaseCannotWriteBecause, {shownPath(path), systemText(openError)}));
        }
        std::error_code err = sys::setPermissions(fd.get(), mode);  // whatever the umask says
        const auto size = static_cast<size_t>(bytes.size());
        err = err ? err : files::writeAll(fd.get(), bytes.constData(), size);
        err = err ? err : sys::sync(fd.get());
        err = err ? err : fd.close();
        if (err) {
            files::discardFile(pending);  // no destructor runs for a constructor that throws
            throw Error(format(kReleaseCannotWriteBecause, {shownPath(path), systemText(err)}));
        }
        temporary_ = pending;
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile() {
        if (!temporary_.isEmpty()) {
            files::discardFile(temporary_);
        }
    }

    // Gives the file its name, unless something already has it.
    void publish() {
        if (const std::error_code err = sys::hardLink(temporary_, target_)) {
            throw Error(sys::is(err, std::errc::file_exists)
                            ? format(kReleaseKeyExists, {shownPath(target_)})
                            : format(kReleaseCannotWriteBecause, {shownPath(target_), systemText(err)}));
        }
        files::discardFile(temporary_);
        temporary_.clear();
    }

private:
    QString target_;
    QString temporary_;
};

// Nothing is written unless every file can be: each folder is there, and
// no file has the name already (not even a link to nothing).
void checkTargets(const QStringList& paths) {
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (!QFileInfo(info.absolutePath()).isDir()) {
            throw Error(format(kReleaseFolderMissing, {shownPath(info.absolutePath())}));
        }
        if (info.exists() || info.isSymLink()) {
            throw Error(format(kReleaseKeyExists, {shownPath(path)}));
        }
    }
}

}  // namespace

int keygen(const QString& keyFile, Streams io, const QString& publicKeyFile) {
    try {
        checkTargets(publicKeyFile.isEmpty() ? QStringList{keyFile} : QStringList{keyFile, publicKeyFile});
        const crypto::SigningKey key = crypto::SigningKey::generate();
        const QByteArray publicKey = key.publicKey().toBase64();
        PendingFile privatePart(keyFile, key.toPem(), 0600);
        std::optional<PendingFile> publicPart;
        if (!publicKeyFile.isEmpty()) {
            publicPart.emplace(publicKeyFile, publicKey + '\n', 0644);
        }
        privatePart.publish();
        if (publicPart) {
            try {
                publicPart->publish();
            } catch (const Error&) {
                files::discardFile(keyFile);  // ours: published a moment ago
                throw;
            }
        }
        files::syncFolder(QFileInfo(keyFile).absolutePath());
        if (publicPart) {
            files::syncFolder(QFileInfo(publicKeyFile).absolutePath());
        }
        say(io.err, format(kReleaseKeyWritten, {shownPath(keyFile)}));
        if (publicPart) {
            say(io.err, format(kReleasePublicKeyWritten, {shownPath(publicKeyFile)}));
        }
        say(io.out, QString::fromLatin1(publicKey));
        return kExitOk;
    } catch (const Error& e) {
        say(io.err, e.message());
        return kExitFailed;
    }
}

}  // namespace norvex::release
