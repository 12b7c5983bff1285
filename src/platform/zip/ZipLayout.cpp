#include "platform/zip/ZipLayout.h"

#include "platform/files/SystemCalls.h"
#include "platform/zip/ZipFailures.h"

#include <algorithm>
#include <system_error>
#include <limits>
#include <numeric>

namespace norvex {

namespace {

// What the error box says; "%1" and "%2" are entries' places in the directory.
const QString kDirectoryOutside = QStringLiteral("压缩文件已损坏（目录超出了文件范围）");
const QString kDirectoryDamaged = QStringLiteral("压缩文件已损坏（目录记录不完整）");
const QString kLocalHeaderDisagrees =
    QStringLiteral("压缩文件已损坏（第 %1 个条目的文件头与目录不一致）");
const QString kDataOutside = QStringLiteral("压缩文件已损坏（第 %1 个条目的数据超出了文件范围）");
const QString kDataOverlaps = QStringLiteral("压缩文件已损坏（第 %1 个和第 %2 个条目的数据互相重叠）");

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kEncryptedFlag = 0x0001;

constexpr std::uint64_t kLocalHeaderSize = 30;
constexpr std::uint64_t kCentralHeaderSize = 46;
constexpr std::uint64_t kEndSize = 22;
constexpr std::uint64_t kZip64EndSize = 56;
constexpr std::uint64_t kZip64LocatorSize = 20;
constexpr std::uint64_t kMaxComment = 0xFFFF;

QString place(std::size_t index) {
    return QString::number(index + 1);
}

// Little-endian fields of a record read into memory; every read is checked
// against the record's end, so a short record is damage, never an overread.
class Fields {
public:
    Fields(const QByteArray& bytes, std::uint64_t begin, std::uint64_t end)
        : bytes_(bytes), at_(begin), end_(end) {}

    bool has(std::uint64_t n) const { return at_ <= end_ && n <= end_ - at_; }
    std::uint64_t at() const { return at_; }

