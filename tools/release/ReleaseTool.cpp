#include "ReleaseTool.h"

#include "ReleaseTexts.h"
#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/ZipReader.h"
#include "update/RunTexts.h"
#include "version/CompareVerStr.h"
#include "version/IniFile.h"
#include "version/ManifestFetch.h"
#include "version/ReleaseChecks.h"
#include "version/VersionFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <functional>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvex::release {
namespace {

void say(FILE* stream, const QString& text) {
    std::fprintf(stream, "%s\n", qUtf8Printable(text));
}

using Listed = ListedArchive;

QString manifestPath(const QString& releaseDir) {
    return QDir(releaseDir).filePath(verfile::kFileName);
}

// The archives "FilesList" names, in order, each as the updater takes it.
QList<Listed> listedArchives(const IniFile& manifest) {
    return norvex::listedArchives(manifest.readSectionValues(verfile::kFilesListSection));
}

QString archiveFile(const QString& releaseDir, const QString& listedPath) {
    return QDir(releaseDir).filePath(QString(listedPath).replace(u'\\', u'/'));
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(QStringLiteral("无法读取 %1：%2").arg(path, file.errorString()));
    }
    return file.readAll();
}

// The key is given as its base64, or as a file holding it.
QList<QByteArray> publicKeyFrom(const QString& argument) {
    QString text = argument;
    if (QFileInfo(argument).isFile()) {
        text = QString::fromLatin1(readAll(argument)).trimmed();
    }
    return parseReleaseKeys(text);
}

QString verdictText(SignatureVerdict verdict, const QString& signaturePath) {
    switch (verdict) {
    case SignatureVerdict::Valid: return {};
    case SignatureVerdict::Missing: return runtext::format(runtext::kSignatureMissing, {signaturePath});
    case SignatureVerdict::Malformed:
        return runtext::format(runtext::kSignatureMalformed, {signaturePath});
    case SignatureVerdict::NoTrustedKey: return kReleaseWrongKey;
    }
    return {};
}

}  // namespace

int compareAsPersonReads(const QString& a, const QString& b) {
    static const QRegularExpression kDigits(QStringLiteral("[0-9]+"));
    const auto numbers = [](const QString& text) {
        QList<qulonglong> parts;
        for (auto it = kDigits.globalMatch(text); it.hasNext();) {
            parts.append(it.next().captured().toULongLong());
        }
        return parts;
    };
    const QList<qulonglong> x = numbers(a);
    const QList<qulonglong> y = numbers(b);
    for (qsizetype i = 0; i < std::max(x.size(), y.size()); ++i) {
        const qulonglong p = i < x.size() ? x[i] : 0;
        const qulonglong q = i < y.size() ? y[i] : 0;
        if (p != q) {
            return p < q ? -1 : 1;
        }
    }
    return 0;
}

int keygen(const QString& keyFile, Streams io) {
    const crypto::SigningKey key = crypto::SigningKey::generate();
    const QByteArray pem = key.toPem();
    // O_EXCL: an existing key is never overwritten, not even by a race.
    const int fd = ::open(QFile::encodeName(keyFile).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int err = errno;
        say(io.err, err == EEXIST ? runtext::format(kReleaseKeyExists, {keyFile})
                                  : QStringLiteral("%1：%2").arg(keyFile, QString::fromLocal8Bit(
                                                                              std::strerror(err))));
        return kExitFailed;
    }
    ::fchmod(fd, 0600);  // whatever the umask says
    const bool written = ::write(fd, pem.constData(), static_cast<size_t>(pem.size())) == pem.size();
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!written || !synced) {
        ::unlink(QFile::encodeName(keyFile).constData());
        say(io.err, runtext::format(kReleaseCannotWrite, {keyFile}));
        return kExitFailed;
    }
    say(io.err, runtext::format(kReleaseKeyWritten, {keyFile}));
    say(io.out, QString::fromLatin1(key.publicKey().toBase64()));
    return kExitOk;
}

