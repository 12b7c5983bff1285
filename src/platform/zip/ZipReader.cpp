/*
 * Keeps one archive open and serves lookups by name, whole reads into memory, random access to
 * stored entries and full extraction from it. open() fills the archive handle, the facts and the
 * path together, and the other methods rely on the three matching: an entry's index is also its
 * place in the facts. Lookups, validation and extraction all walk the directory through
 * forEachEntry, which applies the entry rules before handing an entry on. Extraction then prepares
 * the targets on the calling thread and passes the files to writeZipFiles.
 */
#include "platform/zip/ZipReader.h"

#include "platform/text/Errors.h"
#include "platform/files/PathRules.h"
#include "platform/zip/ZipEntryRules.h"
#include "platform/zip/ZipFailures.h"
#include "platform/zip/ZipOpening.h"
#include "platform/zip/ZipTargets.h"
#include "platform/zip/ZipWorkers.h"

#include <algorithm>
#include <limits>
#include <thread>

namespace norvex {
namespace {

// One thread per core unless told otherwise, no more than there are files,
// and one alone when the files are too small to be worth a thread, or
// opening the archive again.
int threadsFor(int workers, std::size_t files, std::uint64_t bytes) {
    if (bytes < ZipReader::kParallelFrom) {
        return 1;
    }
    // hardware_concurrency() may answer 0 when it cannot tell, which the clamp raises to 1. The
    // upper bound is at least 1 as well, since std::clamp needs its bounds in order: 8 cores and 3
    // files give 3 threads, 0 files give 1.
    const int wanted = workers > 0 ? workers : static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(wanted, 1, static_cast<int>(std::max<std::size_t>(files, 1)));
}

}  // namespace

ZipReader::ZipReader() = default;

ZipReader::~ZipReader() = default;

// Closes first and fills the members only once openZip has succeeded, so a failed open leaves the
// reader closed, not on the previous archive. Names in leftOut_ from before the call are gone
// afterwards.
void ZipReader::open(const QString& archivePath) {
    close();
    OpenedZip opened = openZip(archivePath);
    archive_ = std::move(opened.archive);
    facts_ = std::move(opened.facts);
    archivePath_ = archivePath;
}

// Room for all entries when each takes whole blocks, those in leftOut_ included. blockSize
// divides, so it must not be 0. With blocks of 4096, an entry of 5000 bytes counts as 8192 and an
// empty one as 0.
std::uint64_t ZipReader::unpackedRoom(std::uint64_t blockSize) const noexcept {
    // Sizes are as declared: a hostile archive may declare anything, so the
    // sum stops at the largest number rather than wrapping round.
    constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t room = 0;
    for (const EntryFacts& entry : facts_) {
        const std::uint64_t blocks = entry.size / blockSize + (entry.size % blockSize != 0 ? 1 : 0);
        // Asks whether blocks * blockSize would exceed what is left above room, by dividing,
        // because the product itself could overflow.
        if (blocks > (kMost - room) / blockSize) {
            return kMost;
        }
        room += blocks * blockSize;
    }
    return room;
}

// Also empties leftOut_, which belongs to the one archive; the settings for threads, inflating and
// interruption stay for the next.
void ZipReader::close() noexcept {
    archive_.reset();
    facts_.clear();
    archivePath_.clear();
    leftOut_.clear();
}

// The walk goes on after a match, so an entry that breaks the rules anywhere in the archive makes
// the lookup throw, even when the wanted one is fine. Names are compared exactly, letter case
// included.
std::optional<ZipEntry> ZipReader::entryNamed(const QString& name) {
    std::optional<ZipEntry> found;
    forEachEntry([&](const ZipEntry& entry) {
        if (!found && entry.name == name) {
            found = entry;
        }
    });
    return found;
}

std::optional<QByteArray> ZipReader::readEntry(const QString& name, qint64 maxBytes) {
    // Outside the try on purpose: failures from forEachEntry already name the archive and the
    // entry, and the catch below would wrap them a second time.
    const std::optional<ZipEntry> entry = entryNamed(name);
    if (!entry) {
        return std::nullopt;
    }
    try {
        if (entry->isFolder) {
            refuse(QStringLiteral("这是文件夹，不是文件"));
        }
        const EntryFacts& facts = facts_.at(entry->index);
        // Checked against the declared size before the buffer is allocated, so a huge declaration
        // costs no memory. Exactly maxBytes is still allowed; the limit is compared as unsigned,
        // so it must not be negative.
        if (facts.size > static_cast<std::uint64_t>(maxBytes)) {
            refuse(QStringLiteral("超过 %1 字节").arg(maxBytes));
        }
        // libzip inflates it and checks its CRC once the data is read to
        // its end; zip_fclose has the last word on it.
        ZipFileHandle entryFile(zip_fopen_index(archive_.get(), entry->index, 0));
        if (!entryFile) {
            refuse(describeZipError(zip_get_error(archive_.get())));
        }
        QByteArray content(static_cast<qsizetype>(facts.size), Qt::Uninitialized);
        qsizetype done = 0;
        char extra = 0;
        while (done < content.size()) {
            const zip_int64_t got = zip_fread(entryFile.get(), content.data() + done,
                                               static_cast<zip_uint64_t>(content.size() - done));
            if (got < 0) {
                refuse(describeZipError(zip_file_get_error(entryFile.get())));
            }
            if (got == 0) {
                refuse(QStringLiteral("数据比压缩文件中记录的长度短，压缩文件已损坏"));
            }
            done += static_cast<qsizetype>(got);
        }
        // Asks for one byte past the declared size: 0 means the data ends where it should. For an
        // empty entry the loop above never runs, and this is the only read that takes it to its
        // end.
        if (zip_fread(entryFile.get(), &extra, 1) != 0) {
            refuse(QStringLiteral("数据比压缩文件中记录的长度长，压缩文件已损坏"));
        }
        if (const int closed = entryFile.close(); closed != 0) {
            refuse(describeZipError(closed));
        }
        return content;
    } catch (const Error& e) {
        throw entryFailure(archivePath_, name, e.message(), e.systemError());
    }
}

namespace {

// Reads a stored entry through an entry handle of its own, seeking where
// the next read is not where the last one ended.
class StoredEntryOfArchive final : public ZipReader::StoredEntry {
public:
    StoredEntryOfArchive(ZipFileHandle file, std::uint64_t size, QString archivePath, QString name)
        : file_(std::move(file)), size_(size), archivePath_(std::move(archivePath)), name_(std::move(name)) {}

