#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace norvex {

// "12.3 MB", "512 B", "1.2 GB": sizes in units of 1024, one decimal from KB
// on, as the desktop shows file sizes.
QString formatBytes(std::uint64_t bytes);

// "剩余约 12 秒", "剩余约 3 分 20 秒", "剩余约 2 小时 5 分".
QString formatTimeLeft(std::chrono::seconds left);

// The line under a download: done and total, speed, time left:
// "12.3 MB / 30.0 MB · 1.5 MB/s · 剩余约 12 秒". Without a total (0) only
// the bytes and the speed; without a speed yet, no speed and no time left.
QString formatByteLine(std::uint64_t received, std::uint64_t total,
                       std::optional<double> bytesPerSecond);

// The speed of a transfer over the last few seconds, from the byte counts it
// reports. Not thread-safe: feed and read it from one thread.
class RateMeter {
public:
    using Clock = std::chrono::steady_clock;

    explicit RateMeter(std::chrono::milliseconds window = std::chrono::seconds(3));

    // Starts over, for a new transfer.
    void reset();
    // Notes that `received` bytes had arrived at `now`.
    void add(std::uint64_t received, Clock::time_point now = Clock::now());
    // Bytes per second over the window; nothing until it spans some time.
    std::optional<double> bytesPerSecond() const;

private:
    struct Sample {
        Clock::time_point at;
        std::uint64_t received;
    };
    std::chrono::milliseconds window_;
    std::deque<Sample> samples_;
};

}  // namespace norvex
