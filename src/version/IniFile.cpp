#include "version/IniFile.h"

#include "platform/text/CodePage.h"
#include "platform/text/Errors.h"
#include "platform/files/Files.h"
#include "platform/files/PathRules.h"

#include <QFileInfo>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace norvex {
namespace {

enum class Encoding { System, Utf8Bom, Utf16Le };

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr char kUtf16LeBom[] = "\xFF\xFE";

// One physical line of the file: its bytes as they stand, so that untouched
// lines are written back unchanged, its terminator ("\n" or "\r\n" in the
// file's encoding, empty on a last line without one) and its decoded text.
struct Line {
    QByteArray body;
    QByteArray eol;
    QString text;
};

enum class LineKind { Other, Section, Entry };

// Stays Other, with empty name and value, for blank lines, comments and lines without "=".
struct ParsedLine {
    LineKind kind = LineKind::Other;
    QString name;   // section name or key
    QString value;  // entry value, quotes removed
};

struct Document {
    Encoding encoding = Encoding::System;
    QByteArray bom;
    std::vector<Line> lines;
    // A UTF-16 file cut in the middle of a code unit: readable, but a line
    // added after that half unit would be out of step.
    bool brokenUnit = false;
};

// Takes UTF-16 bytes in pairs, low byte first: 41 00 gives "A". An odd byte at the end is left out
// of the text, though it remains in the line's body.
QString decode(Encoding encoding, QByteArrayView bytes) {
    if (encoding == Encoding::Utf16Le) {
        QString text;
        text.reserve(bytes.size() / 2);
        for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
            const auto lo = static_cast<unsigned char>(bytes[i]);
            const auto hi = static_cast<unsigned char>(bytes[i + 1]);
            text.append(QChar(static_cast<char16_t>(lo | (hi << 8))));
        }
        return text;
    }
    if (encoding == Encoding::Utf8Bom) {
        return QString::fromUtf8(bytes);
    }
    return codepage::fromSystem(bytes);
}

// The inverse of decode for one piece of text; it adds no byte-order mark, since the document
// carries that separately.
QByteArray encode(Encoding encoding, const QString& text) {
    if (encoding == Encoding::Utf16Le) {
        QByteArray bytes;
        bytes.reserve(text.size() * 2);
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            bytes.append(static_cast<char>(u & 0xFF));
            bytes.append(static_cast<char>(u >> 8));
        }
        return bytes;
    }
    if (encoding == Encoding::Utf8Bom) {
        return text.toUtf8();
    }
    return codepage::toSystem(text);
}

// Cuts the bytes into lines without losing any: the mark, then each body and terminator in order,
// add up to the input again. writeString relies on this to leave other lines as they were.
Document parseDocument(const QByteArray& data) {
    Document doc;
    qsizetype start = 0;
    if (data.startsWith(kUtf16LeBom)) {
        doc.encoding = Encoding::Utf16Le;
        start = 2;
    } else if (data.startsWith(kUtf8Bom)) {
        doc.encoding = Encoding::Utf8Bom;
        start = 3;
    }
    doc.bom = data.left(start);
    doc.brokenUnit = doc.encoding == Encoding::Utf16Le && (data.size() - start) % 2 != 0;

    // A line ends after "\n" (one code unit in UTF-16); a "\r" before it is
    // part of the terminator.
    const qsizetype unit = doc.encoding == Encoding::Utf16Le ? 2 : 1;
    // In UTF-16 both bytes must match: the unit U+010A is stored as 0A 01 and must not be taken
    // for a line feed.
    const auto isUnit = [&](qsizetype at, char c) {
        return at >= start && at + unit <= data.size() && data[at] == c &&
               (unit == 1 || data[at + 1] == '\0');
    };
    qsizetype lineStart = start;
    while (lineStart < data.size()) {
        qsizetype end = lineStart;
        // Steps by whole units from the line's start, so a UTF-16 scan never compares across two
        // neighbouring units.
        while (end + unit <= data.size() && !isUnit(end, '\n')) {
            end += unit;
        }
        Line line;
        if (end + unit > data.size()) {
            line.body = data.mid(lineStart);  // last line, no terminator
            end = data.size();
        } else {
            // For "a=1\r\n" from 0, the line feed is at 4 and the "\r" at 3: the body is 3 bytes,
            // the terminator 2, and the next line starts at 5.
            const bool cr = end - unit >= lineStart && isUnit(end - unit, '\r');
            const qsizetype eolStart = cr ? end - unit : end;
            line.body = data.mid(lineStart, eolStart - lineStart);
            line.eol = data.mid(eolStart, end + unit - eolStart);
            end += unit;
        }
        line.text = decode(doc.encoding, line.body);
        doc.lines.push_back(std::move(line));
        lineStart = end;
    }
    return doc;
}

