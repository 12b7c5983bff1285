// The rule of check and sign for entry names the updater would read as code
// page 437, and repack, which stores them as UTF-8.

#include "ReleaseNames.h"

#include "ReleaseCommon.h"
#include "ReleaseTexts.h"
#include "ReleaseTool.h"
#include "platform/text/CodePage.h"
#include "platform/text/Errors.h"
#include "platform/files/Files.h"
#include "platform/files/PathRules.h"
#include "platform/files/SystemCalls.h"
#include "platform/zip/ZipFailures.h"
#include "platform/zip/ZipHandles.h"
#include "platform/zip/ZipOpening.h"
#include "platform/zip/ZipReader.h"

#include <zip.h>

#include <QByteArrayView>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTemporaryFile>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace norvex::release {
namespace {

// An entry whose name the updater reads as code page 437 although it holds
// bytes above 0x7F: whatever its writer meant, the customer gets other
// characters.
struct CodePageName {
    zip_uint64_t index = 0;
    QByteArray stored;  // the name's bytes in the archive
    QString read;       // the updater's reading: the name of the file it writes
};

// Such entries of an archive, in directory order. libzip gives the stored
// bytes (raw) and the updater's reading (strict), and the two differ exactly
// when the reading went through code page 437: with bit 11 the stored bytes
// are the name, and a matching Unicode path field takes the stored name's
// place in both readings; a name of ASCII alone reads the same either way.
std::vector<CodePageName> codePageNames(zip_t* archive) {
    std::vector<CodePageName> found;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* stored = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
        if (stored == nullptr) {
            refuse(describeZipError(zip_get_error(archive)));
        }
        const QByteArray storedBytes(stored);
        const char* read = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
        if (read == nullptr) {
            refuse(describeZipError(zip_get_error(archive)));
        }
        if (storedBytes != QByteArrayView(read)) {
            found.push_back({index, storedBytes, QString::fromUtf8(read)});
        }
    }
    return found;
}

std::vector<CodePageName> codePageNamesOf(const QString& file) {
    const ZipArchiveHandle archive = reopenZip(file);
    try {
        return codePageNames(archive.get());
    } catch (const Error& e) {
        throw openFailure(file, e.message());
    }
}

// The whole of bytes in the decoder's encoding; nothing when the encoding is
// unknown here or a byte does not belong to it. Stateless, so that a
// character cut off at the end counts as an error rather than waiting for
// more input.
std::optional<QString> decodedBy(QStringDecoder&& decoder, QByteArrayView bytes) {
    if (!decoder.isValid()) {
        return std::nullopt;
    }
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

std::optional<QString> asUtf8(QByteArrayView bytes) {
    return decodedBy(QStringDecoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless), bytes);
}

std::optional<QString> asEncoding(const QString& encoding, QByteArrayView bytes) {
    return codepage::decode(bytes, encoding);
}

// Bytes no encoding we know reads: printable ASCII as it is, every other
// byte as \xHH.
QString escapedBytes(QByteArrayView bytes) {
    QString text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            text += QChar(byte);
        } else {
            text += QStringLiteral("\\x") + QString::number(byte, 16).toUpper().rightJustified(2, u'0');
        }
    }
    return text;
}

// A stored name as its writer most likely meant it, and how it was read:
// UTF-8 when it is UTF-8 (other encodings rarely make whole names of UTF-8
// by chance), else the encoding of the zip tools of a Chinese Windows, else
// its bytes.
std::pair<QString, QString> likelyMeant(const QByteArray& stored) {
    if (const std::optional<QString> name = asUtf8(stored)) {
        return {*name, format(kReleaseNameReadAs, {QStringLiteral("UTF-8")})};
    }
    if (const std::optional<QString> name = asEncoding(kDefaultNameEncoding, stored)) {
        return {*name, format(kReleaseNameReadAs, {kDefaultNameEncoding})};
    }
    return {escapedBytes(stored), kReleaseNameBytes};
}

// A new name repack gives an entry.
struct Rename {
    zip_uint64_t index = 0;
    QString before;  // the updater's reading now
    QString after;
    bool sameBytes = false;  // its UTF-8 is the stored name's bytes
};

bool allUtf8(const std::vector<CodePageName>& names) {
    return std::all_of(names.begin(), names.end(),
                       [](const CodePageName& name) { return asUtf8(name.stored).has_value(); });
}

// The new names, all read one way (one archive comes from one tool): as
// UTF-8 when every stored name is UTF-8, else in encoding. Throws naming the
// first name that encoding cannot read.
std::vector<Rename> renamesFor(const QString& archive, const std::vector<CodePageName>& names,
                               const QString& encoding) {
    const bool utf8 = allUtf8(names);
    std::vector<Rename> renames;
    for (const CodePageName& name : names) {
        const std::optional<QString> after = utf8 ? asUtf8(name.stored) : asEncoding(encoding, name.stored);
        if (!after) {
            throw Error(
                format(kReleaseNameUndecodable, {shownPath(archive), escapedBytes(name.stored), encoding}));
        }
        renames.push_back({name.index, name.read, *after, after->toUtf8() == name.stored});
    }
    return renames;
}

