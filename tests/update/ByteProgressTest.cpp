/*
 * Checks the progress line and the speed shown in it. A table pairs byte counts and an optional
 * speed with the exact text expected for them. The rate meter is fed fixed moments, so its window
 * is tested without waiting.
 */
#include "update/ByteProgress.h"

#include <gtest/gtest.h>

#include <ostream>

namespace norvex {
namespace {

using namespace std::chrono_literals;

struct LineRow {
    const char* name;
    std::uint64_t received;
    // 0 stands for an unknown size: neither a total nor a time left is shown.
    std::uint64_t total;
    // Without a value the speed is left out of the line, while 0.0 is shown as 0 B/s but gives no
    // time left.
    std::optional<double> speed;
    QString line;
};

void PrintTo(const LineRow& row, std::ostream* os) {
    *os << row.name;
}

class ByteLineTest : public ::testing::TestWithParam<LineRow> {};

TEST_P(ByteLineTest, ShowsWhatIsKnown) {
    const LineRow& row = GetParam();
    EXPECT_EQ(formatByteLine(row.received, row.total, row.speed), row.line);
}

constexpr std::uint64_t kMB = 1024 * 1024;

// HoursLeft: 2 GB at 100 KB/s take 20971.52 seconds, 5 hours and 49.5 minutes; the minutes are
// cut, not rounded.
INSTANTIATE_TEST_SUITE_P(
    Lines, ByteLineTest,
    ::testing::Values(
        LineRow{"Everything", 12 * kMB + 300 * 1024, 30 * kMB, 1.5 * kMB,
                QStringLiteral("12.3 MB / 30.0 MB · 1.5 MB/s · 剩余约 12 秒")},
        LineRow{"MinutesLeft", 1 * kMB, 301 * kMB, 1.0 * kMB,
                QStringLiteral("1.0 MB / 301.0 MB · 1.0 MB/s · 剩余约 5 分 0 秒")},
        LineRow{"HoursLeft", 0, 2048 * kMB, 100.0 * 1024,
                QStringLiteral("0 B / 2.0 GB · 100.0 KB/s · 剩余约 5 小时 49 分")},
        LineRow{"SizeUnknown", 512, 0, 256.0, QStringLiteral("512 B · 256 B/s")},
        LineRow{"NoSpeedYet", 2048, 4096, std::nullopt, QStringLiteral("2.0 KB / 4.0 KB")},
        LineRow{"Complete", 4096, 4096, 1024.0, QStringLiteral("4.0 KB / 4.0 KB · 1.0 KB/s")},
        LineRow{"Stalled", 1024, 4096, 0.0, QStringLiteral("1.0 KB / 4.0 KB · 0 B/s")}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(RateMeterTest, MeasuresOverItsWindowAndStartsOverWithANewTransfer) {
    RateMeter meter(3s);
    const auto t0 = RateMeter::Clock::time_point{} + 100s;
    EXPECT_FALSE(meter.bytesPerSecond());
    meter.add(0, t0);
    EXPECT_FALSE(meter.bytesPerSecond());
    meter.add(1000, t0 + 1s);
    ASSERT_TRUE(meter.bytesPerSecond());
    EXPECT_DOUBLE_EQ(*meter.bytesPerSecond(), 1000.0);

    // A slow start falls out of the window: the speed is the recent one.
    meter.add(11000, t0 + 2s);
    meter.add(21000, t0 + 3s);
    meter.add(31000, t0 + 4s);
    meter.add(41000, t0 + 5s);
    // The window reaches back to t0 + 2s: 30000 bytes in 3 seconds. Counted from t0 it would be
    // 8200.
    EXPECT_NEAR(*meter.bytesPerSecond(), 10000.0, 1.0);

    // Fewer bytes than before: a new transfer.
    meter.add(10, t0 + 6s);
    EXPECT_FALSE(meter.bytesPerSecond());
}

}  // namespace
}  // namespace norvex
