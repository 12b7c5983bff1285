#include "platform/ZipReader.h"

#include "platform/Errors.h"
#include "platform/EntryStreamer.h"
#include "platform/Files.h"
#include "platform/ReplacingFile.h"
#include "platform/ZipLayout.h"
#include "platform/SystemErrorText.h"

#include <QFile>
#include <QHash>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <thread>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvex {

namespace {

// Permission bits of a new file when the archive says nothing we can use.
constexpr mode_t kDefaultFileMode = 0666;
// The MS-DOS read-only attribute, bit 0 of the external attributes.
constexpr zip_uint32_t kDosReadOnly = 0x01;
// The Unix file type as Unix archivers store it in the upper 16 bits of the
// external attributes; these are the format's values, not this system's.
constexpr zip_uint32_t kUnixTypeMask = 0170000;
constexpr zip_uint32_t kUnixSymlink = 0120000;

[[noreturn]] void refuse(const QString& reason) {
    throw Error(reason);
}

QString describe(zip_error_t* error) {
    return describeZipError(error);
}

QString describe(ZipError&& error) {
    return describeZipError(error.get());
}

// The permission bits an entry's file gets, from the external attributes:
// Unix bits when a Unix archiver made the entry, the MS-DOS read-only
// attribute when an MS-DOS (FAT) one did.
mode_t fileModeFor(zip_uint8_t madeBy, zip_uint32_t attributes) {
    if (madeBy == ZIP_OPSYS_UNIX) {
        const zip_uint32_t unixMode = attributes >> 16;
        // Some writers mark entries as Unix-made and leave the mode empty.
        // A link's text becomes an ordinary file: its 0777 would make that
        // file writable and executable by everyone.
        if (unixMode == 0 || (unixMode & kUnixTypeMask) == kUnixSymlink) {
            return kDefaultFileMode;
        }
        // Only the permission bits: an archive never hands out set-user-ID,
        // set-group-ID or sticky bits.
        return static_cast<mode_t>(unixMode & 0777);
    }
    if (madeBy == ZIP_OPSYS_DOS) {
        return (attributes & kDosReadOnly) != 0 ? mode_t{0444} : kDefaultFileMode;
    }
    return kDefaultFileMode;
}

// A DOS date covers 1980 to 2107. libzip turns every stored date into a time,
// also the zeros some writers store when they have none (1979-11-30 then);
// those leave the file with the time of its writing.
bool isDosTime(std::time_t time) {
    std::tm local{};
    if (localtime_r(&time, &local) == nullptr) {
        return false;
    }
    const int year = local.tm_year + 1900;
    return year >= 1980 && year <= 2107;
}

bool isSeparator(QChar c) {
    return c == u'/' || c == u'\\';
}

bool isAbsolute(const QString& name) {
    if (!name.isEmpty() && isSeparator(name.front())) {
        return true;
    }
    // A drive ("C:"), with or without a separator after it.
    return name.size() >= 2 && name[1] == u':' &&
           ((name[0] >= u'A' && name[0] <= u'Z') || (name[0] >= u'a' && name[0] <= u'z'));
}

void createFolder(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0777) == 0) {
        return;
    }
    const int err = errno;
    struct stat info {};
    if (err == EEXIST && ::lstat(native.constData(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            return;
        }
        refuse(QStringLiteral("%1 已经存在，但不是文件夹").arg(path));
    }
    refuse(QStringLiteral("无法创建文件夹 %1：%2").arg(path, systemErrorText(err)));
}