ParsedLine parseLine(const QString& text) {
    ParsedLine parsed;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(u';')) {
        return parsed;
    }
    if (trimmed.startsWith(u'[')) {
        const qsizetype close = trimmed.indexOf(u']');
        parsed.kind = LineKind::Section;
        // Text after "]" is ignored; without a "]" the rest of the line is the name.
        parsed.name = (close < 0 ? trimmed.mid(1) : trimmed.mid(1, close - 1)).trimmed();
        return parsed;
    }
    // The first "=" splits the line, so "a=b=c" is key "a" with value "b=c". A line "=x" is an
    // entry with an empty name.
    const qsizetype eq = trimmed.indexOf(u'=');
    if (eq < 0) {
        return parsed;
    }
    parsed.kind = LineKind::Entry;
    parsed.name = trimmed.left(eq).trimmed();
    QString value = trimmed.mid(eq + 1).trimmed();
    // The size test keeps a lone quote character as a value. Blanks inside the quotes survive,
    // because trimming has already happened.
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front()) {
        value = value.mid(1, value.size() - 2);
    }
    parsed.value = std::move(value);
    return parsed;
}

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The file's bytes; nothing when it cannot be read or is larger than any INI
// file of ours. A link is followed: an installation may keep its version
// file as one.
std::optional<QByteArray> readBytes(const QString& path) {
    try {
        return files::readSmallFile(path, IniFile::kMaxFileBytes, files::Links::Follow);
    } catch (const Error&) {
        return std::nullopt;
    }
}

std::optional<Document> loadDocument(const QString& path) {
    std::optional<QByteArray> bytes = readBytes(path);
    if (!bytes) {
        return std::nullopt;
    }
    return parseDocument(*bytes);
}

// The entries of the first section called `section`, as (line index, parsed).
std::vector<std::pair<std::size_t, ParsedLine>> sectionEntries(const Document& doc,
                                                               const QString& section,
                                                               std::optional<std::size_t>* header) {
    std::vector<std::pair<std::size_t, ParsedLine>> entries;
    bool inside = false;
    for (std::size_t i = 0; i < doc.lines.size(); ++i) {
        ParsedLine parsed = parseLine(doc.lines[i].text);
        if (parsed.kind == LineKind::Section) {
            // The next section line ends the search even if it repeats the same name, which
            // matches the first-section rule of the reads.
            if (inside) {
                break;
            }
            if (sameName(parsed.name, section)) {
                inside = true;
                // Reported apart from the entries so that the caller can tell an empty section
                // from a missing one.
                if (header != nullptr) {
                    *header = i;
                }
            }
        } else if (inside && parsed.kind == LineKind::Entry) {
            entries.emplace_back(i, std::move(parsed));
        }
    }
    return entries;
}

}  // namespace

IniFile::IniFile(QString path) : path_(std::move(path)) {}

QString IniFile::readString(const QString& section, const QString& key,
                            const QString& defaultValue) const {
    return snapshot().readString(section, key, defaultValue);
}

QStringList IniFile::readSectionValues(const QString& section) const {
    return snapshot().readSectionValues(section);
}

IniSnapshot IniFile::snapshot() const {
    const std::optional<QByteArray> bytes = readBytes(path_);
    if (!bytes) {
        return {};
    }
    return IniSnapshot::parse(*bytes);
}

IniSnapshot IniSnapshot::parse(const QByteArray& bytes, qsizetype maxEntries) {
    IniSnapshot snapshot;
    const Document doc = parseDocument(bytes);
    qsizetype entries = 0;
    Section* current = nullptr;  // the section the lines belong to; null: none, or a repeat
    for (const Line& line : doc.lines) {
        ParsedLine parsed = parseLine(line.text);
        if (parsed.kind == LineKind::Section) {
            const QString name = parsed.name.toCaseFolded();
            // A repeated section gets null and its entries are dropped. The pointer goes into the
            // hash, where a later insertion may move things, but each insertion also replaces the
            // pointer, so a stale one is never used.
            current = snapshot.sections_.contains(name) ? nullptr : &snapshot.sections_[name];
        } else if (parsed.kind == LineKind::Entry) {
            // Counts entries outside any section and in repeated sections too, before storing
            // them. With a limit of 2 the third entry throws; a negative limit turns the count
            // off.
            if (maxEntries >= 0 && ++entries > maxEntries) {
                throw Error(QStringLiteral("INI 文件的条目超过 %1 个").arg(maxEntries));
            }
            if (current != nullptr) {
                QString value = parsed.value.left(IniFile::kMaxValueLength);
                const QString folded = parsed.name.toCaseFolded();
                // The first occurrence wins. The folded key and this copy of the value are taken
                // before both strings are moved into the entry list below.
                if (!current->firstValues.contains(folded)) {
                    current->firstValues.insert(folded, value);
                }
                current->entries.emplace_back(std::move(parsed.name), std::move(value));
            }
        }
    }
    return snapshot;
}

