#pragma once
// The extension's traffic counters per route and minute, kept in memory for the last hour.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "engine/protocol/RouteActivity.h"
#include "engine/support/Date.h"
#include "engine/support/SleepingLock.h"
#include "engine/support/Uuid.h"

namespace vorlane {

class ActivityLog {
public:
    // The number of minute numbers a route's buckets may span, the current one included.
    static constexpr std::int64_t kWindow = 60;

    // What happened on a route: bytes moved, or a connection opened, refused or blocked.
    struct Event {
        enum class Kind { bytes, opened, refused, blocked };
        Kind kind = Kind::opened;
        std::int64_t count = 0;  // bytes only

        static constexpr Event bytes(std::int64_t count) { return Event{Kind::bytes, count}; }
        static constexpr Event opened() { return Event{Kind::opened, 0}; }
        static constexpr Event refused() { return Event{Kind::refused, 0}; }
        static constexpr Event blocked() { return Event{Kind::blocked, 0}; }
    };

    ActivityLog() = default;
    ActivityLog(const ActivityLog&) = delete;
    ActivityLog& operator=(const ActivityLog&) = delete;

    // Counts the event in the route's bucket of the date's minute and drops the route's buckets
    // that fell out of the window. Without a route nothing happens. Safe from any thread.
    void record(const Event& event, const std::optional<Uuid>& route, Date date);

    // Forgets, for good, every route outside `keep`; returns the buckets of the others that lie
    // within the window ending at `date`, routes without any left out, sorted by the
    // identifier's upper-case text. Safe from any thread; the result is an independent copy.
    std::vector<RouteActivity> snapshot(const std::set<Uuid>& keep, Date date);

private:
    // Identifiers are random, so folding the two halves spreads them well and costs far less
    // than a byte-wise hash on the path every relayed chunk takes.
    struct RouteHash {
        std::size_t operator()(const Uuid& id) const noexcept;
    };

    // The routes are spread over independently locked shards so that flows of different routes
    // rarely share a lock (one global lock halves the throughput at 8 threads and collapses
    // with more). A snapshot takes every shard's lock (in index order, while a record takes
    // only one), so it still sees and changes the whole log at one moment, exactly as if a
    // single lock guarded it.
    static constexpr std::size_t kShards = 1024;

    // Most shards hold one route, kept inline: its buckets are `older` followed by `current`,
    // and `current` shares a cache line with the lock, so a record of the current minute moves
    // one cache line between cores instead of three. Further routes of the shard live in
    // `others`, each as its plain list of buckets.
    struct alignas(64) Shard {
        // Written by every record. A record holds it for a few nanoseconds; a snapshot holds all
        // shards' at once, which is why it is not a std::mutex (SleepingLock says why).
        SleepingLock lock;
        bool hasInline = false;
        ActivityMinute current;
        // Read by every record; written when the inline route changes or a minute begins.
        alignas(64) Uuid inlineID;
        std::vector<ActivityMinute> older;
        std::unordered_map<Uuid, std::vector<ActivityMinute>, RouteHash> others;
    };

    std::unique_ptr<Shard[]> shards_ = std::make_unique<Shard[]>(kShards);
};

}  // namespace vorlane
