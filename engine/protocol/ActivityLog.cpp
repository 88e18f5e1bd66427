#include "engine/protocol/ActivityLog.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>

namespace vorlane {
namespace {

void apply(const ActivityLog::Event& event, ActivityMinute& bucket) {
    using Kind = ActivityLog::Event::Kind;
    switch (event.kind) {
        case Kind::bytes:
            // Wrapping rather than undefined on an (unreachable) overflow.
            bucket.bytes = static_cast<std::int64_t>(static_cast<std::uint64_t>(bucket.bytes) +
                                                     static_cast<std::uint64_t>(event.count));
            break;
        case Kind::opened: ++bucket.opened; break;
        case Kind::refused: ++bucket.refused; break;
        case Kind::blocked: ++bucket.blocked; break;
    }
}

// Every bucket of minute `minute - kWindow` or earlier goes. Only needed after a bucket was
// appended: while the last bucket keeps its minute, the pass made at its append removed them all.
void dropOld(std::vector<ActivityMinute>& buckets, std::int64_t minute) {
    const std::int64_t oldest = minute - ActivityLog::kWindow;
    std::erase_if(buckets, [oldest](const ActivityMinute& b) { return b.minute <= oldest; });
}

void appendWithin(std::vector<ActivityMinute>& to, const std::vector<ActivityMinute>& from, std::int64_t cutoff) {
    std::copy_if(from.begin(), from.end(), std::back_inserter(to),
                 [cutoff](const ActivityMinute& b) { return b.minute > cutoff; });
}

}  // namespace

std::size_t ActivityLog::RouteHash::operator()(const Uuid& id) const noexcept {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::memcpy(&high, id.bytes().data(), sizeof high);
    std::memcpy(&low, id.bytes().data() + sizeof high, sizeof low);
    std::uint64_t mixed = (high ^ (low * 0x9E3779B97F4A7C15ULL));
    mixed = (mixed ^ (mixed >> 31)) * 0xBF58476D1CE4E5B9ULL;
    return static_cast<std::size_t>(mixed ^ (mixed >> 29));
}

void ActivityLog::record(const Event& event, const std::optional<Uuid>& route, Date date) {
    if (!route) return;
    const std::int64_t minute = minuteIndex(date);
    // The maps use the low bits of the hash; the shard comes from the high ones.
    Shard& shard = shards_[(RouteHash{}(*route) >> 40) % kShards];

    const std::lock_guard guard(shard.lock);
    const bool inlineRoute = shard.hasInline && shard.inlineID == *route;
    if (!inlineRoute && !shard.hasInline && !shard.others.contains(*route)) {
        // A new route takes the free inline place: its list starts with this minute's bucket.
        shard.hasInline = true;
        shard.inlineID = *route;
        shard.older.clear();
        shard.current = ActivityMinute{minute, 0, 0, 0, 0};
        apply(event, shard.current);
        return;
    }
    if (inlineRoute) {
        // Only the last bucket is compared: when the clock goes back, the earlier minute gets a
        // bucket of its own after the later one.
        if (shard.current.minute != minute) {
            shard.older.push_back(shard.current);
            shard.current = ActivityMinute{minute, 0, 0, 0, 0};
            dropOld(shard.older, minute);  // `current` itself is never that old
        }
        apply(event, shard.current);
        return;
    }
    auto& buckets = shard.others[*route];
    const bool newBucket = buckets.empty() || buckets.back().minute != minute;
    if (newBucket) buckets.push_back(ActivityMinute{minute, 0, 0, 0, 0});
    apply(event, buckets.back());
    if (newBucket) dropOld(buckets, minute);
}

std::vector<RouteActivity> ActivityLog::snapshot(const std::set<Uuid>& keep, Date date) {
    const std::int64_t cutoff = minuteIndex(date) - kWindow;
    Shard* const begin = shards_.get();
    Shard* const end = begin + kShards;

    for (Shard* shard = begin; shard != end; ++shard) shard->lock.lock();
    struct Release {
        Shard* begin;
        Shard* end;
        ~Release() {
            for (Shard* shard = begin; shard != end; ++shard) shard->lock.unlock();
        }
    } release{begin, end};

    std::vector<RouteActivity> result;
    const auto add = [&result](RouteActivity activity) {
        if (!activity.minutes.empty()) result.push_back(std::move(activity));
    };
    for (Shard* shard = begin; shard != end; ++shard) {
        if (shard->hasInline && !keep.contains(shard->inlineID)) {
            shard->hasInline = false;
            shard->older = {};
        }
        if (shard->hasInline) {
            RouteActivity activity{shard->inlineID, {}};
            appendWithin(activity.minutes, shard->older, cutoff);
            appendWithin(activity.minutes, {shard->current}, cutoff);
            add(std::move(activity));
        }
        std::erase_if(shard->others, [&keep](const auto& entry) { return !keep.contains(entry.first); });
        for (const auto& [id, buckets] : shard->others) {
            RouteActivity activity{id, {}};
            appendWithin(activity.minutes, buckets, cutoff);
            add(std::move(activity));
        }
    }
    // The identifier text is the bytes in order as upper-case hexadecimal digits with hyphens
    // at fixed places, and '0'-'9' sort before 'A'-'F': byte order is that text's order.
    std::sort(result.begin(), result.end(),
              [](const RouteActivity& a, const RouteActivity& b) { return a.id < b.id; });
    return result;
}

}  // namespace vorlane
