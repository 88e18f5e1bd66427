#pragma once
// Per-minute traffic counters of one route, as the extension reports them.
#include <cstdint>
#include <vector>

#include "engine/support/Date.h"
#include "engine/support/Json.h"
#include "engine/support/Uuid.h"

namespace vorlane {

// Whole minutes since 1970-01-01T00:00:00 UTC, the fraction dropped towards zero.
std::int64_t minuteIndex(Date date);

// The counters of one route in one minute.
struct ActivityMinute {
    std::int64_t minute = 0;
    std::int64_t bytes = 0;
    std::int64_t opened = 0;
    std::int64_t refused = 0;
    std::int64_t blocked = 0;

    // Two samples of the same minute: counters only grow, so each becomes the larger of the
    // two. `minute` stays.
    void merge(const ActivityMinute& other);

    friend bool operator==(const ActivityMinute&, const ActivityMinute&) = default;
};

// One route's buckets within the window, oldest first under a steady clock.
struct RouteActivity {
    Uuid id;
    std::vector<ActivityMinute> minutes;

    friend bool operator==(const RouteActivity&, const RouteActivity&) = default;
};

template <>
struct JsonCodec<ActivityMinute> {
    static ActivityMinute decode(const Json& value);
    static Json encode(const ActivityMinute& value);
};

template <>
struct JsonCodec<RouteActivity> {
    static RouteActivity decode(const Json& value);
    static Json encode(const RouteActivity& value);
};

}  // namespace vorlane
