#include "platform/zip/ZipOpening.h"

#include "platform/text/Errors.h"
#include "platform/files/Files.h"
#include "platform/files/SystemCalls.h"
#include "platform/zip/ZipFailures.h"
#include "platform/zip/ZipLayout.h"

#include <QHash>
#include <QStringList>

#include <system_error>

namespace norvex {
namespace {

// Two cases libzip would only call "not a ZIP archive" or worse, while an
// empty file is nearly always a download that came back empty.
void checkIsFile(const QString& path) {
    sys::Status info;
    if (sys::status(path, info)) {
        return;  // libzip tells why
    }
    if (info.kind == sys::Kind::Folder) {
        refuse(QStringLiteral("这是一个文件夹，不是 ZIP 压缩文件"));
    }
    if (info.kind == sys::Kind::File && info.size == 0) {
        refuse(QStringLiteral("文件是空的，不是 ZIP 压缩文件"));
    }
}

// libzip's own consistency check (ZIP_CHECKCONS) refuses archives that every
// unzip reads: those with data descriptors, or with local extra fields unlike
// the central ones, as streaming writers make them. crossCheck() keeps what
// that check was there for.
ZipArchiveHandle openWithLibzip(const QByteArray& nativePath) {
    ZipError error;
    zip_source_t* source = zip_source_file_create(nativePath.constData(), 0, -1, error.get());
    if (source == nullptr) {
        refuse(describeZipError(error.get()));
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, error.get());
    if (archive == nullptr) {
        // The source is ours again when the archive could not take it over.
        zip_source_free(source);
        refuse(describeZipError(error.get()));
    }
    return ZipArchiveHandle(archive);
}

std::vector<ZipLayoutEntry> readLayout(const QString& path) {
    int opened = -1;
    const std::error_code openError = sys::open(path, sys::kRead, opened);
    const files::Fd fd(opened);
    if (openError) {
        refuse(withSystemReason(kZipCannotOpenFile, openError));
    }
    sys::Status info;
    if (const std::error_code err = sys::status(fd.get(), info)) {
        refuse(withSystemReason(kZipReadFailed, err));
    }
    return readZipLayout(fd.get(), static_cast<std::uint64_t>(info.size));
}

// NTFS compares names through the upper-case table of the volume, one UTF-16
// unit at a time: no full case folding ("ß" is not "SS") and no
// normalization, but "ı" and "ſ" are "I" and "S". QChar's simple upper case
// of each unit comes close to that table (the one of the Windows that
// formatted the volume).
QString upperCasedAsNtfs(QString name) {
    for (QChar& c : name) {
        c = c.toUpper();
    }
    return name;
}

// Two names for one file ("a/b", "a\b", "./a/b") leave it to chance which of
// the two ends up installed. Letter case too, as NTFS sees it: on the
// systems the product comes from, "Bin/App.dll", "bin/app.dll" and
// "bın/app.dll" are one file.
class NameCheck {
public:
    void add(zip_t* archive, zip_uint64_t index) {
        const char* decoded = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
        if (decoded == nullptr) {
            refuse(describeZipError(zip_get_error(archive)));
        }
        const QString name = QString::fromUtf8(decoded);
        const QString key = upperCasedAsNtfs(files::partsInside(name).value_or(QStringList{}).join(u'/'));
        if (key.isEmpty()) {
            return;  // refused when extracted, with its own reason
        }
        if (seen_.contains(key)) {
            refuse(QStringLiteral("压缩文件已损坏（有重名的条目 %1）").arg(name));
        }
        seen_.insert(key, index);
    }

private:
    QHash<QString, zip_uint64_t> seen_;
};

// What libzip will read must be what was checked: the same entries, in the
// same order, with the same sizes. (Names are not compared: libzip hands out
// the Info-ZIP Unicode path in place of the stored bytes.)
std::vector<EntryFacts> crossCheck(zip_t* archive, const std::vector<ZipLayoutEntry>& layout) {
    if (zip_get_num_entries(archive, 0) != static_cast<zip_int64_t>(layout.size())) {
        refuse(kZipInconsistent);
    }
    std::vector<EntryFacts> facts(layout.size());
    NameCheck names;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        const ZipLayoutEntry& e = layout[i];
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, i, ZIP_FL_ENC_RAW, &stat) != 0) {
            refuse(describeZipError(zip_get_error(archive)));
        }
        if (stat.comp_size != e.compressedSize || stat.size != e.size || stat.crc != e.crc ||
            stat.comp_method != e.method) {
            refuse(kZipInconsistent);
        }
        facts[i] = {e.size, e.crc, e.method, e.compressedSize};
        names.add(archive, i);
    }
    return facts;
}

}  // namespace

OpenedZip openZip(const QString& archivePath) {
    try {
        checkIsFile(archivePath);
        OpenedZip opened;
        opened.archive = openWithLibzip(sys::libraryPath(archivePath));
        opened.facts = crossCheck(opened.archive.get(), readLayout(archivePath));
        return opened;
    } catch (const Error& e) {
        throw openFailure(archivePath, e.message(), e.systemError());
    }
}

ZipArchiveHandle reopenZip(const QString& archivePath) {
    int code = 0;
    zip_t* archive = zip_open(sys::libraryPath(archivePath).constData(), ZIP_RDONLY, &code);
    if (archive == nullptr) {
        throw openFailure(archivePath, describeZipError(code));
    }
    return ZipArchiveHandle(archive);
}

}  // namespace norvex
