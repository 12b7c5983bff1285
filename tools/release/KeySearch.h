#pragma once

#include "ReleaseRules.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace norvex::release {

// Looks for a private key in whatever a release publishes, in the forms a
// key is kept, pasted or converted in: any PEM private key; Ed25519's PKCS#8
// DER, its hex and the base64 that opens its PEM body; and, when the key
// that signs is known, its 32-byte seed raw, as hex, base64 and base64url.
// Every text form is also looked for in UTF-16LE and UTF-16BE. A file or an
// archive entry is read once, a chunk at a time, whatever its size.
class KeySearch {
public:
    // Bytes read at a time. A key that straddles two chunks is found all
    // the same: the end of each chunk is searched again with the next.
    static constexpr qint64 kChunkSize = 1024 * 1024;

    // With the signing key's 32-byte seed, its own forms are looked for too;
    // a seed of another size is ignored.
    explicit KeySearch(QByteArrayView signingSeed = {});

    // Fills at most `most` bytes at `into`: how many it gave, 0 at the end,
    // negative when reading failed (what came before is still searched).
    using Read = std::function<qint64(char* into, qint64 most)>;

    // The form of the first key in the stream, in the vendor's words (never
    // a byte of the key); nothing when there is none.
    std::optional<QString> search(const Read& read) const;
    // The same for a file; nothing when it cannot be read.
    std::optional<QString> searchFile(const QString& path) const;

    // Every entry of a ZIP archive, decompressed, searched in turn: the
    // entry's name and the form, for each entry that holds a key. An
    // archive or an entry that cannot be read is passed over: the archive
    // rules report it.
    using EntryFinding = std::pair<QString, QString>;
    std::vector<EntryFinding> searchArchive(const QString& path) const;

private:
    enum class Width : std::uint8_t { Bytes, Utf16Le, Utf16Be };
    struct Pattern {
        QByteArray bytes;
        QString form;
        // UTF-16 text of either byte order matches both patterns, one byte
        // apart: the form when the match starts at an odd offset.
        QString formAtOdd;
        Width width = Width::Bytes;
        bool pemHeader = false;  // counts only when a PEM body follows
    };
    struct Match {
        const Pattern* pattern = nullptr;
        qsizetype start = 0;
    };

    bool knows(const QByteArray& bytes) const;
    void addBinary(const QByteArray& bytes, const QString& form);
    // The text, and its UTF-16 forms.
    void addText(const QByteArray& ascii, const QString& form, bool pemHeader = false);
    void prepare();
    // The first key starting before `limit` in data[0, size).
    Match scan(const char* data, qsizetype size, qsizetype limit) const;
    bool confirmed(const Pattern& pattern, const char* data, qsizetype size, qsizetype end) const;

    std::vector<Pattern> patterns_;
    // Multi-pattern search over the first `shortest_` bytes of each pattern:
    // how far the window may move on for each pair of bytes at its end, and
    // for the pairs that end a pattern's window, which patterns to compare.
    std::vector<std::uint8_t> shift_;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> candidates_;  // (pair, pattern), sorted
    qsizetype shortest_ = 0;
    qsizetype overlap_ = 0;  // kept from one chunk for the next
};

// Every file of the release folder (the work folders and the signature
// included) and every entry of each listed archive: an error for each that
// holds a private key, naming the file (and the entry) and the form.
// Everything in the folder is published. `signingSeed` is sign's own key's
// seed, empty elsewhere.
void privateKeyRule(const ReleaseState& state, QByteArrayView signingSeed, Findings& findings);

}  // namespace norvex::release
