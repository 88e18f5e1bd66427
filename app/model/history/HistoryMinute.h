#pragma once
// One minute of one tracked app, site or group.
#include <cstdint>
#include <map>

#include "engine/model/AppMode.h"
#include "engine/protocol/RouteActivity.h"

namespace vorlane {

struct HistoryMinute {
    ActivityMinute activity;            // the minute's index and counters
    AppMode mode = AppMode::direct;     // the item's mode when the bucket was made
    bool proxyDown = false;             // the item's proxy was reported failed in that minute
    bool paused = false;                // protection was paused in that minute

    friend bool operator==(const HistoryMinute&, const HistoryMinute&) = default;
};

// An item's buckets keyed by minute index (the `minute` of each bucket's activity).
using MinuteBuckets = std::map<std::int64_t, HistoryMinute>;

}  // namespace vorlane
