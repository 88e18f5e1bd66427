#include "engine/model/ActivityLog.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace vorlane {

void ActivityLog::ShardLock::lock() noexcept {
    for (int spins = 0;;) {
        if (!locked_.exchange(true, std::memory_order_acquire)) return;
        // Wait on a plain read so that waiting does not take the cache line from the holder.
        while (locked_.load(std::memory_order_relaxed)) {
            if (++spins < 100) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            } else {
                std::this_thread::yield();  // the holder may have been preempted
            }
        }
    }
}

std::size_t ActivityLog::RouteHash::operator()(const Uuid& id) const noexcept {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::memcpy(&high, id.bytes().data(), sizeof high);
    std::memcpy(&low, id.bytes().data() + sizeof high, sizeof low);
    std::uint64_t mixed = (high ^ (low * 0x9E3779B97F4A7C15ULL));
    mixed = (mixed ^ (mixed >> 31)) * 0xBF58476D1CE4E5B9ULL;
    return static_cast<std::size_t>(mixed ^ (mixed >> 29));
}

ActivityLog::Shard& ActivityLog::shardFor(std::size_t hash) {
    // The map uses the low bits of the same hash; take the shard from the high ones.
    return shards_[(hash >> 48) % kShards];
}

void ActivityLog::record(const Event& event, const std::optional<Uuid>& route, Date date) {
    if (!route) return;
    const std::int64_t minute = minuteIndex(date);
    const std::size_t hash = RouteHash{}(*route);
    Shard& shard = shardFor(hash);

    const std::lock_guard guard(shard.lock);
    auto& buckets = shard.routes[*route];
    // Only the last bucket is compared: when the clock goes back, the earlier minute gets a
    // bucket of its own after the later one.
    const bool newBucket = buckets.empty() || buckets.back().minute != minute;
    if (newBucket) buckets.push_back(ActivityMinute{minute, 0, 0, 0, 0});
    ActivityMinute& bucket = buckets.back();
    switch (event.kind) {
        case Event::Kind::bytes:
            // Wrapping rather than undefined on an (unreachable) overflow.
            bucket.bytes = static_cast<std::int64_t>(static_cast<std::uint64_t>(bucket.bytes) +
                                                     static_cast<std::uint64_t>(event.count));
            break;
        case Event::Kind::opened: ++bucket.opened; break;
        case Event::Kind::refused: ++bucket.refused; break;
        case Event::Kind::blocked: ++bucket.blocked; break;
    }
    // Every bucket of minute `minute - kWindow` or earlier goes. When the last bucket already
    // had this minute, the pass made when it was appended removed them all, so the pass is only
    // needed after an append.
    if (newBucket) {
        const std::int64_t oldest = minute - kWindow;
        std::erase_if(buckets, [oldest](const ActivityMinute& b) { return b.minute <= oldest; });
    }
}

std::vector<RouteActivity> ActivityLog::snapshot(const std::set<Uuid>& keep, Date date) {
    const std::int64_t cutoff = minuteIndex(date) - kWindow;

    for (auto& shard : shards_) shard.lock.lock();
    struct Release {
        std::array<Shard, kShards>& shards;
        ~Release() {
            for (auto& shard : shards) shard.lock.unlock();
        }
    } release{shards_};

    std::vector<RouteActivity> result;
    for (auto& shard : shards_) {
        std::erase_if(shard.routes, [&keep](const auto& entry) { return !keep.contains(entry.first); });
        for (const auto& [id, buckets] : shard.routes) {
            RouteActivity activity{id, {}};
            std::copy_if(buckets.begin(), buckets.end(), std::back_inserter(activity.minutes),
                         [cutoff](const ActivityMinute& b) { return b.minute > cutoff; });
            if (!activity.minutes.empty()) result.push_back(std::move(activity));
        }
    }
    // The identifier text is the bytes in order as upper-case hexadecimal digits with hyphens
    // at fixed places, and '0'-'9' sort before 'A'-'F': byte order is that text's order.
    std::sort(result.begin(), result.end(),
              [](const RouteActivity& a, const RouteActivity& b) { return a.id < b.id; });
    return result;
}

}  // namespace vorlane