int sign(const QString& releaseDir, const QString& keyFile, Streams io) {
    try {
        const crypto::SigningKey key = crypto::SigningKey::fromPem(readAll(keyFile));
        IniFile manifest(manifestPath(releaseDir));
        if (!QFileInfo(manifest.path()).isFile()) {
            say(io.err, runtext::format(kReleaseNoManifest, {manifest.path()}));
            return kExitFailed;
        }
        for (const Listed& archive : listedArchives(manifest)) {
            const QString file = archiveFile(releaseDir, archive.path);
            if (!QFileInfo(file).isFile()) {
                say(io.err, runtext::format(kReleaseArchiveMissing, {archive.path, file}));
                return kExitFailed;
            }
            const crypto::FileDigest digest = crypto::sha256OfFile(file);
            const QString value = formatArchiveCheck({digest.size, digest.sha256});
            manifest.writeString(verfile::kFilesHashSection, archive.key, value);
            say(io.out, QStringLiteral("%1=%2  (%3)").arg(archive.key, value, archive.path));
        }
        const QByteArray signature = key.sign(readAll(manifest.path()));
        QSaveFile out(manifest.path() + verfile::kSignatureSuffix);
        if (!out.open(QIODevice::WriteOnly) || out.write(formatSignatureFile(signature)) < 0 ||
            !out.commit()) {
            say(io.err, runtext::format(kReleaseCannotWrite, {out.fileName()}));
            return kExitFailed;
        }
        say(io.out, runtext::format(kReleaseSigned,
                                    {manifest.path(), QString::fromLatin1(key.publicKey().toBase64())}));
        return kExitOk;
    } catch (const Error& e) {
        say(io.err, e.message());
        return kExitFailed;
    }
}

int verify(const QString& releaseDir, const QString& publicKey, Streams io) {
    try {
        const QList<QByteArray> keys = publicKeyFrom(publicKey);
        const QString manifestFile = manifestPath(releaseDir);
        const QString signatureFile = manifestFile + verfile::kSignatureSuffix;
        std::optional<QByteArray> signature;
        if (QFileInfo(signatureFile).isFile()) {
            signature = readAll(signatureFile);
        }
        const SignatureVerdict verdict = verifyManifest(readAll(manifestFile), signature, keys);
        if (verdict != SignatureVerdict::Valid) {
            say(io.err, verdictText(verdict, signatureFile));
            return kExitFailed;
        }
        const IniFile manifest(manifestFile);
        const ReleaseChecks checks = readReleaseChecks(manifest);
        for (const Listed& archive : listedArchives(manifest)) {
            const auto expected = checks.byPath.constFind(archive.path);
            if (expected == checks.byPath.cend()) {
                say(io.err, runtext::format(runtext::kArchiveWithoutCheck, {archive.path}));
                return kExitFailed;
            }
            const QString file = archiveFile(releaseDir, archive.path);
            if (!QFileInfo(file).isFile()) {
                say(io.err, runtext::format(kReleaseArchiveMissing, {archive.path, file}));
                return kExitFailed;
            }
            const crypto::FileDigest digest = crypto::sha256OfFile(file);
            if (digest.size != expected->size || digest.sha256 != expected->sha256) {
                say(io.err, runtext::format(kReleaseArchiveDiffers, {archive.path}));
                return kExitFailed;
            }
        }
        say(io.out, kReleaseVerified);
        return kExitOk;
    } catch (const Error& e) {
        say(io.err, e.message());
        return kExitFailed;
    }
}