// Replacing is a rename, which needs only the folder's permission; writing in
// place would need the file's. The file's is what counts, so that a read-only
// file stays protected as it would be on any system that writes in place.
void checkReplaceable(const QString& target) {
    const QByteArray native = QFile::encodeName(target);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0) {
        const int err = errno;
        if (err == ENOENT) {
            return;
        }
        refuse(QStringLiteral("无法访问 %1：%2").arg(target, systemErrorText(err)));
    }
    if (S_ISDIR(info.st_mode)) {
        refuse(QStringLiteral("已有同名的文件夹 %1").arg(target));
    }
    if (::faccessat(AT_FDCWD, native.constData(), W_OK, AT_EACCESS) != 0) {
        const int err = errno;
        if (err == ENOENT) {
            return;  // a link to nothing: the rename replaces the link
        }
        if (err == EACCES || err == EPERM || err == EROFS) {
            refuse(QStringLiteral("文件 %1 是只读的，不能覆盖").arg(target));
        }
        refuse(QStringLiteral("无法访问 %1：%2").arg(target, systemErrorText(err)));
    }
}

}  // namespace

struct ZipReader::Entry {
    zip_uint64_t index = 0;
    QString name;
    QStringList parts;   // inside the folder, ".." resolved
    bool climbs = false;  // a ".." would leave the folder
    bool isFolder = false;
    zip_uint16_t method = ZIP_CM_STORE;
    zip_uint16_t encryption = ZIP_EM_NONE;
    bool hasTime = false;
    std::time_t modified = 0;
    mode_t mode = kDefaultFileMode;
};

// A file entry and where it goes.
struct ZipReader::Target {
    Entry entry;
    QString path;
};

ZipReader::ZipReader() = default;

ZipReader::~ZipReader() = default;

void ZipReader::open(const QString& archivePath) {
    close();
    const auto fail = [&](const QString& reason) {
        throw Error(QStringLiteral("无法打开压缩文件 %1：%2").arg(archivePath, reason));
    };
    const QByteArray native = QFile::encodeName(archivePath);

    // Two cases libzip would only call "not a ZIP archive" or worse, while an
    // empty file is nearly always a download that came back empty.
    struct stat info {};
    if (::stat(native.constData(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            fail(QStringLiteral("这是一个文件夹，不是 ZIP 压缩文件"));
        }
        if (S_ISREG(info.st_mode) && info.st_size == 0) {
            fail(QStringLiteral("文件是空的，不是 ZIP 压缩文件"));
        }
    }

    // libzip's own consistency check (ZIP_CHECKCONS) refuses archives that
    // every unzip reads: those with data descriptors, or with local extra
    // fields unlike the central ones, as streaming writers make them.
    // checkLayout() keeps what that check was there for.
    ZipError error;
    zip_source_t* source = zip_source_file_create(native.constData(), 0, -1, error.get());
    if (source == nullptr) {
        fail(describe(error.get()));
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, error.get());
    if (archive == nullptr) {
        // The source is ours again when the archive could not take it over.
        zip_source_free(source);
        fail(describe(error.get()));
    }
    ZipArchiveHandle handle(archive);
    try {
        checkLayout(archive, native);
    } catch (const Error& e) {
        fail(e.message());
    }
    archive_ = std::move(handle);
    archivePath_ = archivePath;
}

void ZipReader::checkLayout(zip_t* archive, const QByteArray& nativePath) {
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        refuse(QStringLiteral("无法打开文件（%1）").arg(systemErrorText(errno)));
    }
    std::vector<ZipLayoutEntry> layout;
    try {
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            refuse(QStringLiteral("读取文件失败（%1）").arg(systemErrorText(errno)));
        }
        layout = readZipLayout(fd, static_cast<std::uint64_t>(info.st_size));
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);

    // What libzip will read must be what was checked: the same entries, in
    // the same order, with the same sizes. (Names are not compared: libzip
    // hands out the Info-ZIP Unicode path in place of the stored bytes.)
    const QString inconsistent = QStringLiteral("压缩文件已损坏（目录与文件数据不一致）");
    if (zip_get_num_entries(archive, 0) != static_cast<zip_int64_t>(layout.size())) {
        refuse(inconsistent);
    }
    facts_.assign(layout.size(), {});
    QHash<QString, zip_uint64_t> seen;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        const ZipLayoutEntry& e = layout[i];
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, i, ZIP_FL_ENC_RAW, &stat) != 0) {
            refuse(describe(zip_get_error(archive)));
        }
        if (stat.comp_size != e.compressedSize ||
            stat.size != e.size || stat.crc != e.crc || stat.comp_method != e.method) {
            refuse(inconsistent);
        }
        facts_[i] = {e.size, e.crc, e.method, e.compressedSize};

        // Two names for one file ("a/b", "a\b", "./a/b") leave it to chance
        // which of the two ends up installed.
        const char* decoded = zip_get_name(archive, i, ZIP_FL_ENC_STRICT);
        if (decoded == nullptr) {
            refuse(describe(zip_get_error(archive)));
        }
        const QString name = QString::fromUtf8(decoded);
        // Letter case too: on the systems the product comes from, "Bin/App.dll"
        // and "bin/app.dll" are one file.
        const QString key =
            files::partsInside(name).value_or(QStringList{}).join(u'/').toCaseFolded();
        if (key.isEmpty()) {
            continue;  // refused when extracted, with its own reason
        }
        if (seen.contains(key)) {
            refuse(QStringLiteral("压缩文件已损坏（有重名的条目 %1）").arg(name));
        }
        seen.insert(key, i);
    }
}

