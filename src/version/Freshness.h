#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace norvex {

class IniSnapshot;

// The manifest's freshness section, covered by its signature like every
// other byte:
//
//   [Release]
//   Serial=<decimal integer >= 1, no sign, no leading zeros>
//   Expires=<UTC time YYYY-MM-DDTHH:MM:SSZ>
//   SoftWareTag=<the tag the release is published under>
//
// A signed manifest is the vendor's word, but not a word about *now*: an
// attacker may serve an older signed one (a replay), the same one for ever
// (a freeze), or another product's (a foreign manifest). The serial only
// grows, the date ends a manifest's life, and the tag binds it to one
// product. The installation records the highest serial it accepted as
// ReleaseSerial in [VerInfo] of its version file.
namespace freshness {
inline const QString kSection = QStringLiteral("Release");
inline const QString kSerialKey = QStringLiteral("Serial");
inline const QString kExpiresKey = QStringLiteral("Expires");
inline const QString kTagKey = QStringLiteral("SoftWareTag");
inline const QString kRecordedSerialKey = QStringLiteral("ReleaseSerial");  // in [VerInfo]
}  // namespace freshness

enum class Freshness {
    Fresh,       // accepted (or, without release keys, nothing to check)
    Missing,     // a field is missing: `field` names it
    Malformed,   // a field is not in its form: `field` names it
    Replayed,    // Serial is lower than the one the installation recorded
    Expired,     // Expires is past
    ForeignTag,  // SoftWareTag is another product's
};

struct FreshnessCheck {
    Freshness verdict = Freshness::Fresh;
    QString field;                        // for Missing and Malformed
    std::optional<std::uint64_t> serial;  // the manifest's, when it has one
    QDateTime expires;                    // the manifest's, when it has one
};

// Reads and judges the freshness section. With release keys built in, all
// three fields are required; without, each is checked when present. The tag
// compares without regard to ASCII letter case. An equal serial is fresh; a
// higher serial with a lower version is fresh too (that is how a vendor
// retracts a release). recordedSerial: what the installation recorded, if
// anything.
FreshnessCheck checkFreshness(const IniSnapshot& manifest, const QString& installationTag,
                              std::optional<std::uint64_t> recordedSerial, const QDateTime& nowUtc,
                              bool keysBuiltIn);

// A serial as the section writes it: digits only, no leading zero, >= 1.
std::optional<std::uint64_t> parseSerial(const QString& text);

// A time as the section writes it: exactly YYYY-MM-DDTHH:MM:SSZ, in UTC.
std::optional<QDateTime> parseExpires(const QString& text);

}  // namespace norvex