namespace {

// Each listed archive: inside the installation, outside the work folder,
// present, and a ZIP archive whose every entry the updater would take.
void checkArchives(const QString& releaseDir, const QList<Listed>& listed,
                   const std::function<void(const QString&)>& defect) {
    ZipReader reader;
    for (const Listed& archive : listed) {
        const std::optional<QStringList> parts = files::partsInside(archive.path);
        if (parts && files::isReserved(*parts)) {
            defect(runtext::format(kReleaseArchiveReserved, {archive.path}));
            continue;
        }
        if (!parts) {
            defect(runtext::format(kReleaseArchiveOutside, {archive.path}));
            continue;
        }
        const QString file = archiveFile(releaseDir, archive.path);
        if (!QFileInfo(file).isFile()) {
            defect(runtext::format(kReleaseArchiveMissing, {archive.path, file}));
            continue;
        }
        try {
            reader.open(file);
            reader.validateEntries();
            reader.close();
        } catch (const Error& e) {
            defect(e.message());
        }
    }
}

// Every pair of versions the updater compares (the published one, each
// listed file name, each --from) whose order it reads otherwise than a
// person does. Returns how many it warned of.
int warnAboutOrder(const QString& published, const QList<Listed>& listed,
                   const QStringList& fromVersions, Streams io) {
    QList<QPair<QString, QString>> versions;  // the version, and what it came from
    if (!published.isEmpty()) {
        versions.append({published, QStringLiteral("Ver=") + published});
    }
    for (const Listed& archive : listed) {
        versions.append({listedFileNamePart(archive.path), archive.key + u'=' + archive.path});
    }
    for (const QString& from : fromVersions) {
        versions.append({from, QStringLiteral("--from ") + from});
    }
    const auto order = [](int r) {
        return r < 0 ? QStringLiteral("<") : r > 0 ? QStringLiteral(">") : QStringLiteral("=");
    };
    int warnings = 0;
    for (qsizetype i = 0; i < versions.size(); ++i) {
        for (qsizetype j = i + 1; j < versions.size(); ++j) {
            const int updater = CompareVerStr(versions[i].first, versions[j].first);
            const int person = compareAsPersonReads(versions[i].first, versions[j].first);
            if (updater != person) {
                say(io.err, runtext::format(kReleaseOrderWarning, {versions[i].second, versions[j].second,
                                                                   order(updater), order(person)}));
                ++warnings;
            }
        }
    }
    return warnings;
}

// What an installation at each --from version would download and record,
// by the updater's own selection rule.
void forecast(const QString& published, const QList<Listed>& listed, const QStringList& fromVersions,
              Streams io) {
    const QString recorded = published.isEmpty() ? verfile::kDefaultNetVer : published;
    for (const QString& from : fromVersions) {
        say(io.out, runtext::format(kReleaseFrom, {from}));
        const QStringList selected = selectArchives(from, recorded, listed);
        say(io.out, runtext::format(kReleaseWouldDownload,
                                    {selected.isEmpty() ? kReleaseNothing : selected.join(QStringLiteral(", "))}));
        say(io.out, runtext::format(kReleaseWouldRecord, {recorded}));
    }
}

}  // namespace

int check(const QString& releaseDir, const QStringList& fromVersions, Streams io) {
    const IniFile manifest(manifestPath(releaseDir));
    if (!QFileInfo(manifest.path()).isFile()) {
        say(io.err, runtext::format(kReleaseNoManifest, {manifest.path()}));
        return kExitFailed;
    }
    int defects = 0;
    const auto defect = [&](const QString& text) {
        say(io.err, kReleaseDefect + text);
        ++defects;
    };
    const QString published = manifest.readString(verfile::kVerInfoSection, verfile::kVerKey, {});
    if (published.isEmpty()) {
        defect(kReleaseNoVersion);
    }
    const QList<Listed> listed = listedArchives(manifest);
    checkArchives(releaseDir, listed, defect);
    const int warnings = warnAboutOrder(published, listed, fromVersions, io);
    forecast(published, listed, fromVersions, io);
    say(io.out, runtext::format(kReleaseCheckSummary,
                                {QString::number(listed.size()), QString::number(defects),
                                 QString::number(warnings)}));
    return defects == 0 ? kExitOk : kExitFailed;
}

}  // namespace norvex::release