    std::uint64_t size() const override { return size_; }

    // May return fewer bytes than asked for, so callers go on from offset plus the result; at or
    // past the end it returns 0. Calls move the shared position, so one object serves one thread
    // at a time.
    std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) override {
        if (offset >= size_ || size == 0) {
            return 0;
        }
        try {
            if (offset != position_) {
                if (zip_fseek(file_.get(), static_cast<zip_int64_t>(offset), SEEK_SET) != 0) {
                    refuse(describeZipError(zip_file_get_error(file_.get())));
                }
                position_ = offset;
            }
            // Cannot wrap, since offset is below size_ here: with 10 bytes in the entry, a request
            // for 4 at offset 8 becomes 2.
            const auto wanted = static_cast<zip_uint64_t>(std::min<std::uint64_t>(size, size_ - offset));
            const zip_int64_t got = zip_fread(file_.get(), buffer, wanted);
            if (got < 0) {
                refuse(describeZipError(zip_file_get_error(file_.get())));
            }
            position_ += static_cast<std::uint64_t>(got);
            return static_cast<std::size_t>(got);
        } catch (const Error& e) {
            throw entryFailure(archivePath_, name_, e.message(), e.systemError());
        }
    }

private:
    // Reads through the reader's own archive, which has to stay open for as long as this entry is
    // read.
    ZipFileHandle file_;
    std::uint64_t size_;
    // Where libzip's next read starts. It moves only after a successful seek or read, so
    // consecutive reads need no seek.
    std::uint64_t position_ = 0;
    QString archivePath_;
    QString name_;
};

}  // namespace

