#include "app/model/history/TimelineBar.h"

#include <algorithm>
#include <cmath>

#include "app/model/history/CappedSum.h"

namespace vorlane {
namespace {

std::int64_t totalBytes(std::span<const HistoryMinute> buckets) {
    std::int64_t total = 0;
    for (const auto& bucket : buckets) total = addCapped(total, bucket.activity.bytes);
    return total;
}

// 39 bytes or fewer give 0.2, 100,000,000 or more fill the bar.
double trafficLevel(std::int64_t bytes) {
    return std::clamp(std::log10(static_cast<double>(bytes)) * 0.125, 0.2, 1.0);
}

}  // namespace

TimelineBar TimelineBar::summary(std::span<const HistoryMinute> buckets, std::int64_t start) {
    if (buckets.empty()) return {Kind::empty, std::nullopt, 0.0, start};
    const auto total = totalBytes(buckets);

    const bool failed = std::any_of(buckets.begin(), buckets.end(), [](const HistoryMinute& b) {
        return (b.proxyDown || b.activity.refused >= 1) && b.mode != AppMode::blocked;
    });
    if (failed) return {Kind::outage, std::nullopt, kOutageLevel, start};
    if (std::any_of(buckets.begin(), buckets.end(), [](const HistoryMinute& b) { return b.paused; }))
        return {Kind::paused, std::nullopt, kPausedLevel, start};
    if (buckets.back().mode == AppMode::blocked) return {Kind::blocked, std::nullopt, kBlockedLevel, start};
    const bool anyBlocked =
        std::any_of(buckets.begin(), buckets.end(), [](const HistoryMinute& b) { return b.activity.blocked >= 1; });
    if (total == 0 && anyBlocked) return {Kind::blocked, std::nullopt, kBlockedLevel, start};

    // The busiest minute's mode; of equal maxima the earliest.
    const auto busiest = std::max_element(buckets.begin(), buckets.end(), [](const auto& a, const auto& b) {
        return a.activity.bytes < b.activity.bytes;
    });
    if (total > 0) return {Kind::traffic, busiest->mode, trafficLevel(total), start};
    const bool anyOpened =
        std::any_of(buckets.begin(), buckets.end(), [](const HistoryMinute& b) { return b.activity.opened >= 1; });
    if (anyOpened) return {Kind::traffic, busiest->mode, kQuietLevel, start};
    return {Kind::empty, std::nullopt, kQuietLevel, start};
}

}  // namespace vorlane
