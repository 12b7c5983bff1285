#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace norvex::test {

// One entry of an archive made byte by byte, so that a test can store what
// ordinary archivers never write: any name bytes and flags, a wrong CRC, a
// method we do not support, a damaged deflate stream.
struct ZipEntrySpec {
    QByteArray name{};                        // the stored name bytes
    QByteArray data{};                        // the uncompressed data
    std::uint16_t method = 8;                 // 0 and 8 are compressed here; others store data as is
    std::uint16_t flags = 0;                  // general-purpose flags (bit 11: UTF-8 name)
    QByteArray extra{};                       // extra fields, in the local and the central header
    std::uint8_t madeBy = 3;                  // high byte of "version made by"
    std::uint32_t externalAttributes = 0100644u << 16;
    std::uint16_t dosDate = (41u << 9) | (3u << 5) | 14u;  // 2021-03-14
    std::uint16_t dosTime = (9u << 11) | (26u << 5) | 26u;  // 09:26:52
    std::optional<std::uint32_t> crc{};       // the stored CRC, when not the data's own
    std::optional<QByteArray> compressed{};   // the stored data bytes, when not made from data
    std::optional<std::uint32_t> declaredSize{};  // the uncompressed size in the headers
    std::optional<QByteArray> localName{};    // the local header's name, when not name
    std::optional<QByteArray> localExtra{};   // the local header's extra fields, when not extra
    std::optional<std::uint32_t> centralOffset{};  // where the directory says the header is
    enum class Descriptor { None, Signed, Unsigned };
    // With a descriptor (flag bit 3), the local header's CRC and sizes are 0
    // and follow the data, as streaming writers store them.
    Descriptor descriptor = Descriptor::None;
    // Sizes in a Zip64 extended information field, the headers' size fields
    // 0xFFFFFFFF (0 in a streamed local header); a descriptor then carries
    // 8-byte sizes.
    bool zip64 = false;
};

// The archive: local headers and data in the order given, then the central
// directory in centralOrder (indices into entries; empty: the same order).
QByteArray buildZip(const std::vector<ZipEntrySpec>& entries,
                    const std::vector<std::size_t>& centralOrder = {});

// Raw deflate data (no zlib header), as method 8 stores it.
QByteArray deflateRaw(const QByteArray& data);

std::uint32_t crc32Of(const QByteArray& bytes);

// The Info-ZIP Unicode path extra field (0x7075) naming an entry
// unicodeName. It carries the CRC of crcOf, which matches when crcOf is the
// entry's stored name and is stale otherwise.
QByteArray unicodePathField(const QByteArray& crcOf, const QString& unicodeName);

std::uint16_t dosDate(int year, int month, int day);
std::uint16_t dosTime(int hour, int minute, int second);

}  // namespace norvex::test
