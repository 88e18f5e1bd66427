// Reading the history for the activity strips and the journal views.
#include <algorithm>

#include "app/model/history/History.h"

namespace vorlane {

std::vector<TimelineBar> History::bars(const Uuid& id, int count, int minutesPerBar, bool shared, Date now) const {
    std::vector<TimelineBar> out;
    if (count <= 0 || minutesPerBar <= 0) return out;
    out.reserve(static_cast<std::size_t>(count));

    const std::int64_t current = minuteIndex(now);
    const auto found = minutes_.find(id);
    const MinuteBuckets* buckets = found == minutes_.end() ? nullptr : found->second.get();
    std::vector<const Incident*> relevant;
    for (const auto& [key, incident] : incidents_)
        if (incident.concerns(id)) relevant.push_back(&incident);

    std::vector<HistoryMinute> span;
    for (int i = 0; i < count; ++i) {
        // The last bar covers the current minute and the minutes-per-bar - 1 before it.
        const std::int64_t first = current - std::int64_t{count - i} * minutesPerBar + 1;
        const std::int64_t end = first + minutesPerBar;
        span.clear();
        if (buckets)
            for (auto it = buckets->lower_bound(first); it != buckets->end() && it->first < end; ++it)
                span.push_back(it->second);

        const Date spanStart = Date::fromUnixTime(static_cast<double>(first) * 60.0);
        const Date spanEnd = Date::fromUnixTime(static_cast<double>(end) * 60.0);
        bool unprotected = false;
        bool cutOff = false;
        bool update = false;
        for (const auto* incident : relevant) {
            if (!(incident->start < spanEnd && incident->end >= spanStart)) continue;
            switch (incident->kind) {
                // A gap the kernel's guard held kept what is pinned offline: for the strip it
                // reads as the app cut off, not as traffic that went out unprotected.
                case Incident::Kind::unprotected:
                    if (incident->guarded)
                        cutOff = true;
                    else
                        unprotected = true;
                    break;
                case Incident::Kind::cutOff: cutOff = true; break;
                case Incident::Kind::update: update = true; break;
            }
        }
        if (unprotected || (shared && update))
            out.push_back({TimelineBar::Kind::unprotected, std::nullopt, TimelineBar::kOutageLevel, first});
        else if (cutOff)
            out.push_back({TimelineBar::Kind::outage, std::nullopt, TimelineBar::kOutageLevel, first});
        else if (update)
            out.push_back({TimelineBar::Kind::paused, std::nullopt, TimelineBar::kPausedLevel, first});
        else
            out.push_back(TimelineBar::summary(span, first));
    }
    return out;
}

std::vector<JournalEntry> History::journalOf(const std::optional<Uuid>& route) const {
    std::vector<JournalEntry> out;
    for (const auto& entry : journal_)
        if (!route || entry.route == route) out.push_back(entry);
    // Newest first; lines of one moment keep their order of appending.
    std::stable_sort(out.begin(), out.end(), [](const JournalEntry& a, const JournalEntry& b) { return a.date > b.date; });
    return out;
}

}  // namespace vorlane
