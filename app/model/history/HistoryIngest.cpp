// Folding each polled status into the minute history and the proxy outages.
#include <iterator>

#include "app/model/history/CappedSum.h"
#include "app/model/history/History.h"
#include "app/services/Texts.h"

namespace vorlane {

struct History::Poll {
    const RoutingProfile& profile;
    Date now;
    std::int64_t currentMinute = 0;
    bool paused = false;
    bool hasStatus = false;
    // The status's minutes by route; a route listed twice (a malformed status) has both lists
    // merged, which the counters' taking of maxima makes harmless.
    std::unordered_map<Uuid, std::vector<const std::vector<ActivityMinute>*>> activity;
    // The first health entry of each proxy.
    std::unordered_map<Uuid, ProxyCheck> health;
};

namespace {

// The name for the journal of the proxy an item is pinned to.
std::string proxyName(const Tracked& item, const RoutingProfile& profile) {
    const auto proxy = profile.proxy(item.proxyID);
    return proxy ? proxy->name : localized("Proxy");
}

std::int64_t refusedBetween(const MinuteBuckets& buckets, std::int64_t first, std::int64_t last) {
    std::int64_t total = 0;
    for (auto it = buckets.lower_bound(first); it != buckets.end() && it->first <= last; ++it)
        total = addCapped(total, it->second.activity.refused);
    return total;
}

}  // namespace

void History::ingest(const RoutingProfile& profile, const std::optional<EngineStatus>& status, bool paused, Date now,
                     const AffectedRules& affected) {
    Poll poll{.profile = profile, .now = now, .currentMinute = minuteIndex(now), .paused = paused,
              .hasStatus = status.has_value(), .activity = {}, .health = {}};
    if (status) {
        if (status->activity)
            for (const auto& route : *status->activity) poll.activity[route.id].push_back(&route.minutes);
        for (const auto& health : status->proxies) poll.health.emplace(health.id, health.state);
    }

    const auto tracked = Tracked::all(profile);
    for (const auto& item : tracked) ingestItem(item, poll);

    mergeIncidents(profile, tracked, status, now, affected);

    // Minutes of items that left the profile.
    std::unordered_set<Uuid> trackedIDs;
    for (const auto& item : tracked) trackedIDs.insert(item.id);
    const auto before = minutes_.size();
    std::erase_if(minutes_, [&](const auto& entry) { return !trackedIDs.contains(entry.first); });
    if (minutes_.size() != before) changed();

    save(now, false);
}

void History::ingestItem(const Tracked& item, const Poll& poll) {
    // The buckets are changed in place; `changed` tells whether they now differ from before.
    const bool isNew = !minutes_.contains(item.id);
    MinuteBuckets& buckets = writableMinutes(item.id);
    bool changed = isNew;
    // Buckets at or below this minute are out of the window.
    const std::int64_t outside = poll.currentMinute - kMinuteWindow;
    const auto fresh = [&item](std::int64_t minute) {
        return HistoryMinute{ActivityMinute{minute, 0, 0, 0, 0}, item.mode, false, false};
    };

    if (const auto reported = poll.activity.find(item.id); reported != poll.activity.end()) {
        for (const auto* list : reported->second) {
            // The status lists a route's minutes oldest first: each goes right after the last.
            auto hint = buckets.end();
            for (const auto& minute : *list) {
                if (minute.minute <= outside) continue;
                const auto count = buckets.size();
                const auto bucket = buckets.try_emplace(hint, minute.minute, fresh(minute.minute));
                const ActivityMinute was = bucket->second.activity;
                bucket->second.activity.merge(minute);
                if (buckets.size() != count || bucket->second.activity != was) changed = true;
                hint = std::next(bucket);
            }
        }
    }

    bool down = false;
    if (item.mode == AppMode::proxy && poll.hasStatus && item.proxyID) {
        const auto health = poll.health.find(*item.proxyID);
        down = health != poll.health.end() && health->second == ProxyCheck::failed;
    }
    if (down || poll.paused) {
        const auto [bucket, created] = buckets.try_emplace(poll.currentMinute, fresh(poll.currentMinute));
        const bool proxyDown = bucket->second.proxyDown || down;
        const bool paused = bucket->second.paused || poll.paused;
        if (created || proxyDown != bucket->second.proxyDown || paused != bucket->second.paused) changed = true;
        bucket->second.proxyDown = proxyDown;
        bucket->second.paused = paused;
    }

    while (!buckets.empty() && buckets.begin()->first <= outside) {
        buckets.erase(buckets.begin());
        changed = true;
    }
    if (changed) this->changed();

    if (!down) {
        const auto outage = outages_.find(item.id);
        if (outage == outages_.end()) return;
        const Date start = outage->second;
        outages_.erase(outage);
        // An outage recorded after now (the clock was set back) lasted nothing.
        double lasted = 0;
        std::int64_t refused = 0;
        if (start <= poll.now) {
            lasted = poll.now - start;
            refused = refusedBetween(buckets, minuteIndex(start), poll.currentMinute);
        }
        append(JournalEvent::recovered(proxyName(item, poll.profile), lasted, refused, item.name), item.id,
               JournalEntry::Kind::recovered, poll.now);
    } else if (!outages_.contains(item.id)) {
        outages_.emplace(item.id, poll.now);
        append(JournalEvent::outage(proxyName(item, poll.profile), item.name), item.id, JournalEntry::Kind::outage,
               poll.now);
    }
}

}  // namespace vorlane