std::unique_ptr<ZipReader::StoredEntry> ZipReader::openStored(const QString& name) {
    const std::optional<ZipEntry> entry = entryNamed(name);
    if (!entry) {
        return nullptr;
    }
    try {
        // libzip can seek only in data that is neither compressed nor encrypted, and readAt
        // depends on seeking.
        if (entry->isFolder || entry->method != ZIP_CM_STORE || entry->encryption != ZIP_EM_NONE) {
            refuse(QStringLiteral("不是未压缩存储的文件"));
        }
        ZipFileHandle entryFile(zip_fopen_index(archive_.get(), entry->index, 0));
        if (!entryFile) {
            refuse(describeZipError(zip_get_error(archive_.get())));
        }
        return std::make_unique<StoredEntryOfArchive>(std::move(entryFile), facts_.at(entry->index).size,
                                                      archivePath_, name);
    } catch (const Error& e) {
        throw entryFailure(archivePath_, name, e.message(), e.systemError());
    }
}

// Hands check the entries in directory order, stopping at the first failure. What check throws is
// wrapped here too, so it should throw a bare reason.
template <typename Check>
void ZipReader::forEachEntry(const Check& check) {
    if (!archive_) {
        throw Error(QStringLiteral("没有打开压缩文件，无法检查"));
    }
    const zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        // Stands in until the name is known: if reading the entry at index 2 fails, the message
        // speaks of "第 3 个条目".
        QString entryName = entryPlace(index);
        try {
            const ZipEntry entry = readZipEntry(archive_.get(), index);
            entryName = entry.name;
            checkZipEntry(entry);
            check(entry);
        } catch (const Error& e) {
            throw entryFailure(archivePath_, entryName, e.message(), e.systemError());
        }
    }
}

void ZipReader::validateEntries() {
    // The empty callback is enough, because forEachEntry itself applies the rules.
    forEachEntry([](const ZipEntry&) {});
}

void ZipReader::validateTargets(const QString& folder) {
    const QString root = extractionRoot(folder);
    forEachEntry([&](const ZipEntry& entry) { checkTarget(root, entry); });
}

void ZipReader::extractAll(const QString& folder) {
    if (!archive_) {
        throw Error(QStringLiteral("没有打开压缩文件，无法解压到 %1").arg(shownPath(folder)));
    }
    const QString root = extractionRoot(folder);

    // First, in directory order, every check that can refuse an entry, so
    // that a refused entry stops the archive before anything is written;
    // then every folder and every target; the threads only write files.
    std::vector<ZipEntry> entries;
    forEachEntry([&](const ZipEntry& entry) { entries.push_back(entry); });
    std::vector<ZipFileTarget> files;
    std::uint64_t bytes = 0;
    for (ZipEntry& entry : entries) {
        try {
            QString target = prepareTarget(root, entry);
            // An entry in leftOut_ has still been through prepareTarget; only its file is not
            // written, and its size does not count towards the choice of threads.
            if (!target.isEmpty() && !leftOut_.contains(entry.name)) {
                bytes += facts_.at(entry.index).size;
                files.push_back({std::move(entry), std::move(target)});
            }
        } catch (const Error& e) {
            throw entryFailure(archivePath_, entry.name, e.message(), e.systemError());
        }
    }

    ZipWriting how;
    how.archivePath = archivePath_;
    // The archive and the facts are only lent, so the reader must not be closed or reopened while
    // writeZipFiles runs.
    how.archive = archive_.get();
    how.facts = &facts_;
    how.inflate = inflate_;
    how.threads = threadsFor(workers_, files.size(), bytes);
    how.interrupted = interrupted_;
    writeZipFiles(how, files);
}

}  // namespace norvex