// Gives the entries of the archive at path their new names (with detour, a
// passing name of their own to those whose new name has the stored bytes)
// and writes it back. libzip works on the archive in memory, writes every
// name it was given as UTF-8 with bit 11 and copies every entry's data as it
// is: only names change. It never renames a file of its own over path
// (which Windows refuses while libzip still reads path); path is written
// here, and it is the copy, not the archive.
void renameEntries(const QString& path, const std::vector<Rename>& renames, bool detour) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(format(kReleaseCannotRead, {shownPath(path), file.errorString()}));
    }
    const QByteArray bytes = file.readAll();
    file.close();
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0, &error);
    if (source == nullptr) {
        refuse(describeZipError(&error));
    }
    // Kept past zip_close, which writes the new archive into it.
    zip_source_keep(source);
    const std::unique_ptr<zip_source_t, decltype(&zip_source_free)> kept(source, &zip_source_free);
    ZipArchiveHandle archive(zip_open_from_source(source, 0, &error));
    if (!archive) {
        zip_source_free(source);  // the reference zip_open_from_source did not take
        refuse(describeZipError(&error));
    }
    for (const Rename& rename : renames) {
        if (detour && !rename.sameBytes) {
            continue;
        }
        // A line feed and the index make a passing name that no entry has;
        // were there one, libzip would refuse the rename, not merge them.
        const QByteArray name =
            (detour ? rename.after + u'\n' + QString::number(rename.index) : rename.after).toUtf8();
        if (zip_file_rename(archive.get(), rename.index, name.constData(), ZIP_FL_ENC_UTF_8) != 0) {
            refuse(format(kReleaseRenameFailed, {rename.after, describeZipError(zip_get_error(archive.get()))}));
        }
    }
    if (zip_close(archive.get()) != 0) {
        refuse(describeZipError(zip_get_error(archive.get())));  // the handle still discards it
    }
    (void)archive.release();  // zip_close freed it

    zip_stat_t written;
    zip_stat_init(&written);
    if (zip_source_stat(source, &written) != 0 || (written.valid & ZIP_STAT_SIZE) == 0 ||
        zip_source_open(source) != 0) {
        refuse(describeZipError(zip_source_error(source)));
    }
    QByteArray result(static_cast<qsizetype>(written.size), '\0');
    zip_uint64_t done = 0;
    while (done < written.size) {
        const zip_int64_t read = zip_source_read(source, result.data() + done, written.size - done);
        if (read <= 0) {
            break;
        }
        done += static_cast<zip_uint64_t>(read);
    }
    zip_source_close(source);
    if (done != written.size) {
        refuse(describeZipError(zip_source_error(source)));
    }
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(result) != result.size() ||
        !file.flush()) {
        throw Error(format(kReleaseCannotWriteBecause, {shownPath(path), file.errorString()}));
    }
}

// What a rewrite must keep of every entry: its data as the central directory
// describes it, and its time.
void checkSameData(const QString& before, const QString& after) {
    const ZipArchiveHandle original = reopenZip(before);
    const ZipArchiveHandle rewritten = reopenZip(after);
    const zip_int64_t count = zip_get_num_entries(original.get(), 0);
    bool same = count == zip_get_num_entries(rewritten.get(), 0);
    for (zip_int64_t i = 0; same && i < count; ++i) {
        zip_stat_t a;
        zip_stat_t b;
        const auto index = static_cast<zip_uint64_t>(i);
        same = zip_stat_index(original.get(), index, ZIP_FL_ENC_RAW, &a) == 0 &&
               zip_stat_index(rewritten.get(), index, ZIP_FL_ENC_RAW, &b) == 0 && a.crc == b.crc &&
               a.size == b.size && a.comp_size == b.comp_size && a.comp_method == b.comp_method &&
               a.mtime == b.mtime;
    }
    if (!same) {
        refuse(kReleaseRepackNotAsMeant);
    }
}

