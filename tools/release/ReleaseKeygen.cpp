// keygen: a new private key, and its public key printed and, when asked,
// written to a file. Each file is written whole beside its name and only
// then given that name, never over an existing file, so that a failure
// leaves nothing a later step could take for a key.

#include "ReleaseCommon.h"
#include "ReleaseTexts.h"
#include "ReleaseTool.h"
#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/SystemErrorText.h"

#include <QFile>
#include <QFileInfo>

#include <optional>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvex::release {
namespace {

QString systemText(int err) {
    return systemErrorText(err);
}

// A file written completely under a temporary name in its folder; removed
// unless it was given its name.
class PendingFile {
public:
    PendingFile(const QString& path, const QByteArray& bytes, mode_t mode) : target_(path) {
        QByteArray pattern = QFile::encodeName(QFileInfo(path).absolutePath() + QStringLiteral("/.") +
                                               QFileInfo(path).fileName() + QStringLiteral(".XXXXXX"));
        files::Fd fd(::mkstemp(pattern.data()));
        if (!fd) {
            throw Error(format(kReleaseCannotWriteBecause, {path, systemText(errno)}));
        }
        int err = ::fchmod(fd.get(), mode) == 0 ? 0 : errno;  // whatever the umask says
        const auto size = static_cast<size_t>(bytes.size());
        err = err != 0 ? err : files::writeAll(fd.get(), bytes.constData(), size);
        err = err != 0 ? err : (::fsync(fd.get()) == 0 ? 0 : errno);
        err = err != 0 ? err : fd.close();
        if (err != 0) {
            files::discardFile(QFile::decodeName(pattern));  // no destructor runs for a constructor that throws
            throw Error(format(kReleaseCannotWriteBecause, {path, systemText(err)}));
        }
        temporary_ = pattern;
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile() {
        if (!temporary_.isEmpty()) {
            files::discardFile(QFile::decodeName(temporary_));
        }
    }

    // Gives the file its name, unless something already has it.
    void publish() {
        const QByteArray target = QFile::encodeName(target_);
        if (::link(temporary_.constData(), target.constData()) != 0) {
            const int err = errno;
            throw Error(err == EEXIST ? format(kReleaseKeyExists, {target_})
                                      : format(kReleaseCannotWriteBecause, {target_, systemText(err)}));
        }
        files::discardFile(QFile::decodeName(temporary_));
        temporary_.clear();
    }

private:
    QString target_;
    QByteArray temporary_;
};

// Nothing is written unless every file can be: each folder is there, and
// no file has the name already (not even a link to nothing).
void checkTargets(const QStringList& paths) {
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (!QFileInfo(info.absolutePath()).isDir()) {
            throw Error(format(kReleaseFolderMissing, {info.absolutePath()}));
        }
        if (info.exists() || info.isSymLink()) {
            throw Error(format(kReleaseKeyExists, {path}));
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
        say(io.err, format(kReleaseKeyWritten, {keyFile}));
        if (publicPart) {
            say(io.err, format(kReleasePublicKeyWritten, {publicKeyFile}));
        }
        say(io.out, QString::fromLatin1(publicKey));
        return kExitOk;
    } catch (const Error& e) {
        say(io.err, e.message());
        return kExitFailed;
    }
}

}  // namespace norvex::release
