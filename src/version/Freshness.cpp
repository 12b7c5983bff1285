/*
 * Judges a manifest's release section against the installation's tag, its recorded serial and the
 * time handed in. The three fields are read as text first, then tested in a fixed order: presence,
 * form, tag, serial, expiry. The first test that fails sets the verdict, so one manifest gives one
 * reason even when several apply.
 */
#include "version/Freshness.h"

#include "version/IniFile.h"

#include <QRegularExpression>

#include <utility>

namespace norvex {
namespace {

// Only ASCII letters fold: a tag is a folder name on the download server.
bool sameTag(const QString& a, const QString& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        x = (x >= u'A' && x <= u'Z') ? static_cast<char16_t>(x + 32) : x;
        y = (y >= u'A' && y <= u'Z') ? static_cast<char16_t>(y + 32) : y;
        if (x != y) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The form allows at most 19 digits, and 9999999999999999999 is below the 64-bit maximum of
// 18446744073709551615, so the conversion cannot overflow.
std::optional<std::uint64_t> parseSerial(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^[1-9][0-9]{0,18}$"));
    if (!form.match(text).hasMatch()) {
        return std::nullopt;
    }
    return text.toULongLong();
}

std::optional<QDateTime> parseExpires(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z$"));
    if (!form.match(text).hasMatch()) {
        return std::nullopt;
    }
    // In "2030-01-31T08:30:00Z" the date is the first 10 characters and the time the 8 from index
    // 11, past the "T".
    const QDate date = QDate::fromString(text.left(10), Qt::ISODate);
    const QTime time = QTime::fromString(text.mid(11, 8), Qt::ISODate);
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;  // a 30 February, say
    }
    return QDateTime(date, time, Qt::UTC);
}

FreshnessCheck checkFreshness(const IniSnapshot& manifest, const QString& installationTag,
                              std::optional<std::uint64_t> recordedSerial, const QDateTime& nowUtc,
                              bool keysBuiltIn) {
    FreshnessCheck check;
    const auto read = [&](const QString& key) {
        return manifest.readString(freshness::kSection, key, QString());
    };
    const QString serialText = read(freshness::kSerialKey);
    const QString expiresText = read(freshness::kExpiresKey);
    const QString tag = read(freshness::kTagKey);
    // Copies out what has been gathered so far: a Replayed verdict still carries the serial and an
    // Expired one the date, which the caller puts into its message.
    const auto refuse = [&](Freshness verdict, const QString& field = {}) {
        check.verdict = verdict;
        check.field = field;
        return check;
    };
    // Runs before the forms are looked at, so a missing tag is reported ahead of a malformed
    // serial.
    for (const auto& [key, text] : {std::pair{freshness::kSerialKey, serialText},
                                    std::pair{freshness::kExpiresKey, expiresText},
                                    std::pair{freshness::kTagKey, tag}}) {
        if (text.isEmpty() && keysBuiltIn) {
            return refuse(Freshness::Missing, key);
        }
    }
    if (!serialText.isEmpty()) {
        check.serial = parseSerial(serialText);
        if (!check.serial) {
            return refuse(Freshness::Malformed, freshness::kSerialKey);
        }
    }
    if (!expiresText.isEmpty()) {
        const std::optional<QDateTime> expires = parseExpires(expiresText);
        if (!expires) {
            return refuse(Freshness::Malformed, freshness::kExpiresKey);
        }
        check.expires = *expires;
    }
    if (!tag.isEmpty() && !sameTag(tag, installationTag)) {
        return refuse(Freshness::ForeignTag);
    }
    // With 7 recorded, 6 is refused and 7 passes; without a recorded serial there is nothing to
    // compare.
    if (check.serial && recordedSerial && *check.serial < *recordedSerial) {
        return refuse(Freshness::Replayed);
    }
    // A default QDateTime is invalid, which lets a manifest without an expiry through here; an
    // expiry equal to nowUtc still passes.
    if (check.expires.isValid() && check.expires < nowUtc) {
        return refuse(Freshness::Expired);
    }
    return check;
}

}  // namespace norvex
