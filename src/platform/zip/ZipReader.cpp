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
    const int wanted = workers > 0 ? workers : static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(wanted, 1, static_cast<int>(std::max<std::size_t>(files, 1)));
}

}  // namespace

ZipReader::ZipReader() = default;

ZipReader::~ZipReader() = default;

void ZipReader::open(const QString& archivePath) {
    close();
    OpenedZip opened = openZip(archivePath);
    archive_ = std::move(opened.archive);
    facts_ = std::move(opened.facts);
    archivePath_ = archivePath;
}

std::uint64_t ZipReader::unpackedRoom(std::uint64_t blockSize) const noexcept {
    // Sizes are as declared: a hostile archive may declare anything, so the
    // sum stops at the largest number rather than wrapping round.
    constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t room = 0;
    for (const EntryFacts& entry : facts_) {
        const std::uint64_t blocks = entry.size / blockSize + (entry.size % blockSize != 0 ? 1 : 0);
        if (blocks > (kMost - room) / blockSize) {
            return kMost;
        }
        room += blocks * blockSize;
    }
    return room;
}

void ZipReader::close() noexcept {
    archive_.reset();
    facts_.clear();
    archivePath_.clear();
}

template <typename Check>
void ZipReader::forEachEntry(const Check& check) {
    if (!archive_) {
        throw Error(QStringLiteral("没有打开压缩文件，无法检查"));
    }
    const zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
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
            if (!target.isEmpty()) {
                bytes += facts_.at(entry.index).size;
                files.push_back({std::move(entry), std::move(target)});
            }
        } catch (const Error& e) {
            throw entryFailure(archivePath_, entry.name, e.message(), e.systemError());
        }
    }

    ZipWriting how;
    how.archivePath = archivePath_;
    how.archive = archive_.get();
    how.facts = &facts_;
    how.inflate = inflate_;
    how.threads = threadsFor(workers_, files.size(), bytes);
    how.interrupted = interrupted_;
    writeZipFiles(how, files);
}

}  // namespace norvex
