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
#include "platform/files/OutputFile.h"
#include "platform/files/PathRules.h"
#include "platform/files/SystemCalls.h"
#include "platform/files/SystemErrorText.h"

#include <QFileInfo>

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
    PendingFile(const QString& path, const QByteArray& bytes, unsigned mode) {
        // Private from its first moment: the umask would leave a key open to
        // others until its bits are set.
        std::error_code err = out_.open(path, files::OutputFile::Mode::CreateNew, 0600);
        if (err) {
            throw Error(format(kReleaseCannotWriteBecause, {shownPath(path), systemText(err)}));
        }
        err = out_.setPermissions(mode);  // whatever the umask says
        err = err ? err : out_.write(bytes.constData(), static_cast<size_t>(bytes.size()));
        err = err ? err : out_.sync();
        err = err ? err : out_.close();
        if (err) {
            throw Error(format(kReleaseCannotWriteBecause, {shownPath(path), systemText(err)}));
        }
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Gives the file its name, unless something already has it.
    void publish() {
        if (const std::error_code err = out_.commit()) {
            throw Error(sys::is(err, std::errc::file_exists)
                            ? format(kReleaseKeyExists, {shownPath(out_.target())})
                            : format(kReleaseCannotWriteBecause, {shownPath(out_.target()), systemText(err)}));
        }
    }

private:
    files::OutputFile out_;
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
