#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <utility>
#include <vector>

namespace norvex::release {

// The manifest as sign edits it: its lines as they stand, read by the same
// rules as IniFile (a UTF-16LE or UTF-8 byte-order mark, else the system
// code page; "[name]" sections; "key=value" entries, names without regard to
// case). Every byte sign does not change stays, and the lines it adds end
// the way the file's own lines do, so that a manifest kept with LF is not
// signed with CRLF in the middle of it, nor the other way round.
class ManifestText {
public:
    explicit ManifestText(const QByteArray& bytes);

    // Sets key in the first section of that name: the first entry of the key
    // is given the value where it stands (the key as written, the line's own
    // ending); a missing key goes after the section's last entry; a missing
    // section is added at the end, after a blank line.
    void set(const QString& section, const QString& key, const QString& value);

    // set for many keys of one section, in one pass over the lines: the
    // missing keys go after the section's last entry in the order given.
    // A release lists thousands of archives; one set each would cost the
    // square of that.
    void setAll(const QString& section, const std::vector<std::pair<QString, QString>>& values);

    // Removes every entry of the sections of that name whose key keep does
    // not hold (names without regard to case, as keep's are taken); a
    // section left with nothing but blank lines goes whole, its header too.
    void keepOnly(const QString& section, const QSet<QString>& keep);

    QByteArray bytes() const;

    // The ending new lines get: the one most lines of the file have (the
    // first line's on a tie), CRLF when no line has one.
    const QByteArray& lineEnd() const { return eol_; }

private:
    enum class Encoding { System, Utf8, Utf16Le };
    struct Line {
        QByteArray body;
        QByteArray eol;
        QString text;
    };

    QString decode(const QByteArray& bytes) const;
    QByteArray encode(const QString& text) const;
    Line newLine(const QString& text) const { return {encode(text), eol_, text}; }
    void terminate(std::size_t index);

    Encoding encoding_ = Encoding::System;
    QByteArray bom_;
    std::vector<Line> lines_;
    QByteArray eol_;
};

}  // namespace norvex::release