void ZipReader::close() noexcept {
    archive_.reset();
    facts_.clear();
    archivePath_.clear();
}

void ZipReader::extractAll(const QString& folder) {
    if (!archive_) {
        throw Error(QStringLiteral("没有打开压缩文件，无法解压到 %1").arg(folder));
    }
    QString root = folder;
    while (root.size() > 1 && isSeparator(root.back())) {
        root.chop(1);
    }

    // First, in directory order, every check that can refuse an entry, so
    // that a refused entry stops the archive before anything is written;
    // then every folder and every target; the threads below only write files.
    std::vector<Entry> entries;
    const zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        QString entryName = QStringLiteral("第 %1 个条目").arg(i + 1);
        try {
            entries.push_back(readEntry(static_cast<zip_uint64_t>(i)));
            entryName = entries.back().name;
            checkEntry(entries.back());
        } catch (const Error& e) {
            throw Error(QStringLiteral("无法解压压缩文件 %1 中的 %2：%3")
                            .arg(archivePath_, entryName, e.message()));
        }
    }
    std::vector<Target> files;
    std::uint64_t bytes = 0;
    for (Entry& entry : entries) {
        try {
            QString target = prepareEntry(entry, root);
            if (!target.isEmpty()) {
                bytes += facts_.at(entry.index).size;
                files.push_back({std::move(entry), std::move(target)});
            }
        } catch (const Error& e) {
            throw Error(QStringLiteral("无法解压压缩文件 %1 中的 %2：%3")
                            .arg(archivePath_, entry.name, e.message()));
        }
    }
    streamFiles(files, bytes);
}