    std::uint64_t take(int width) {
        if (!has(static_cast<std::uint64_t>(width))) {
            refuse(kDirectoryDamaged);
        }
        std::uint64_t value = 0;
        for (int i = width - 1; i >= 0; --i) {
            value = (value << 8) | static_cast<unsigned char>(bytes_[static_cast<qsizetype>(at_) + i]);
        }
        at_ += static_cast<std::uint64_t>(width);
        return value;
    }
    std::uint16_t u16() { return static_cast<std::uint16_t>(take(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(take(4)); }
    std::uint64_t u64() { return take(8); }

    QByteArray bytes(std::uint64_t n) {
        if (!has(n)) {
            refuse(kDirectoryDamaged);
        }
        const QByteArray out = bytes_.mid(static_cast<qsizetype>(at_), static_cast<qsizetype>(n));
        at_ += n;
        return out;
    }
    void skip(std::uint64_t n) {
        if (!has(n)) {
            refuse(kDirectoryDamaged);
        }
        at_ += n;
    }

private:
    const QByteArray& bytes_;
    std::uint64_t at_;
    std::uint64_t end_;
};

// Exactly n bytes at offset, or an error: a short read means the file ended.
QByteArray readAt(int fd, std::uint64_t offset, std::uint64_t n) {
    QByteArray out(static_cast<qsizetype>(n), Qt::Uninitialized);
    std::uint64_t done = 0;
    while (done < n) {
        std::size_t got = 0;
        if (const std::error_code err =
                sys::readAt(fd, out.data() + done, n - done, static_cast<std::int64_t>(offset + done), got)) {
            if (sys::is(err, std::errc::interrupted)) {
                continue;
            }
            refuse(withSystemReason(kZipReadFailed, err));
        }
        if (got == 0) {
            refuse(kZipNotAnArchive);
        }
        done += static_cast<std::uint64_t>(got);
    }
    return out;
}

// True when [offset, offset + size) lies within [0, limit).
bool fits(std::uint64_t offset, std::uint64_t size, std::uint64_t limit) {
    return offset <= limit && size <= limit - offset;
}

struct Directory {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t entries = 0;
};

// The Zip64 end record, when a locator right before the end record (at
// endOffset) points to one: its counts, sizes and offsets replace those in
// d. Returns where the directory must end: the Zip64 record, or else the
// end record.
std::uint64_t readZip64End(int fd, std::uint64_t endOffset, Directory& d) {
    if (endOffset < kZip64LocatorSize) {
        return endOffset;
    }
    const QByteArray locatorBytes = readAt(fd, endOffset - kZip64LocatorSize, kZip64LocatorSize);
    Fields locator(locatorBytes, 0, kZip64LocatorSize);
    if (locator.u32() != kZip64LocatorSignature) {
        return endOffset;
    }
    locator.skip(4);  // the disk holding the Zip64 record
    const std::uint64_t zip64Offset = locator.u64();
    if (!fits(zip64Offset, kZip64EndSize, endOffset - kZip64LocatorSize)) {
        refuse(kDirectoryOutside);
    }
    const QByteArray recordBytes = readAt(fd, zip64Offset, kZip64EndSize);
    Fields record(recordBytes, 0, kZip64EndSize);
    if (record.u32() != kZip64EndSignature) {
        refuse(kDirectoryDamaged);
    }
    record.skip(8 + 2 + 2);  // record size, versions
    if (record.u32() != 0 || record.u32() != 0) {
        refuse(kZipMultiDisk);
    }
    record.skip(8);  // entries on this disk
    d.entries = record.u64();
    d.size = record.u64();
    d.offset = record.u64();
    return zip64Offset;
}

// The end-of-central-directory record nearest the end of the file whose
// comment fits in what follows it, and its Zip64 counterpart when there is one.
Directory findDirectory(int fd, std::uint64_t fileSize) {
    if (fileSize < kEndSize) {
        refuse(kZipNotAnArchive);
    }
    const std::uint64_t tailSize = std::min(fileSize, kEndSize + kMaxComment);
    const std::uint64_t tailStart = fileSize - tailSize;
    const QByteArray tail = readAt(fd, tailStart, tailSize);

    for (std::uint64_t pos = tailSize - kEndSize + 1; pos-- > 0;) {
        Fields end(tail, pos, tailSize);
        if (end.u32() != kEndSignature) {
            continue;
        }
        const std::uint16_t disk = end.u16();
        const std::uint16_t directoryDisk = end.u16();
        end.skip(2);  // entries on this disk
        Directory d;
        d.entries = end.u16();
        d.size = end.u32();
        d.offset = end.u32();
        const std::uint16_t commentLength = end.u16();
        if (commentLength > tailSize - pos - kEndSize) {
            continue;  // a signature inside a comment, not the record
        }
        const std::uint64_t directoryLimit = readZip64End(fd, tailStart + pos, d);
        if (disk != 0 || directoryDisk != 0) {
            refuse(kZipMultiDisk);
        }
        if (!fits(d.offset, d.size, directoryLimit)) {
            refuse(kDirectoryOutside);
        }
        // Each record takes at least its fixed part: a count beyond that is
        // a lie, and must not size anything.
        if (d.entries > d.size / kCentralHeaderSize) {
            refuse(kDirectoryDamaged);
        }
        return d;
    }
    refuse(kZipNotAnArchive);
}

// A central record's extra fields, extraLength bytes at record's place.
// The Zip64 field holds, in this order, those of the four values whose
// ordinary field is full: it widens e's sizes and offset, and disk.
void readExtraFields(Fields& record, std::uint64_t extraLength, ZipLayoutEntry& e, std::uint32_t& disk) {
    const std::uint64_t extraEnd = record.at() + extraLength;
    while (record.at() + 4 <= extraEnd) {
        const std::uint16_t id = record.u16();
        const std::uint16_t length = record.u16();
        if (record.at() + length > extraEnd) {
            refuse(kDirectoryDamaged);
        }
        if (id != kZip64ExtraId) {
            record.skip(length);
            continue;
        }
        const std::uint64_t fieldEnd = record.at() + length;
        const auto widen = [&](std::uint64_t& value) {
            if (value != 0xFFFFFFFF) {
                return;
            }
            if (record.at() + 8 > fieldEnd) {
                refuse(kDirectoryDamaged);
            }
            value = record.u64();
        };
        widen(e.size);
        widen(e.compressedSize);
        widen(e.headerOffset);
        if (disk == 0xFFFF) {
            if (record.at() + 4 > fieldEnd) {
                refuse(kDirectoryDamaged);
            }
            disk = record.u32();
        }
        record.skip(fieldEnd - record.at());
    }
    record.skip(extraEnd - std::min(extraEnd, record.at()));
}

ZipLayoutEntry readCentralRecord(Fields& record) {
    if (record.u32() != kCentralHeaderSignature) {
        refuse(kDirectoryDamaged);
    }
    ZipLayoutEntry e;
    record.skip(4);  // versions
    e.flags = record.u16();
    e.method = record.u16();
    record.skip(4);  // time, date
    e.crc = record.u32();
    e.compressedSize = record.u32();
    e.size = record.u32();
    const std::uint16_t nameLength = record.u16();
    const std::uint16_t extraLength = record.u16();
    const std::uint16_t commentLength = record.u16();
    std::uint32_t disk = record.u16();
    record.skip(2 + 4);  // internal and external attributes
    e.headerOffset = record.u32();
    e.name = record.bytes(nameLength);

    readExtraFields(record, extraLength, e, disk);
    record.skip(commentLength);
    if (disk != 0) {
        refuse(kZipMultiDisk);
    }
    return e;
}

void checkLocalHeader(int fd, ZipLayoutEntry& e, std::size_t index, std::uint64_t directoryOffset) {
    if (!fits(e.headerOffset, kLocalHeaderSize, directoryOffset)) {
        refuse(kDataOutside.arg(place(index)));
    }
    const QByteArray fixed = readAt(fd, e.headerOffset, kLocalHeaderSize);
    Fields header(fixed, 0, kLocalHeaderSize);
    if (header.u32() != kLocalHeaderSignature) {
        refuse(kLocalHeaderDisagrees.arg(place(index)));
    }
    header.skip(2);  // version needed
    const std::uint16_t flags = header.u16();
    const std::uint16_t method = header.u16();
    header.skip(4 + 4 + 4 + 4);  // time, date, CRC, sizes: a data descriptor may hold them
    const std::uint64_t nameLength = header.u16();
    const std::uint64_t extraLength = header.u16();

    const std::uint64_t variable = nameLength + extraLength;
    if (!fits(e.headerOffset + kLocalHeaderSize, variable, directoryOffset)) {
        refuse(kDataOutside.arg(place(index)));
    }
    if (method != e.method || (flags & kEncryptedFlag) != (e.flags & kEncryptedFlag) ||
        nameLength != static_cast<std::uint64_t>(e.name.size()) ||
        readAt(fd, e.headerOffset + kLocalHeaderSize, nameLength) != e.name) {
        refuse(kLocalHeaderDisagrees.arg(place(index)));
    }
    e.dataOffset = e.headerOffset + kLocalHeaderSize + variable;
    if (!fits(e.dataOffset, e.compressedSize, directoryOffset)) {
        refuse(kDataOutside.arg(place(index)));
    }
}

}  // namespace

std::vector<ZipLayoutEntry> readZipLayout(int fd, std::uint64_t fileSize) {
    const Directory directory = findDirectory(fd, fileSize);
    const QByteArray records = readAt(fd, directory.offset, directory.size);
    Fields record(records, 0, directory.size);

    std::vector<ZipLayoutEntry> entries;
    entries.reserve(static_cast<std::size_t>(directory.entries));
    for (std::uint64_t i = 0; i < directory.entries; ++i) {
        entries.push_back(readCentralRecord(record));
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        checkLocalHeader(fd, entries[i], i, directory.offset);
    }

    // In file order, each entry (header and data) ends before the next begins.
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return entries[a].headerOffset < entries[b].headerOffset;
    });
    for (std::size_t k = 1; k < order.size(); ++k) {
        const ZipLayoutEntry& before = entries[order[k - 1]];
        const ZipLayoutEntry& after = entries[order[k]];
        if (before.dataOffset + before.compressedSize > after.headerOffset) {
            const auto [first, second] = std::minmax(order[k - 1], order[k]);
            refuse(kDataOverlaps.arg(place(first), place(second)));
        }
    }
    return entries;
}

}  // namespace norvex
