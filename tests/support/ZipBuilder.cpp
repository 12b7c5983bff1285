/*
 * Builds a ZIP archive in memory from entry descriptions, writing every header field by hand so
 * that a test can make single fields disagree with the data. One pass over the entries appends
 * each local header and its data to the archive and prepares the matching central record on the
 * side. The central records follow in the wanted order, and the end records close the archive.
 * Offsets are the archive's size at the moment a part begins, so the order of the appends is what
 * makes them right. Values a test overrides are written as given, without a check.
 */
#include "support/ZipBuilder.h"

#include <zlib.h>

#include <stdexcept>

namespace norvex::test {

namespace {

// Low byte first, as ZIP stores all numbers; bits above the lower 16 are dropped. Through put32,
// 0x04034b50 becomes the bytes 50 4b 03 04, which begin with "PK".
void put16(QByteArray& out, std::uint32_t value) {
    out.append(static_cast<char>(value & 0xFF));
    out.append(static_cast<char>((value >> 8) & 0xFF));
}

void put32(QByteArray& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

void put64(QByteArray& out, std::uint64_t value) {
    put32(out, static_cast<std::uint32_t>(value & 0xFFFFFFFF));
    put32(out, static_cast<std::uint32_t>(value >> 32));
}

// The Zip64 extended information field with both sizes.
QByteArray zip64Field(std::uint64_t uncompressed, std::uint64_t compressed) {
    QByteArray field;
    put16(field, 0x0001);
    // The length counts the two 8-byte sizes but not the 4 bytes of id and length. The
    // uncompressed size comes first here, the reverse of the order in the headers.
    put16(field, 16);
    put64(field, uncompressed);
    put64(field, compressed);
    return field;
}

std::uint32_t size32(const QByteArray& bytes) {
    return static_cast<std::uint32_t>(bytes.size());
}

}  // namespace

std::uint32_t crc32Of(const QByteArray& bytes) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.constData()), static_cast<uInt>(bytes.size())));
}

