// delta: the delta archive of a full archive against the installation the
// release before it left. Patches are made on several threads (zstd's
// strongest levels are slow), the archive is written under a passing name,
// read back and checked as check checks a published one, and only then
// takes its own name.

#include "DeltaArchives.h"
#include "ReleaseCommon.h"
#include "ReleaseTexts.h"
#include "ReleaseTool.h"
#include "platform/crypto/Crypto.h"
#include "platform/delta/Patch.h"
#include "platform/files/Files.h"
#include "platform/files/PathRules.h"
#include "platform/files/SystemCalls.h"
#include "platform/text/Errors.h"
#include "platform/zip/ZipFailures.h"
#include "platform/zip/ZipReader.h"

#include <zip.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace norvex::release {
namespace {

constexpr delta::Method kMethods[] = {delta::Method::Zstd, delta::Method::ZstdAligned};

// What the delta holds for one entry of the full archive: the entry as it
// stands, or a patch.
struct Choice {
    explicit Choice(const ArchiveEntry* of) : entry(of) {}

    const ArchiveEntry* entry;
    std::optional<delta::Method> method;  // nothing: as it stands
    QByteArray patch;
    delta::FileDigest base;
    delta::FileDigest result;
};

delta::FileDigest digestOf(QByteArrayView bytes) {
    return {static_cast<std::uint64_t>(bytes.size()), crypto::sha256(bytes)};
}

// The choice for a file with a base: the smallest patch, unless the entry
// as it stands is no larger (then the updater need not patch at all).
void choose(Choice& choice, const OpenArchive& full, BaseFiles& bases, int level) {
    const ArchiveEntry& entry = *choice.entry;
    if (entry.entry.isFolder) {
        return;
    }
    const std::optional<BaseFile> base = bases.find(entry.entry);
    if (!base) {
        return;
    }
    const QByteArray result = full.read(entry);
    std::uint64_t smallest = entry.compressedSize;
    for (const delta::Method method : kMethods) {
        QByteArray patch = delta::makePatch(method, base->bytes(), result, level);
        if (static_cast<std::uint64_t>(patch.size()) < smallest) {
            smallest = static_cast<std::uint64_t>(patch.size());
            choice.method = method;
            choice.patch = std::move(patch);
        }
    }
    if (choice.method) {
        choice.base = digestOf(base->bytes());
        choice.result = digestOf(result);
    }
}

// Every choice, on as many threads as there are cores, each with a handle
// on the archive of its own. Throws the failure of the first entry (in
// the archive's order) that failed.
void chooseAll(std::vector<Choice>& choices, const QString& archive, const QString& tree, int level) {
    const unsigned threads =
        std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, static_cast<unsigned>(std::max<std::size_t>(choices.size(), 1)));
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::size_t failedAt = choices.size();
    std::exception_ptr failure;
    std::atomic<bool> stop{false};
    const auto work = [&] {
        try {
            const OpenArchive full(archive);
            BaseFiles bases(tree);
            for (std::size_t at = next++; at < choices.size() && !stop; at = next++) {
                try {
                    // The entries of this handle are the same as those of the caller's.
                    Choice mine(&full.entries()[at]);
                    choose(mine, full, bases, level);
                    mine.entry = choices[at].entry;
                    choices[at] = std::move(mine);
                } catch (...) {
                    const std::lock_guard lock(mutex);
                    if (at < failedAt) {
                        failedAt = at;
                        failure = std::current_exception();
                    }
                    stop = true;
                }
            }
        } catch (...) {
            const std::lock_guard lock(mutex);
            if (!failure) {
                failure = std::current_exception();
            }
            stop = true;
        }
    };
    std::vector<std::thread> pool;
    for (unsigned i = 1; i < threads; ++i) {
        pool.emplace_back(work);
    }
    work();
    for (std::thread& thread : pool) {
        thread.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// The time and attributes of the full archive's entry, for the delta's.
void keepTimeAndAttributes(zip_t* out, zip_uint64_t at, const OpenArchive& full, const ArchiveEntry& entry) {
    zip_uint8_t madeBy = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(full.handle(), entry.entry.index, 0, &madeBy, &attributes) != 0) {
        refuse(describeZipError(zip_get_error(full.handle())));
    }
    if (zip_file_set_external_attributes(out, at, 0, madeBy, attributes) != 0 ||
        zip_file_set_mtime(out, at, entry.mtime, 0) != 0) {
        refuse(describeZipError(zip_get_error(out)));
    }
}

// Adds an entry under name with data from source (which it takes over),
// kept by method (or compressed that way), and hands back its index.
zip_uint64_t add(zip_t* out, const QString& name, zip_source_t* source, zip_int32_t method) {
    if (source == nullptr) {
        refuse(describeZipError(zip_get_error(out)));
    }
    const zip_int64_t at = zip_file_add(out, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
    if (at < 0) {
        zip_source_free(source);
        refuse(describeZipError(zip_get_error(out)));
    }
    if (zip_set_file_compression(out, static_cast<zip_uint64_t>(at), method, 0) != 0) {
        refuse(describeZipError(zip_get_error(out)));
    }
    return static_cast<zip_uint64_t>(at);
}

// Writes the delta to path: the index first, then each entry of the full
// archive in its order. An entry as it stands is its compressed data copied
// byte for byte; a patch is stored. libzip reads the buffers at zip_close.
void write(const QString& path, const OpenArchive& full, const std::vector<Choice>& choices,
           const QByteArray& index) {
    int code = 0;
    zip_t* out = zip_open(sys::libraryPath(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (out == nullptr) {
        refuse(describeZipError(code));
    }
    std::unique_ptr<zip_t, ZipDiscard> open(out);
    const zip_uint64_t at = add(out, delta::kIndexEntry,
                                zip_source_buffer(out, index.constData(), static_cast<zip_uint64_t>(index.size()), 0),
                                ZIP_CM_DEFLATE);
    // The index takes the newest time among the entries, so that the same
    // release gives the same delta.
    std::time_t newest = 0;
    for (const Choice& choice : choices) {
        newest = std::max(newest, choice.entry->mtime);
    }
    if (newest != 0 && zip_file_set_mtime(out, at, newest, 0) != 0) {
        refuse(describeZipError(zip_get_error(out)));
    }
    for (const Choice& choice : choices) {
        const ArchiveEntry& entry = *choice.entry;
        const zip_uint64_t added =
            choice.method ? add(out, entry.entry.name,
                                zip_source_buffer(out, choice.patch.constData(),
                                                  static_cast<zip_uint64_t>(choice.patch.size()), 0),
                                ZIP_CM_STORE)
                          : add(out, entry.entry.name,
                                zip_source_zip(out, full.handle(), entry.entry.index, ZIP_FL_COMPRESSED, 0, -1),
                                entry.entry.method);
        keepTimeAndAttributes(out, added, full, entry);
    }
    if (zip_close(out) != 0) {
        refuse(describeZipError(zip_get_error(out)));  // the handle still discards it
    }
    (void)open.release();  // zip_close freed it
}

// A name of its own beside out, for the delta while it is written and
// checked; the file is not kept open (Windows renames no open file).
QString passingNameBeside(const QString& out) {
    QTemporaryFile file(out + QStringLiteral(".part-XXXXXX"));
    if (!file.open()) {
        throw Error(format(kReleaseCannotWriteBecause, {shownPath(file.fileTemplate()), file.errorString()}));
    }
    file.setAutoRemove(false);
    return file.fileName();
}

}  // namespace

int delta(const QString& archive, const DeltaOptions& options, Streams io) {
    if (options.level < kMinDeltaLevel || options.level > kMaxDeltaLevel) {
        say(io.err, kReleaseBadLevel);
        return kExitUsage;
    }
    const QString out = options.out.isEmpty() ? deltaNameFor(archive) : options.out;
    try {
        if (!QFileInfo(options.tree).isDir()) {
            say(io.err, format(kReleaseDeltaNoTree, {shownPath(options.tree)}));
            return kExitFailed;
        }
        if (QFileInfo(out).absoluteFilePath() == QFileInfo(archive).absoluteFilePath() ||
            (QFileInfo::exists(out) && QFileInfo(out).canonicalFilePath() == QFileInfo(archive).canonicalFilePath())) {
            say(io.err, format(kReleaseDeltaOutIsArchive, {shownPath(out)}));
            return kExitFailed;
        }
        // What the updater would refuse has no delta either.
        ZipReader reader;
        reader.open(archive);
        reader.validateEntries();
        reader.close();
        const OpenArchive full(archive);
        if (full.find(delta::kIndexEntry) != nullptr) {
            say(io.err, format(kReleaseDeltaIndexNameTaken, {shownPath(archive), delta::kIndexEntry}));
            return kExitFailed;
        }

        std::vector<Choice> choices;
        for (const ArchiveEntry& entry : full.entries()) {
            choices.emplace_back(&entry);
        }
        chooseAll(choices, archive, options.tree, options.level);
        delta::DeltaIndex index;
        for (const Choice& choice : choices) {
            if (choice.method) {
                index.patches.push_back({choice.entry->entry.name, delta::nameOf(*choice.method), choice.base, choice.result});
            }
        }

        const QString passing = passingNameBeside(out);
        RemovedUnlessKept written{passing};
        try {
            write(passing, full, choices, delta::formatIndex(index));
        } catch (const Error& e) {
            throw Error(format(kReleaseDeltaFailed, {shownPath(out), e.message()}));
        }

        // Read back as the customer's updater will read it, every patch
        // applied to the base it was made from.
        Findings findings;
        BaseFiles bases(options.tree);
        const DeltaVerdict verdict = checkDelta({shownPath(archive), archive, shownPath(out), passing}, &bases, findings);
        if (!findings.errors.isEmpty() || verdict.applied != static_cast<int>(index.patches.size())) {
            for (QString& text : findings.errors) {
                text.replace(shownPath(passing), shownPath(out));
            }
            findings.print(io.err);
            say(io.err, kReleaseDeltaNotAsMade);
            return kExitFailed;
        }
        // Published as the archive is: a web server that reads the archive
        // reads its delta too.
        if (!QFile::setPermissions(passing, QFile::permissions(archive))) {
            throw Error(format(kReleaseDeltaFailed, {shownPath(out), format(kReleaseCannotWrite, {shownPath(passing)})}));
        }
        files::replace(passing, out);
        written.kept = true;

        for (const Choice& choice : choices) {
            const ArchiveEntry& entry = *choice.entry;
            if (choice.method) {
                say(io.out, format(kReleaseDeltaPatchedLine,
                                   {entry.entry.name, delta::nameOf(*choice.method), QString::number(entry.compressedSize),
                                    QString::number(choice.patch.size())}));
            } else {
                say(io.out, format(kReleaseDeltaCopiedLine, {entry.entry.name, QString::number(entry.compressedSize)}));
            }
        }
        const qint64 fullSize = QFileInfo(archive).size();
        const qint64 deltaSize = QFileInfo(out).size();
        const double percent = fullSize > 0 ? 100.0 * static_cast<double>(deltaSize) / static_cast<double>(fullSize) : 0;
        say(io.out, format(kReleaseDeltaWritten,
                           {shownPath(out), QString::number(choices.size()), QString::number(index.patches.size()),
                            QString::number(fullSize), QString::number(deltaSize), QString::number(percent, 'f', 1)}));
        return kExitOk;
    } catch (const Error& e) {
        say(io.err, e.message());
        return kExitFailed;
    }
}

}  // namespace norvex::release