void ZipReader::streamFiles(std::vector<Target>& files, std::uint64_t bytes) {
    // The largest first, so that no thread is left with a big file at the end.
    std::sort(files.begin(), files.end(), [&](const Target& a, const Target& b) {
        return facts_.at(a.entry.index).size > facts_.at(b.entry.index).size;
    });
    int threads = workers_ > 0 ? workers_ : static_cast<int>(std::thread::hardware_concurrency());
    threads = std::clamp(threads, 1, static_cast<int>(std::max<std::size_t>(files.size(), 1)));
    if (bytes < kParallelFrom) {
        threads = 1;  // not worth a thread, nor opening the archive again
    }

    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex failureMutex;
    std::size_t failedAt = files.size();
    std::exception_ptr failure;
    const auto work = [&](zip_t* handle) {
        EntryStreamer streamer(inflate_);
        for (std::size_t i = next++; i < files.size() && !stop; i = next++) {
            try {
                if (interrupted_ && interrupted_()) {
                    throw SilentAbort();
                }
                streamEntry(handle, streamer, files[i]);
            } catch (const SilentAbort&) {
                const std::lock_guard lock(failureMutex);
                failure = std::current_exception();
                failedAt = 0;
                stop = true;
            } catch (const Error& e) {
                const std::lock_guard lock(failureMutex);
                // Of several failing entries the first in directory order is
                // reported, whichever thread met it first.
                if (failedAt == files.size() || files[i].entry.index < files[failedAt].entry.index) {
                    failure = std::make_exception_ptr(
                        Error(QStringLiteral("无法解压压缩文件 %1 中的 %2：%3")
                                  .arg(archivePath_, files[i].entry.name, e.message())));
                    failedAt = i;
                }
                stop = true;
            } catch (...) {
                const std::lock_guard lock(failureMutex);
                failure = std::current_exception();
                failedAt = 0;
                stop = true;
            }
        }
    };

    if (threads == 1) {
        work(archive_.get());
    } else {
        // Each thread reads through an archive handle of its own: libzip's
        // handles are not for sharing between threads.
        std::vector<ZipArchiveHandle> handles;
        for (int t = 0; t < threads; ++t) {
            int code = 0;
            zip_t* handle = zip_open(QFile::encodeName(archivePath_).constData(), ZIP_RDONLY, &code);
            if (handle == nullptr) {
                throw Error(QStringLiteral("无法打开压缩文件 %1：%2")
                                .arg(archivePath_, describe(ZipError(code))));
            }
            handles.emplace_back(handle);
        }
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back(work, handles[static_cast<std::size_t>(t)].get());
        }
        for (std::thread& thread : pool) {
            thread.join();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void ZipReader::streamEntry(zip_t* handle, EntryStreamer& streamer, const Target& file) {
    const Entry& entry = file.entry;
    ZipFileHandle data(zip_fopen_index(handle, entry.index, streamer.openFlags()));
    if (!data) {
        refuse(describe(zip_get_error(handle)));
    }
    ReplacingFile out(file.path, entry.mode);
    streamer.stream(data.get(), facts_.at(entry.index), out);
    // libzip checks the CRC of what it inflates when the data runs out;
    // zip_fclose repeats the verdict and is the last word on it.
    if (const int closed = data.close(); closed != 0) {
        refuse(describe(ZipError(closed)));
    }
    if (entry.hasTime) {
        out.setTimes(entry.modified);
    }
    // The commit makes every staged file durable before its first rename;
    // the disk starts on this one now, while the next ones are extracted.
    out.startWriteback();
    out.commit();
}

ZipReader::Entry ZipReader::readEntry(zip_uint64_t index) {
    zip_t* archive = archive_.get();
    zip_stat_t stat;
    zip_stat_init(&stat);
    // Strict decoding is the format's own rule for names: the Info-ZIP
    // Unicode path field when its CRC matches the stored name, else UTF-8
    // when bit 11 says so, else code page 437.
    if (zip_stat_index(archive, index, ZIP_FL_ENC_STRICT, &stat) != 0 ||
        (stat.valid & ZIP_STAT_NAME) == 0) {
        refuse(describe(zip_get_error(archive)));
    }

    Entry entry;
    entry.index = index;
    entry.name = QString::fromUtf8(stat.name);
    // The one rule for names inside the installation: a ".." takes back the
    // part before it, and one with nothing before it leaves the folder.
    const std::optional<QStringList> parts = files::partsInside(entry.name);
    entry.climbs = !parts;
    entry.parts = parts.value_or(QStringList{});
    entry.isFolder = !entry.name.isEmpty() && isSeparator(entry.name.back());
    if ((stat.valid & ZIP_STAT_COMP_METHOD) != 0) {
        entry.method = stat.comp_method;
    }
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0) {
        entry.encryption = stat.encryption_method;
    }
    if ((stat.valid & ZIP_STAT_MTIME) != 0 && isDosTime(stat.mtime)) {
        entry.hasTime = true;
        entry.modified = stat.mtime;
    }

    zip_uint8_t madeBy = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &madeBy, &attributes) != 0) {
        refuse(describe(zip_get_error(archive)));
    }
    entry.mode = fileModeFor(madeBy, attributes);
    return entry;
}