QString IniSnapshot::readString(const QString& section, const QString& key,
                                const QString& defaultValue) const {
    const auto found = sections_.constFind(section.toCaseFolded());
    if (found == sections_.cend()) {
        return defaultValue;
    }
    // The default is given only when the key is absent; a key with an empty value gives the empty
    // string.
    return found->firstValues.value(key.toCaseFolded(), defaultValue);
}

QStringList IniSnapshot::readSectionValues(const QString& section) const {
    QStringList lines;
    const auto found = sections_.constFind(section.toCaseFolded());
    if (found == sections_.cend()) {
        return lines;
    }
    // For a=1, b=2, A=3 this gives "a=1", "b=2", "A=1": each line keeps its own spelling of the
    // key. Entries with an empty name are skipped.
    for (const auto& [name, value] : found->entries) {
        if (!name.isEmpty()) {
            // The value of the key's first occurrence, as a single read gives it.
            lines.append(name + u'=' + found->firstValues.value(name.toCaseFolded()));
        }
    }
    return lines;
}

// Edits the file's lines in memory and replaces the file only at the end, so a refusal before that
// leaves it untouched.
void IniFile::writeString(const QString& section, const QString& key, const QString& value) {
    const auto fail = [this]() { return Error(QStringLiteral("Unable to write to ") + shownPath(path_)); };

    Document doc;
    const QFileInfo info(path_);
    if (info.exists()) {
        if (!info.isFile() || !info.isWritable()) {
            throw fail();
        }
        std::optional<Document> loaded = loadDocument(path_);
        // A half code unit at the end would put every line added after it out of step, so such a
        // file is refused.
        if (!loaded || loaded->brokenUnit) {
            throw fail();
        }
        doc = std::move(*loaded);
    }

    // Encoded like the rest of the file: two bytes in UTF-8, four in UTF-16.
    const QByteArray crlf = encode(doc.encoding, QStringLiteral("\r\n"));
    const auto newLine = [&](const QString& text) {
        return Line{encode(doc.encoding, text), crlf, text};
    };
    // A last line may lack a terminator; without one, the added line would run on from it.
    const auto terminate = [&](Line& line) {
        if (line.eol.isEmpty()) {
            line.eol = crlf;
        }
    };

    std::optional<std::size_t> header;
    const auto entries = sectionEntries(doc, section, &header);
    const auto existing = std::find_if(entries.begin(), entries.end(),
                                       [&](const auto& e) { return sameName(e.second.name, key); });
    if (existing != entries.end()) {
        // Keep the key as it is written (indentation included) and the line's
        // own terminator; replace what follows the "=".
        Line& line = doc.lines[existing->first];
        // An entry has an "=", so the index is valid. "  Key = old" becomes "  Key =new": blanks
        // and quotes after the "=" go with the old value.
        line.text = line.text.left(line.text.indexOf(u'=')) + u'=' + value;
        line.body = encode(doc.encoding, line.text);
    } else if (header) {
        // The new key goes right after the section's last entry, or after its header when it has
        // none, so comments or blank lines that follow stay below it.
        const std::size_t after = entries.empty() ? *header : entries.back().first;
        terminate(doc.lines[after]);
        doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(after + 1),
                         newLine(key + u'=' + value));
    } else {
        if (!doc.lines.empty()) {
            terminate(doc.lines.back());
        }
        doc.lines.push_back(newLine(u'[' + section + u']'));
        doc.lines.push_back(newLine(key + u'=' + value));
    }

    QByteArray bytes = doc.bom;
    for (const Line& line : doc.lines) {
        // Untouched lines go back from their stored bytes, not re-encoded from text, so bytes that
        // do not survive decoding are kept.
        bytes += line.body + line.eol;
    }

    try {
        files::writeReplacing(path_, bytes);
    } catch (const Error&) {
        // Callers get the same message for each kind of write failure, in place of the lower
        // layer's own.
        throw fail();
    }
}

}  // namespace norvex
