// The freshness section of a manifest: what it refuses, with and without
// release keys.

#include "version/Freshness.h"

#include "version/IniFile.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace norvex {
namespace {

// A fixed clock handed to the check, so the verdicts don't depend on the day the tests run. The
// Expired row lies one second before it, at 11:59:59.
const QDateTime kNow(QDate(2026, 12, 13), QTime(12, 0), Qt::UTC);

// One manifest section and the judgement it must get; the lines in release end with CRLF, as they
// are pasted into a manifest text.
struct FreshnessRow {
    const char* label;
    QByteArray release;                    // the lines of [Release]
    // nullopt stands for an installation that has recorded no serial yet, so there is nothing to
    // compare the manifest's serial with.
    std::optional<std::uint64_t> recorded;  // the installation's ReleaseSerial
    bool keys;
    Freshness verdict;
    // Filled in for Missing and Malformed rows. Left empty, it still demands something: the check
    // must then name no field.
    QString field = {};
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FreshnessRow; without it a failure would dump the row's raw bytes.
void PrintTo(const FreshnessRow& row, std::ostream* os) {
    *os << row.label;
}

class FreshnessTest : public ::testing::TestWithParam<FreshnessRow> {};

TEST_P(FreshnessTest, Judges) {
    const FreshnessRow& row = GetParam();
    // The header comes last before the row's lines, so they all fall under [Release]; an empty
    // release leaves that section without keys.
    const IniSnapshot manifest =
        IniSnapshot::parse("[VerInfo]\r\nVer=2.0.0\r\n[Release]\r\n" + row.release);
    const FreshnessCheck check = checkFreshness(manifest, "VelmoraCost", row.recorded, kNow, row.keys);
    EXPECT_EQ(check.verdict, row.verdict);
    EXPECT_EQ(check.field, row.field);
}

// Valid in every part at kNow. Against its serial 7, a recorded 6 or 7 passes, while 8 gives
// Replayed.
const QByteArray kGood = "Serial=7\r\nExpires=2027-01-12T00:00:00Z\r\nSoftWareTag=VelmoraCost\r\n";

// Labels become test names, so they must be unique and hold only letters, digits or underscores.
// Rows with keys mostly change one part of kGood; without keys, Serial=5 alone against a recorded
// 6 is Replayed, not Missing.
INSTANTIATE_TEST_SUITE_P(
    Sections, FreshnessTest,
    ::testing::Values(
        FreshnessRow{"Fresh", kGood, 6, true, Freshness::Fresh},
        FreshnessRow{"FirstEverAccepted", kGood, std::nullopt, true, Freshness::Fresh},
        FreshnessRow{"EqualSerial", kGood, 7, true, Freshness::Fresh},
        FreshnessRow{"LowerSerialIsAReplay", kGood, 8, true, Freshness::Replayed},
        FreshnessRow{"Expired", "Serial=7\r\nExpires=2026-12-13T11:59:59Z\r\nSoftWareTag=VelmoraCost\r\n", 6,
                     true, Freshness::Expired},
        FreshnessRow{"TagInOtherLetterCase", "Serial=7\r\nExpires=2027-01-12T00:00:00Z\r\nSoftWareTag=velmoracost\r\n",
                     6, true, Freshness::Fresh},
        FreshnessRow{"ForeignTag", "Serial=7\r\nExpires=2027-01-12T00:00:00Z\r\nSoftWareTag=OtherProduct\r\n", 6,
                     true, Freshness::ForeignTag},
        FreshnessRow{"NoSerial", "Expires=2027-01-12T00:00:00Z\r\nSoftWareTag=VelmoraCost\r\n", 6, true,
                     Freshness::Missing, "Serial"},
        FreshnessRow{"NoExpires", "Serial=7\r\nSoftWareTag=VelmoraCost\r\n", 6, true, Freshness::Missing,
                     "Expires"},
        FreshnessRow{"NoTag", "Serial=7\r\nExpires=2027-01-12T00:00:00Z\r\n", 6, true, Freshness::Missing,
                     "SoftWareTag"},
        FreshnessRow{"LeadingZero", "Serial=07\r\nExpires=2027-01-12T00:00:00Z\r\nSoftWareTag=VelmoraCost\r\n",
                     6, true, Freshness::Malformed, "Serial"},
        FreshnessRow{"SerialZero", "Serial=0\r\nExpires=2027-01-12T00:00:00Z\r\nSoftWareTag=VelmoraCost\r\n", 6,
                     true, Freshness::Malformed, "Serial"},
        FreshnessRow{"SignedSerial", "Serial=+7\r\nExpires=2027-01-12T00:00:00Z\r\nSoftWareTag=VelmoraCost\r\n",
                     6, true, Freshness::Malformed, "Serial"},
        FreshnessRow{"LocalTime", "Serial=7\r\nExpires=2027-01-12T00:00:00\r\nSoftWareTag=VelmoraCost\r\n", 6,
                     true, Freshness::Malformed, "Expires"},
        FreshnessRow{"NoSuchDay", "Serial=7\r\nExpires=2027-02-30T00:00:00Z\r\nSoftWareTag=VelmoraCost\r\n", 6,
                     true, Freshness::Malformed, "Expires"},
        // Without keys a manifest may carry none of it, but what it carries
        // still counts.
        FreshnessRow{"NoKeysNoSection", "", 6, false, Freshness::Fresh},
        FreshnessRow{"NoKeysReplay", "Serial=5\r\n", 6, false, Freshness::Replayed},
        FreshnessRow{"NoKeysExpired", "Expires=2020-01-01T00:00:00Z\r\n", 6, false, Freshness::Expired}),
    [](const auto& row) { return std::string(row.param.label); });

}  // namespace
}  // namespace norvex