// Writes a copy of the archive beside it, renames its entries there, checks
// the result as check would and then replaces the archive with it. A
// failure on the way leaves the archive as it was and removes the copy.
void rewrite(const QString& archive, const std::vector<Rename>& renames) {
    // The copy, made under a name of its own beside the archive. The
    // QTemporaryFile goes once it is written: on Windows it may keep its
    // file open, and nothing is renamed over or from a file still open.
    const QString path = [&] {
        QTemporaryFile copy(archive + QStringLiteral(".repack-XXXXXX"));
        QFile source(archive);
        if (!copy.open()) {
            throw Error(format(kReleaseCannotWriteBecause, {shownPath(copy.fileTemplate()), copy.errorString()}));
        }
        if (!source.open(QIODevice::ReadOnly)) {
            throw Error(format(kReleaseCannotRead, {shownPath(archive), source.errorString()}));
        }
        constexpr qint64 kChunk = 1024 * 1024;
        while (!source.atEnd()) {
            const QByteArray chunk = source.read(kChunk);
            if (chunk.isEmpty() && source.error() != QFileDevice::NoError) {
                throw Error(format(kReleaseCannotRead, {shownPath(archive), source.errorString()}));
            }
            if (copy.write(chunk) != chunk.size()) {
                throw Error(format(kReleaseCannotWriteBecause, {shownPath(copy.fileName()), copy.errorString()}));
            }
        }
        if (!copy.flush()) {
            throw Error(format(kReleaseCannotWriteBecause, {shownPath(copy.fileName()), copy.errorString()}));
        }
        copy.setAutoRemove(false);  // the guard below removes it from here on
        return copy.fileName();
    }();
    RemovedUnlessKept copy{path};

    // libzip takes a name with the bytes already stored for no change at all,
    // and would write it without bit 11 once more: such entries go by a name
    // of their own first, and come back to theirs in a second pass.
    if (std::any_of(renames.begin(), renames.end(), [](const Rename& r) { return r.sameBytes; })) {
        renameEntries(path, renames, true);
    }
    renameEntries(path, renames, false);

    ZipReader reader;
    reader.open(path);
    reader.validateEntries();
    reader.close();
    if (!codePageNamesOf(path).empty()) {
        refuse(kReleaseRepackNotAsMeant);
    }
    checkSameData(archive, path);
    if (!QFile::setPermissions(path, QFile::permissions(archive))) {
        throw Error(format(kReleaseCannotWrite, {shownPath(path)}));
    }
    files::replace(path, archive);
    copy.kept = true;  // it is the archive now
}

}  // namespace

void entryNamesRule(const QString& listedPath, const QString& file, Findings& findings) {
    const std::vector<CodePageName> names = codePageNamesOf(file);
    if (names.empty()) {
        return;
    }
    const CodePageName& first = names.front();
    const auto [meant, readAs] = likelyMeant(first.stored);
    if (names.size() == 1) {
        findings.error(format(kReleaseNameNotUtf8, {listedPath, meant, readAs, first.read, shownPath(file)}));
    } else {
        findings.error(format(kReleaseNamesNotUtf8, {listedPath, QString::number(names.size()), meant, readAs,
                                                     first.read, shownPath(file)}));
    }
}

int repack(const QString& archiveArgument, const QString& nameEncoding, Streams io) {
    // A Qt without ICU knows no GB18030: without --encoding, that matters
    // only to an archive whose names are not UTF-8.
    const bool knownEncoding = codepage::knows(nameEncoding);
    if (!knownEncoding && nameEncoding != kDefaultNameEncoding) {
        say(io.err, format(kReleaseUnknownEncoding, {nameEncoding}));
        return kExitUsage;
    }
    // Through a link, the file it leads to is the archive to mend.
    const QString canonical = QFileInfo(archiveArgument).canonicalFilePath();
    const QString archive = canonical.isEmpty() ? archiveArgument : canonical;
    try {
        // What the updater would refuse, repack does not touch: a name
        // mended would not make it an archive to publish.
        ZipReader reader;
        reader.open(archive);
        reader.validateEntries();
        reader.close();

        const std::vector<CodePageName> names = codePageNamesOf(archive);
        if (names.empty()) {
            say(io.out, format(kReleaseRepackNothing, {shownPath(archiveArgument)}));
            return kExitOk;
        }
        const QString readAs = allUtf8(names) ? QStringLiteral("UTF-8") : nameEncoding;
        if (!knownEncoding && readAs == nameEncoding) {
            say(io.err, format(kReleaseUnknownEncoding, {nameEncoding}));
            return kExitUsage;
        }
        const std::vector<Rename> renames = renamesFor(archiveArgument, names, nameEncoding);
        try {
            rewrite(archive, renames);
        } catch (const Error& e) {
            throw Error(format(kReleaseRepackFailed, {shownPath(archiveArgument), e.message()}));
        }
        for (const Rename& rename : renames) {
            say(io.out, format(kReleaseRenamedEntry, {rename.before, rename.after}));
        }
        say(io.out, format(kReleaseRepacked,
                           {shownPath(archiveArgument), QString::number(renames.size()), readAs}));
        return kExitOk;
    } catch (const Error& e) {
        say(io.err, e.message());
        return kExitFailed;
    }
}

}  // namespace norvex::release
