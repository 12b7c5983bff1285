// The INI reader and writer as a round trip: a value written reads back the
// same, and the rest of the file keeps its bytes.
//
// Input: <section> NUL <key> NUL <value> NUL <file bytes> (the file last, so
// that it may hold NUL bytes of its own, as UTF-16 does).
#include "FuzzSupport.h"
#include "platform/text/Errors.h"
#include "version/IniFile.h"

#include <QFile>

namespace {

// What a section, key or value can be at all in this format: one line, and
// for names no brackets, "=" or leading/trailing blanks.
QString usable(const QByteArray& bytes, bool name) {
    // Printable text only: control characters, the byte-order mark and
    // undecodable bytes are no names or values anybody writes.
    QString text;
    for (const QChar c : QString::fromUtf8(bytes).left(100)) {
        if (c.isPrint() && c != QChar(0xFEFF) && c != QChar::ReplacementCharacter) {
            text.append(c);
        }
    }
    if (name) {
        text.remove(u'=');
        text.remove(u'[');
        text.remove(u']');
        text.remove(u';');
    } else {
        // A value in quotes reads back without them, as the format has it.
        text.remove(u'"');
        text.remove(u'\'');
    }
    return text.trimmed();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QList<QByteArray> parts = norvex::fuzz::split(data, size, 3);
    const QString section = usable(parts[0], true);
    const QString key = usable(parts[1], true);
    const QString value = usable(parts[2], false);
    const QByteArray& before = parts[3];
    if (section.isEmpty() || key.isEmpty()) {
        return 0;
    }
    const QString path = norvex::fuzz::scratch().filePath(QStringLiteral("fuzz.ini"));
    QFile::remove(path);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            return 0;
        }
        file.write(before);
    }
    norvex::IniFile ini(path);
    // What the file's own encoding cannot hold cannot be expected back.
    try {
        ini.writeString(section, key, value);
    } catch (const norvex::Error&) {
        return 0;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        norvex::fuzz::violated("the file can be read after a write");
    }
    const QByteArray after = file.readAll();
    const QString read = ini.readString(section, key, QStringLiteral("\x01missing"));
    if (read != value) {
        std::fprintf(stderr, "wrote [%s] %s=%s, read %s\n", qUtf8Printable(section),
                     qUtf8Printable(key), qUtf8Printable(value), qUtf8Printable(read));
        norvex::fuzz::violated("a value written reads back the same");
    }
    // The bytes before the first and after the last difference: what lies
    // between in the old file is at most part of one line. A UTF-16 file is
    // compared in whole code units: a new line break "0A 00" must not match
    // half of an old unit "0A 0A" and pull the old line's own break into the
    // difference.
    const bool utf16 = before.startsWith("\xFF\xFE");
    qsizetype prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix]) {
        ++prefix;
    }
    if (utf16) {
        prefix -= prefix % 2;
    }
    qsizetype suffix = 0;
    while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
        ++suffix;
    }
    if (utf16) {
        suffix -= suffix % 2;
    }
    // A line break is "\n", or in a UTF-16 file the code unit 0x000A.
    bool breaks = false;
    for (qsizetype i = prefix; i < before.size() - suffix; ++i) {
        if (before[i] == '\n' && (!utf16 || (i % 2 == 0 && i + 1 < before.size() && before[i + 1] == '\0'))) {
            breaks = true;
        }
    }
    if (breaks) {
        std::fprintf(stderr, "before %s\nafter  %s\n", before.toHex(' ').constData(),
                     after.toHex(' ').constData());
        norvex::fuzz::violated("every other line keeps its bytes");
    }
    return 0;
}