void ZipReader::checkEntry(const Entry& entry) {
    if (entry.name.isEmpty()) {
        refuse(QStringLiteral("条目没有名称"));
    }
    if (isAbsolute(entry.name)) {
        refuse(QStringLiteral("名称是绝对路径，解压会写到安装文件夹之外"));
    }
    if (entry.climbs) {
        refuse(QStringLiteral("名称中含有“..”，解压会写到安装文件夹之外"));
    }
    if (files::isReserved(entry.parts)) {
        refuse(QStringLiteral("名称位于升级程序自己的工作文件夹 %1 中，不能解压").arg(files::kWorkFolderName));
    }
    // No file name holds control characters on the systems the product
    // comes from; here they would only hide what a name says.
    for (const QChar c : entry.name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
            refuse(QStringLiteral("名称中含有控制字符"));
        }
    }
    if (entry.isFolder) {
        return;
    }
    if (entry.method != ZIP_CM_STORE && entry.method != ZIP_CM_DEFLATE) {
        refuse(QStringLiteral("不支持压缩方法 %1（只支持 0 存储和 8 Deflate）").arg(entry.method));
    }
    if (entry.encryption != ZIP_EM_NONE) {
        refuse(QStringLiteral("条目已加密，无法解压"));
    }
    if (entry.parts.isEmpty()) {
        refuse(QStringLiteral("名称没有指向任何文件"));
    }
}

template <typename Check>
void ZipReader::forEachEntry(const Check& check) {
    if (!archive_) {
        throw Error(QStringLiteral("没有打开压缩文件，无法检查"));
    }
    const zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        QString entryName = QStringLiteral("第 %1 个条目").arg(i + 1);
        try {
            const Entry entry = readEntry(static_cast<zip_uint64_t>(i));
            entryName = entry.name;
            checkEntry(entry);
            check(entry);
        } catch (const Error& e) {
            throw Error(QStringLiteral("无法解压压缩文件 %1 中的 %2：%3")
                            .arg(archivePath_, entryName, e.message()));
        }
    }
}

void ZipReader::validateEntries() {
    forEachEntry([](const Entry&) {});
}

void ZipReader::validateTargets(const QString& folder) {
    QString root = folder;
    while (root.size() > 1 && isSeparator(root.back())) {
        root.chop(1);
    }
    forEachEntry([&](const Entry& entry) {
        // No folder on the way may be a link that leads out of the folder;
        // links that stay inside are followed like folders.
        files::checkInside(root, root + u'/' + entry.parts.join(u'/') + (entry.isFolder ? "/." : ""));
        const qsizetype folders = entry.isFolder ? entry.parts.size() : entry.parts.size() - 1;
        QString path = root;
        for (qsizetype i = 0; i < folders; ++i) {
            path += u'/' + entry.parts[i];
            struct stat info {};
            if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
                return;  // missing from here on: nothing is in the way
            }
            if (!S_ISDIR(info.st_mode)) {
                refuse(QStringLiteral("%1 已经存在，但不是文件夹").arg(path));
            }
        }
        if (!entry.isFolder) {
            checkReplaceable(path + u'/' + entry.parts.back());
        }
    });
}

QString ZipReader::prepareEntry(const Entry& entry, const QString& root) {
    QString path = root;
    if (entry.isFolder) {
        for (const QString& part : entry.parts) {
            path += u'/' + part;
            createFolder(path);
        }
        return {};
    }
    for (qsizetype i = 0; i + 1 < entry.parts.size(); ++i) {
        path += u'/' + entry.parts[i];
        createFolder(path);
    }
    const QString target = path + u'/' + entry.parts.back();
    checkReplaceable(target);
    return target;
}

}  // namespace norvex
