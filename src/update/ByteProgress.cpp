/*
 * Turns byte counts into the text of a progress line and measures the speed shown in it. RateMeter
 * keeps timed samples of a running total, and bytesPerSecond() yields the optional speed that
 * formatByteLine takes; while it is empty, the line ends after the sizes. Samples must be added in
 * time order, since the span runs from the first to the last.
 */
#include "update/ByteProgress.h"

#include "update/RunTexts.h"

#include <cmath>

namespace norvex {

QString formatBytes(std::uint64_t bytes) {
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
    if (bytes < 1024) {
        return QStringLiteral("%1 B").arg(bytes);
    }
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // The second condition stops at TB, so larger counts just show a larger number. 5242880 bytes
    // start as 5120 KB and pass once through here, giving "5.0 MB".
    while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(kUnits[unit]));
}

QString formatTimeLeft(std::chrono::seconds left) {
    // A negative duration counts as zero.
    const long long total = std::max<long long>(0, left.count());
    if (total < 60) {
        return runtext::format(runtext::kTimeLeftSeconds, {QString::number(total)});
    }
    if (total < 3600) {
        return runtext::format(runtext::kTimeLeftMinutes,
                               {QString::number(total / 60), QString::number(total % 60)});
    }
    // 7500 seconds give 2 hours and 300 / 60 = 5 minutes; leftover seconds are dropped.
    return runtext::format(runtext::kTimeLeftHours,
                           {QString::number(total / 3600), QString::number(total % 3600 / 60)});
}

QString formatByteLine(std::uint64_t received, std::uint64_t total,
                       std::optional<double> bytesPerSecond) {
    static const QString kSeparator = QStringLiteral(" · ");
    QString line = formatBytes(received);
    if (total > 0) {
        line += QStringLiteral(" / ") + formatBytes(total);
    }
    if (!bytesPerSecond) {
        return line;
    }
    line += kSeparator + formatBytes(static_cast<std::uint64_t>(*bytesPerSecond)) +
            QStringLiteral("/s");
    // Both counts are unsigned, so the difference would wrap if more arrived than announced.
    if (total > received && *bytesPerSecond >= 1.0) {
        const double left = static_cast<double>(total - received) / *bytesPerSecond;
        // The cap keeps the cast within range at tiny speeds, and rounding up turns 3.3 seconds
        // into 4.
        line += kSeparator + formatTimeLeft(std::chrono::seconds(
                                 static_cast<long long>(std::ceil(std::min(left, 1e9)))));
    }
    return line;
}

RateMeter::RateMeter(std::chrono::milliseconds window) : window_(window) {}

void RateMeter::reset() {
    samples_.clear();
}

void RateMeter::add(std::uint64_t received, Clock::time_point now) {
    if (!samples_.empty() && received < samples_.back().received) {
        samples_.clear();  // the transfer started over
    }
    samples_.push_back({now, received});
    // Keep one sample older than the window, so that it is always spanned.
    while (samples_.size() > 2 && now - samples_[1].at >= window_) {
        // With a 3 second window and samples at 0, 1, 2, 3 and 4 seconds, adding the last drops
        // only the one at 0.
        samples_.pop_front();
    }
}

std::optional<double> RateMeter::bytesPerSecond() const {
    if (samples_.size() < 2) {
        return std::nullopt;
    }
    const auto span = std::chrono::duration<double>(samples_.back().at - samples_.front().at);
    // Also keeps samples with the same time from dividing by zero.
    if (span.count() < 0.2) {
        return std::nullopt;
    }
    return static_cast<double>(samples_.back().received - samples_.front().received) / span.count();
}

}  // namespace norvex
