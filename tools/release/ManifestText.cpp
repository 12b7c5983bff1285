#include "ManifestText.h"

#include "platform/text/CodePage.h"

#include <QHash>

#include <optional>

namespace norvex::release {
namespace {

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr char kUtf16LeBom[] = "\xFF\xFE";

enum class Kind { Other, Section, Entry };

struct Parsed {
    Kind kind = Kind::Other;
    QString name;  // the section's, or the entry's key
};

// As IniFile reads a line; only names matter here.
Parsed parseLine(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(u';')) {
        return {};
    }
    if (trimmed.startsWith(u'[')) {
        const qsizetype close = trimmed.indexOf(u']');
        return {Kind::Section, (close < 0 ? trimmed.mid(1) : trimmed.mid(1, close - 1)).trimmed()};
    }
    const qsizetype eq = trimmed.indexOf(u'=');
    if (eq < 0) {
        return {};
    }
    return {Kind::Entry, trimmed.left(eq).trimmed()};
}

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

ManifestText::ManifestText(const QByteArray& bytes) {
    qsizetype start = 0;
    if (bytes.startsWith(kUtf16LeBom)) {
        encoding_ = Encoding::Utf16Le;
        start = 2;
    } else if (bytes.startsWith(kUtf8Bom)) {
        encoding_ = Encoding::Utf8;
        start = 3;
    }
    bom_ = bytes.left(start);
    const qsizetype unit = encoding_ == Encoding::Utf16Le ? 2 : 1;
    const QByteArray lf = encode(QStringLiteral("\n"));
    const QByteArray cr = encode(QStringLiteral("\r"));
    qsizetype crlfLines = 0;
    qsizetype lfLines = 0;
    for (qsizetype at = start; at < bytes.size();) {
        qsizetype end = at;
        while (end + unit <= bytes.size() && bytes.mid(end, unit) != lf) {
            end += unit;
        }
        Line line;
        if (end + unit > bytes.size()) {
            line.body = bytes.mid(at);  // the last line, without an ending
            end = bytes.size();
        } else {
            const bool withCr = end - unit >= at && bytes.mid(end - unit, unit) == cr;
            const qsizetype eolStart = withCr ? end - unit : end;
            line.body = bytes.mid(at, eolStart - at);
            line.eol = bytes.mid(eolStart, end + unit - eolStart);
            end += unit;
            ++(withCr ? crlfLines : lfLines);
            if (eol_.isEmpty()) {
                eol_ = line.eol;
            }
        }
        line.text = decode(line.body);
        lines_.push_back(std::move(line));
        at = end;
    }
    if (crlfLines != lfLines || eol_.isEmpty()) {
        eol_ = crlfLines >= lfLines ? cr + lf : lf;
    }
}

void ManifestText::set(const QString& section, const QString& key, const QString& value) {
    setAll(section, {{key, value}});
}

void ManifestText::setAll(const QString& section,
                          const std::vector<std::pair<QString, QString>>& values) {
    std::optional<std::size_t> header;
    std::optional<std::size_t> lastEntry;
    QHash<QString, std::size_t> firstEntry;  // case-folded key -> its line
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const Parsed parsed = parseLine(lines_[i].text);
        if (parsed.kind == Kind::Section) {
            if (header) {
                break;
            }
            header = sameName(parsed.name, section) ? std::optional(i) : std::nullopt;
        } else if (header && parsed.kind == Kind::Entry) {
            const QString folded = parsed.name.toCaseFolded();
            if (!firstEntry.contains(folded)) {
                firstEntry.insert(folded, i);
            }
            lastEntry = i;
        }
    }
    if (!header) {
        if (values.empty()) {
            return;
        }
        if (!lines_.empty()) {
            terminate(lines_.size() - 1);
            if (!lines_.back().text.trimmed().isEmpty()) {
                lines_.push_back(newLine({}));
            }
        }
        lines_.push_back(newLine(u'[' + section + u']'));
        for (const auto& [key, value] : values) {
            lines_.push_back(newLine(key + u'=' + value));
        }
        return;
    }
    std::vector<Line> added;
    for (const auto& [key, value] : values) {
        const auto found = firstEntry.constFind(key.toCaseFolded());
        if (found == firstEntry.cend()) {
            added.push_back(newLine(key + u'=' + value));
            continue;
        }
        Line& line = lines_[*found];
        line.text = line.text.left(line.text.indexOf(u'=')) + u'=' + value;
        line.body = encode(line.text);
    }
    if (added.empty()) {
        return;
    }
    const std::size_t after = lastEntry.value_or(*header);
    terminate(after);
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(after + 1), added.begin(), added.end());
}

void ManifestText::keepOnly(const QString& section, const QSet<QString>& keep) {
    QSet<QString> folded;
    for (const QString& key : keep) {
        folded.insert(key.toCaseFolded());
    }
    std::vector<Line> kept;
    kept.reserve(lines_.size());
    std::optional<std::size_t> header;  // in kept: the header of the section being read
    bool holdsMore = false;             // that section keeps a line other than blank ones
    // A section that goes at the end of the file takes the blank lines that
    // set it apart with it; one between others leaves them to part those.
    const auto closeSection = [&](bool atEnd) {
        if (header && !holdsMore) {
            kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(*header), kept.end());
            while (atEnd && !kept.empty() && kept.back().text.trimmed().isEmpty()) {
                kept.pop_back();
            }
        }
        header.reset();
    };
    for (Line& line : lines_) {
        const Parsed parsed = parseLine(line.text);
        if (parsed.kind == Kind::Section) {
            closeSection(false);
            if (sameName(parsed.name, section)) {
                header = kept.size();
                holdsMore = false;
            }
        } else if (header) {
            if (parsed.kind == Kind::Entry && !folded.contains(parsed.name.toCaseFolded())) {
                continue;
            }
            holdsMore = holdsMore || !line.text.trimmed().isEmpty();
        }
        kept.push_back(std::move(line));
    }
    closeSection(true);
    lines_ = std::move(kept);
}

QByteArray ManifestText::bytes() const {
    QByteArray out = bom_;
    for (const Line& line : lines_) {
        out += line.body + line.eol;
    }
    return out;
}

void ManifestText::terminate(std::size_t index) {
    if (lines_[index].eol.isEmpty()) {
        lines_[index].eol = eol_;
    }
}

QString ManifestText::decode(const QByteArray& bytes) const {
    switch (encoding_) {
    case Encoding::Utf16Le: {
        QString text;
        for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
            text.append(QChar(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                    (static_cast<unsigned char>(bytes[i + 1]) << 8))));
        }
        return text;
    }
    case Encoding::Utf8: return QString::fromUtf8(bytes);
    case Encoding::System: break;
    }
    return codepage::fromSystem(bytes);
}

QByteArray ManifestText::encode(const QString& text) const {
    switch (encoding_) {
    case Encoding::Utf16Le: {
        QByteArray bytes;
        for (const QChar c : text) {
            bytes.append(static_cast<char>(c.unicode() & 0xFF));
            bytes.append(static_cast<char>(c.unicode() >> 8));
        }
        return bytes;
    }
    case Encoding::Utf8: return text.toUtf8();
    case Encoding::System: break;
    }
    return codepage::toSystem(text);
}

}  // namespace norvex::release