QByteArray deflateRaw(const QByteArray& data) {
    z_stream stream{};
    // Negative window bits make zlib write raw deflate data, without its own header and checksum,
    // which ZIP doesn't have.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // deflateBound gives the largest possible result, so a single call with Z_FINISH can complete
    // the stream; the buffer is cut to the real length afterwards.
    QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(data.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    // Checked only after deflateEnd, so that the throw doesn't leak zlib's state.
    if (result != Z_STREAM_END) {
        throw std::runtime_error("deflate failed");
    }
    return out;
}

QByteArray unicodePathField(const QByteArray& crcOf, const QString& unicodeName) {
    const QByteArray utf8 = unicodeName.toUtf8();
    QByteArray field;
    put16(field, 0x7075);
    // One version byte, four bytes of CRC, then the name: a name of 5 UTF-8 bytes gives 10.
    put16(field, 1 + 4 + size32(utf8));
    field.append('\x01');
    put32(field, crc32Of(crcOf));
    field.append(utf8);
    return field;
}

std::uint16_t dosDate(int year, int month, int day) {
    // Years count from 1980 in seven bits, so 1980 to 2107 fit. 2021-03-14 gives 41, 3 and 14,
    // packed as 0x526E.
    return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

std::uint16_t dosTime(int hour, int minute, int second) {
    // Seconds are kept in steps of two: 53 is stored as 26 and reads back as 52.
    return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

QByteArray buildZip(const std::vector<ZipEntrySpec>& entries,
                    const std::vector<std::size_t>& centralOrder) {
    QByteArray archive;
    std::vector<QByteArray> centralRecords;
    for (const ZipEntrySpec& e : entries) {
        QByteArray central;
        // Given bytes win over the method, so a damaged stream can stand under method 8. The CRC
        // and size below still come from data unless they are overridden too.
        const QByteArray stored = e.compressed ? *e.compressed
                                  : e.method == 8 ? deflateRaw(e.data)
                                                  : e.data;
        const std::uint32_t crc = e.crc.value_or(crc32Of(e.data));
        const std::uint32_t size = e.declaredSize.value_or(size32(e.data));
        // Taken before the local header is appended, so it points at that header's first byte.
        const std::uint32_t offset = size32(archive);
        const bool streamed = e.descriptor != ZipEntrySpec::Descriptor::None;
        const std::uint16_t flags = streamed ? e.flags | 0x08 : e.flags;
        const QByteArray localName = e.localName.value_or(e.name);
        QByteArray localExtra = e.localExtra.value_or(e.extra);
        QByteArray centralExtra = e.extra;
        if (e.zip64) {
            // The Zip64 field is put ahead of the entry's own extra fields. In a streamed local
            // header its sizes are 0, like the header's; the central field has the real ones.
            localExtra.prepend(streamed ? zip64Field(0, 0) : zip64Field(size, size32(stored)));
            centralExtra.prepend(zip64Field(size, size32(stored)));
        }
        // The version needed to extract: 4.5 for Zip64, 2.0 for deflate.
        const std::uint32_t needs = e.zip64 ? 45 : 20;
        const auto sizeField = [&](std::uint32_t value) { return e.zip64 ? 0xFFFFFFFFu : value; };

        put32(archive, 0x04034b50);
        put16(archive, needs);
        put16(archive, flags);
        put16(archive, e.method);
        put16(archive, e.dosTime);
        put16(archive, e.dosDate);
        put32(archive, streamed ? 0 : crc);
        put32(archive, streamed ? 0 : sizeField(size32(stored)));
        put32(archive, streamed ? 0 : sizeField(size));
        put16(archive, size32(localName));
        put16(archive, size32(localExtra));
        archive.append(localName);
        archive.append(localExtra);
        archive.append(stored);
        if (streamed) {
            if (e.descriptor == ZipEntrySpec::Descriptor::Signed) {
                put32(archive, 0x08074b50);
            }
            put32(archive, crc);
            if (e.zip64) {
                put64(archive, size32(stored));
                put64(archive, size);
            } else {
                put32(archive, size32(stored));
                put32(archive, size);
            }
        }

        put32(central, 0x02014b50);
        // The high byte names the system that made the entry: 3 (Unix) with version 20 gives
        // 0x0314. On Unix the upper half of the external attributes holds the file mode.
        put16(central, (std::uint32_t{e.madeBy} << 8) | needs);
        put16(central, needs);
        put16(central, flags);
        put16(central, e.method);
        put16(central, e.dosTime);
        put16(central, e.dosDate);
        put32(central, crc);
        put32(central, sizeField(size32(stored)));
        put32(central, sizeField(size));
        put16(central, size32(e.name));
        put16(central, size32(centralExtra));
        put16(central, 0);  // comment
        put16(central, 0);  // disk
        put16(central, 0);  // internal attributes
        put32(central, e.externalAttributes);
        put32(central, e.centralOffset.value_or(offset));
        central.append(e.name);
        central.append(centralExtra);
        centralRecords.push_back(central);
    }
    QByteArray central;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // One record is taken per entry, so a centralOrder that isn't empty needs at least as many
        // indices as there are entries; at() throws on a missing or too large one. A repeated
        // index lists one entry twice and leaves another out.
        central.append(centralRecords.at(centralOrder.empty() ? i : centralOrder.at(i)));
    }
    const std::uint32_t centralOffset = size32(archive);
    archive.append(central);
    // 0xFFFF in the classic count means "see the Zip64 record", so 65535 entries already need that
    // record, while 65534 don't.
    const bool zip64 = entries.size() > 0xFFFE;
    if (zip64) {
        // More entries than the classic record can count: a Zip64 end record
        // and its locator carry the count.
        const std::uint32_t zip64End = size32(archive);
        put32(archive, 0x06064b50);
        // The record's length after this field: 2 + 2 + 4 + 4 bytes and four 8-byte values make
        // 44.
        put64(archive, 44);
        put16(archive, 45);
        put16(archive, 45);
        put32(archive, 0);
        put32(archive, 0);
        put64(archive, entries.size());
        put64(archive, entries.size());
        put64(archive, static_cast<std::uint64_t>(central.size()));
        put64(archive, centralOffset);
        put32(archive, 0x07064b50);
        put32(archive, 0);
        // The locator gives the Zip64 record's own offset, saved before that record was appended.
        put64(archive, zip64End);
        put32(archive, 1);
    }
    put32(archive, 0x06054b50);
    put16(archive, 0);
    put16(archive, 0);
    put16(archive, zip64 ? 0xFFFF : static_cast<std::uint32_t>(entries.size()));
    put16(archive, zip64 ? 0xFFFF : static_cast<std::uint32_t>(entries.size()));
    put32(archive, size32(central));
    put32(archive, centralOffset);
    put16(archive, 0);
    return archive;
}

}  // namespace norvex::test
