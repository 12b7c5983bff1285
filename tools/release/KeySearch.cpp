#include "KeySearch.h"

#include "ReleaseTexts.h"
#include "platform/text/Errors.h"
#include "platform/files/PathRules.h"
#include "platform/files/SystemCalls.h"
#include "platform/zip/ZipEntryRules.h"
#include "platform/zip/ZipHandles.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cstring>
#include <limits>

namespace norvex::release {
namespace {

// Ed25519's algorithm identifier and the octet string that wraps the 32-byte
// seed: every PKCS#8 form of an Ed25519 key holds these bytes together,
// whatever comes before and after them. They are kept apart and joined when
// the search starts, so that this program, should it lie in a release, is
// not taken for a key.
constexpr char kEd25519Algorithm[] = "\x30\x05\x06\x03\x2b\x65\x70";
constexpr char kSeedOctets[] = "\x04\x22\x04\x20";
// What comes before them: the sequence's length and the version, in v1
// ("30 2e 02 01 00") and in v2 with the public key after the seed, either as
// "81 21 00 ..." ("30 51 02 01 01") or wrapped as "a1 23 03 21 00 ..."
// ("30 53 02 01 01"). The 16 bytes up to the seed fix the first 21
// characters of the PEM body.
constexpr const char* kPkcs8Heads[] = {"\x30\x2e\x02\x01\x00", "\x30\x51\x02\x01\x01",
                                       "\x30\x53\x02\x01\x01"};
constexpr qsizetype kPkcs8HeadSize = 5;
constexpr qsizetype kPemBodyFixed = 21;
constexpr qsizetype kSeedSize = 32;
// The base64 of the seed's first 30 bytes: the same whatever padding or line
// breaks the whole has.
constexpr qsizetype kSeedBase64Prefix = 40;

// A PEM line names a private key in libraries too ("-----BEGIN RSA PRIVATE
// KEY-----" is a string constant of every TLS library a product may ship):
// it counts only when a body follows, after at most a line end, blanks,
// quotes or an escaped line end ("\n" in JSON), as base64 or the header of
// an encrypted PKCS#1 key.
constexpr qsizetype kPemGap = 8;
constexpr qsizetype kPemBodyRun = 16;
constexpr qsizetype kPemContextUnits = kPemGap + 2 + kPemBodyRun;
constexpr char kEncryptedPkcs1[] = "Proc-Type:";

constexpr std::size_t kPairs = 1U << 16U;

std::uint16_t pairAt(const char* at) {
    return static_cast<std::uint16_t>((static_cast<unsigned>(static_cast<unsigned char>(at[0])) << 8U) |
                                      static_cast<unsigned char>(at[1]));
}

bool isBase64(int c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

QString inUtf16(const QString& form, const char* encoding) {
    return format(kReleaseKeyFormUtf16, {form, QString::fromLatin1(encoding)});
}

}  // namespace

KeySearch::KeySearch(QByteArrayView signingSeed) {
    addText("PRIVATE KEY-----", kReleaseKeyFormPem, true);
    const QByteArray der = QByteArray(kEd25519Algorithm) + kSeedOctets;
    addBinary(der, kReleaseKeyFormDer);
    addText(der.toHex(), kReleaseKeyFormDerHex);
    addText(der.toHex().toUpper(), kReleaseKeyFormDerHex);
    for (const char* head : kPkcs8Heads) {
        // (A head holds a zero byte: its length is given.)
        addText((QByteArray(head, kPkcs8HeadSize) + der).toBase64().left(kPemBodyFixed), kReleaseKeyFormDerBase64);
    }
    if (signingSeed.size() == kSeedSize) {
        const QByteArray seed = signingSeed.toByteArray();
        addBinary(seed, kReleaseKeyFormSeed);
        addText(seed.toHex(), kReleaseKeyFormSeedHex);
        addText(seed.toHex().toUpper(), kReleaseKeyFormSeedHex);
        addText(seed.toBase64().left(kSeedBase64Prefix), kReleaseKeyFormSeedBase64);
        addText(seed.toBase64(QByteArray::Base64UrlEncoding).left(kSeedBase64Prefix),
                kReleaseKeyFormSeedBase64Url);
    }
    prepare();
}

bool KeySearch::knows(const QByteArray& bytes) const {
    return std::any_of(patterns_.begin(), patterns_.end(), [&](const Pattern& p) { return p.bytes == bytes; });
}

void KeySearch::addBinary(const QByteArray& bytes, const QString& form) {
    if (!knows(bytes)) {
        patterns_.push_back({QByteArray(bytes.constData(), bytes.size()), form, form, Width::Bytes, false});
    }
}

void KeySearch::addText(const QByteArray& ascii, const QString& form, bool pemHeader) {
    if (knows(ascii)) {
        return;  // a seed's base64url is its base64 when neither has "+" or "/"
    }
    patterns_.push_back({ascii, form, form, Width::Bytes, pemHeader});
    QByteArray le;
    QByteArray be;
    for (const char c : ascii) {
        le.append(c).append('\0');
        be.append('\0').append(c);
    }
    const QString littleEndian = inUtf16(form, "UTF-16LE");
    const QString bigEndian = inUtf16(form, "UTF-16BE");
    patterns_.push_back({le, littleEndian, bigEndian, Width::Utf16Le, pemHeader});
    patterns_.push_back({be, bigEndian, littleEndian, Width::Utf16Be, pemHeader});
}

// The table of a Wu-Manber search with pairs of bytes as blocks: the window
// is as long as the shortest pattern, and a pair that ends no pattern's
// window lets it move on as far as that pair allows.
void KeySearch::prepare() {
    shortest_ = std::numeric_limits<qsizetype>::max();
    qsizetype longest = 0;
    for (const Pattern& p : patterns_) {
        shortest_ = std::min(shortest_, p.bytes.size());
        longest = std::max(longest, p.bytes.size());
    }
    overlap_ = longest + 2 * kPemContextUnits;
    const auto farthest = static_cast<std::uint8_t>(shortest_ - 1);
    shift_.assign(kPairs, farthest);
    for (std::size_t k = 0; k < patterns_.size(); ++k) {
        const char* bytes = patterns_[k].bytes.constData();
        for (qsizetype at = 0; at + 2 <= shortest_; ++at) {
            std::uint8_t& shift = shift_[pairAt(bytes + at)];
            shift = std::min(shift, static_cast<std::uint8_t>(shortest_ - 2 - at));
        }
        candidates_.emplace_back(pairAt(bytes + shortest_ - 2), static_cast<std::uint16_t>(k));
    }
    std::sort(candidates_.begin(), candidates_.end());
}

KeySearch::Match KeySearch::scan(const char* data, qsizetype size, qsizetype limit) const {
    qsizetype start = 0;
    while (start < limit) {
        const std::uint16_t pair = pairAt(data + start + shortest_ - 2);
        if (const std::uint8_t shift = shift_[pair]; shift != 0) {
            start += shift;
            continue;
        }
        const auto [first, last] = std::equal_range(candidates_.begin(), candidates_.end(),
                                                    std::pair<std::uint16_t, std::uint16_t>(pair, 0),
                                                    [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto it = first; it != last; ++it) {
            const Pattern& p = patterns_[it->second];
            const qsizetype end = start + p.bytes.size();
            const auto length = static_cast<std::size_t>(p.bytes.size());
            if (end <= size && std::memcmp(data + start, p.bytes.constData(), length) == 0 &&
                (!p.pemHeader || confirmed(p, data, size, end))) {
                return {&p, start};
            }
        }
        ++start;
    }
    return {};
}

bool KeySearch::confirmed(const Pattern& pattern, const char* data, qsizetype size, qsizetype end) const {
    const qsizetype width = pattern.width == Width::Bytes ? 1 : 2;
    // The character `n` places after the match; -1 past the data, and 0x100
    // for anything that is not ASCII.
    const auto unit = [&](qsizetype n) -> int {
        const qsizetype at = end + n * width;
        if (at + width > size) {
            return -1;
        }
        const auto byte = [&](qsizetype i) { return static_cast<int>(static_cast<unsigned char>(data[at + i])); };
        switch (pattern.width) {
        case Width::Bytes: return byte(0);
        case Width::Utf16Le: return byte(1) == 0 ? byte(0) : 0x100;
        case Width::Utf16Be: return byte(0) == 0 ? byte(1) : 0x100;
        }
        return -1;
    };
    qsizetype n = 0;
    while (n < kPemGap) {
        const int c = unit(n);
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t' || c == '"') {
            ++n;
        } else if (c == '\\' && (unit(n + 1) == 'n' || unit(n + 1) == 'r')) {
            n += 2;
        } else {
            break;
        }
    }
    qsizetype matched = 0;
    while (kEncryptedPkcs1[matched] != '\0' && unit(n + matched) == kEncryptedPkcs1[matched]) {
        ++matched;
    }
    if (kEncryptedPkcs1[matched] == '\0') {
        return true;
    }
    qsizetype run = 0;
    while (run < kPemBodyRun && isBase64(unit(n + run))) {
        ++run;
    }
    return run == kPemBodyRun;
}

std::optional<QString> KeySearch::search(const Read& read) const {
    // Each round searches the starts before `limit`: far enough from the
    // end that the longest pattern and a PEM body's first characters are in
    // the buffer. The rest is kept and searched with the next chunk.
    std::vector<char> buffer(static_cast<std::size_t>(overlap_ + kChunkSize));
    qsizetype kept = 0;
    qint64 offset = 0;  // of the buffer's first byte in the stream
    for (;;) {
        const qint64 got = read(buffer.data() + kept, kChunkSize);
        const bool last = got <= 0;
        const qsizetype size = kept + (last ? 0 : static_cast<qsizetype>(got));
        const qsizetype limit = last ? size - shortest_ + 1 : size - overlap_;
        if (limit > 0) {
            if (const Match found = scan(buffer.data(), size, limit); found.pattern != nullptr) {
                // Text is laid out in units from the start of its file.
                const bool odd = (offset + found.start) % 2 != 0;
                return odd ? found.pattern->formAtOdd : found.pattern->form;
            }
        }
        if (last) {
            return std::nullopt;
        }
        const qsizetype from = std::max<qsizetype>(limit, 0);
        std::memmove(buffer.data(), buffer.data() + from, static_cast<std::size_t>(size - from));
        kept = size - from;
        offset += from;
    }
}

std::optional<QString> KeySearch::searchFile(const QString& path) const {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;  // as before: a file nobody can read is not uploaded either
    }
    return search([&](char* into, qint64 most) { return file.read(into, most); });
}

std::vector<KeySearch::EntryFinding> KeySearch::searchArchive(const QString& path) const {
    std::vector<EntryFinding> found;
    int code = 0;
    const ZipArchiveHandle archive(zip_open(sys::libraryPath(path).constData(), ZIP_RDONLY, &code));
    if (!archive) {
        return found;
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        ZipEntry entry;
        try {
            entry = readZipEntry(archive.get(), index);
        } catch (const Error&) {
            continue;
        }
        if (entry.isFolder) {
            continue;
        }
        // An entry libzip cannot open (encrypted, an unknown method) holds
        // nothing we could read, nor could the updater.
        ZipFileHandle file(zip_fopen_index(archive.get(), index, 0));
        if (!file) {
            continue;
        }
        const std::optional<QString> form = search([&](char* into, qint64 most) {
            return static_cast<qint64>(zip_fread(file.get(), into, static_cast<zip_uint64_t>(most)));
        });
        if (form) {
            found.emplace_back(entry.name, *form);
        }
    }
    return found;
}

void privateKeyRule(const ReleaseState& state, QByteArrayView signingSeed, Findings& findings) {
    const KeySearch search(signingSeed);
    // Inside each listed archive first: what its entries hold is installed
    // on every customer's machine. An archive whose entries were reported
    // is not reported once more for its own bytes.
    QSet<QString> reported;
    QSet<QString> searched;
    for (const ListedArchive& archive : state.listed) {
        const std::optional<QString> file = state.fileOf(archive.path);
        if (!file || !QFileInfo(*file).isFile()) {
            continue;
        }
        const QString canonical = QFileInfo(*file).canonicalFilePath();
        if (searched.contains(canonical)) {
            continue;  // listed twice
        }
        searched.insert(canonical);
        for (const auto& [entry, form] : search.searchArchive(*file)) {
            findings.error(format(kReleasePrivateKeyInEntry, {archive.path, entry, form}));
            reported.insert(canonical);
        }
    }
    QDirIterator it(state.folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        if (!info.isFile() || reported.contains(info.canonicalFilePath())) {
            continue;  // a link to nothing, or to something that is no file
        }
        if (const std::optional<QString> form = search.searchFile(info.filePath())) {
            findings.error(format(kReleasePrivateKeyInFile, {shownPath(info.filePath()), *form}));
        }
    }
}

}  // namespace norvex::release
