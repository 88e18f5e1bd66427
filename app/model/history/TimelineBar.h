#pragma once
// One bar of an activity strip: what a span of minutes of one rule looked like.
#include <cstdint>
#include <optional>
#include <span>

#include "app/model/history/HistoryMinute.h"
#include "engine/model/AppMode.h"

namespace vorlane {

struct TimelineBar {
    enum class Kind {
        traffic,      // traffic passed, in `mode` (the mode of the span's busiest minute)
        empty,        // nothing happened, or nothing is known
        outage,       // the proxy was down, connections were refused, or a cut-off or a gap the
                      // guard held (pinned apps kept offline) covers the span
        unprotected,  // an unguarded gap (for a shared strip also an update) covers the span
        blocked,      // the rule was in "blocked" mode, or only blocked connections were counted
        paused,       // protection was paused, or an update covers the span
    };

    static constexpr double kOutageLevel = 1.0;
    static constexpr double kPausedLevel = 0.5;
    static constexpr double kBlockedLevel = 0.35;
    static constexpr double kQuietLevel = 0.15;  // buckets without bytes

    Kind kind = Kind::empty;
    std::optional<AppMode> mode;  // present for `traffic` only
    double level = 0;             // fraction of the full height, 0 to 1
    std::int64_t start = 0;       // minute index of the first minute covered

    // The bar of one span from its buckets (ascending by minute, only minutes that have one).
    static TimelineBar summary(std::span<const HistoryMinute> buckets, std::int64_t start);

    friend bool operator==(const TimelineBar&, const TimelineBar&) = default;
};

}  // namespace vorlane
