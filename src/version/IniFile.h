#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace norvex {

// INI text read once, by the rules of IniFile below: every look-up after the
// parse costs a hash look-up, whatever the size of the text, and gives what
// IniFile would read from the same bytes.
class IniSnapshot {
public:
    IniSnapshot() = default;

    // Parses bytes (with their byte-order mark, if any). Throws norvex::Error
    // when they hold more than maxEntries entries.
    static IniSnapshot parse(const QByteArray& bytes, qsizetype maxEntries = -1);

    // As IniFile::readString and IniFile::readSectionValues.
    QString readString(const QString& section, const QString& key, const QString& defaultValue) const;
    QStringList readSectionValues(const QString& section) const;

private:
    struct Section {
        std::vector<std::pair<QString, QString>> entries;  // in file order
        QHash<QString, QString> firstValues;              // by case-folded key
    };
    QHash<QString, Section> sections_;  // the first of each name, by case-folded name
};

// An INI file named by its path, read and written the way the classic
// private-profile functions do it:
// - "[name]" starts a section; "key=value" lines up to the next section line
//   belong to it. Section names and keys match without regard to case.
// - Blanks around section names, keys and values are trimmed; one pair of
//   matching quotes ("..." or '...') around a value is removed. Lines without
//   "=" and lines starting with ";" are not entries.
// - A file that starts with a UTF-16LE byte-order mark is UTF-16; one that
//   starts with a UTF-8 byte-order mark is UTF-8; anything else is in the
//   system code page.
//
// Each call opens the file, works on it as it is at that moment, and closes it.
// A read follows a link at the file's name (an installation may keep its
// version file as one); a write puts the new file in the link's place.
class IniFile {
public:
    explicit IniFile(QString path);

    const QString& path() const { return path_; }

    // The value of the first entry with this key in the first section of this
    // name, at most kMaxValueLength code units long. When the file, the
    // section or the key is missing, or the file cannot be read, gives
    // defaultValue. An entry with an empty value gives the empty string.
    // Never throws.
    QString readString(const QString& section, const QString& key,
                       const QString& defaultValue) const;

    // One "key=value" line for every entry of the section, in file order, the
    // value being what readString gives for that key (so a key that stands
    // twice gives two lines with its first value). A missing or empty section
    // gives an empty list. Never throws.
    QStringList readSectionValues(const QString& section) const;

    // Sets the value of key in section. The entry is replaced where it stands,
    // a missing key is added to its section, a missing section is added at the
    // end and a missing file is created (in the system code page). Every other
    // byte of the file stays as it was, including its encoding, its line
    // endings and its comments; new lines end in CRLF. The file is replaced
    // atomically, so a failed write leaves the old file whole.
    // Throws Error("Unable to write to <path>") when the file cannot be written.
    void writeString(const QString& section, const QString& key, const QString& value);

    // The whole file read once; an empty snapshot when it cannot be read.
    IniSnapshot snapshot() const;

    static constexpr qsizetype kMaxValueLength = 2047;
    // The most bytes a file is read with: four times what a manifest may
    // weigh (a version file is a copy of one), so that no file of ours is
    // refused, and a huge one cannot take all the memory. A larger file
    // reads like one that cannot be read.
    static constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

private:
    QString path_;
};

}  // namespace norvex
