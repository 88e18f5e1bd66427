#include "app/model/history/JournalMerge.h"

#include <algorithm>
#include <optional>
#include <string>

#include "app/services/Texts.h"

namespace vorlane::JournalMerge {
namespace {

// The proxy of an outage or recovery line; absent for every other line and for a line about no
// item.
std::optional<std::string> proxyOf(const JournalEntry& entry) {
    if (!entry.event || !entry.route) return std::nullopt;
    if (entry.kind == JournalEntry::Kind::outage) {
        if (const auto* outage = std::get_if<JournalEvent::Outage>(&entry.event->value)) return outage->proxy;
    }
    if (entry.kind == JournalEntry::Kind::recovered) {
        if (const auto* back = std::get_if<JournalEvent::Recovered>(&entry.event->value)) return back->proxy;
    }
    return std::nullopt;
}

bool sameOutage(const JournalEntry& a, const JournalEntry& b) {
    return a.kind == b.kind && a.date == b.date && proxyOf(a) == proxyOf(b);
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

// One line for the lines of one outage (or of its end), `group` in the history's order.
Line mergedLine(const std::vector<const JournalEntry*>& group, Date now) {
    const JournalEntry& first = *group.front();
    const std::string proxy = *proxyOf(first);
    std::vector<std::string> names;
    auto name = [&names](const std::string& item) {
        if (std::ranges::find(names, item) == names.end()) names.push_back(item);
    };
    Line line;
    line.entry.id = first.id;
    line.entry.date = first.date;
    line.entry.kind = first.kind;
    line.merged = true;
    if (first.kind == JournalEntry::Kind::outage) {
        for (const auto* entry : group) name(std::get<JournalEvent::Outage>(entry->event->value).app);
        if (names.size() == 1) return {first, false};
        line.entry.text =
            localized("%@ is down. Offline, nothing goes around the proxy: %@", {proxy, joined(names)});
        return line;
    }
    double lasted = 0;
    std::int64_t refused = 0;
    for (const auto* entry : group) {
        const auto& back = std::get<JournalEvent::Recovered>(entry->event->value);
        lasted = std::max(lasted, back.lasted);
        refused += back.refused;
        if (back.app) name(*back.app);
    }
    const auto duration = JournalEvent::durationText(lasted);
    if (names.empty()) {
        // Lines written before the item was kept with them: the proxy's return alone.
        if (group.size() == 1) return {first, false};
        line.entry.text = JournalEvent::recovered(proxy, lasted, refused).text(now);
    } else if (refused < 1) {
        line.entry.text = localized("%@ is back after %@. Back online: %@", {proxy, duration, joined(names)});
    } else {
        line.entry.text = localized("%@ is back after %@. Back online: %@. Connections held back: %lld",
                                    {proxy, duration, joined(names), refused});
    }
    return line;
}

}  // namespace

std::vector<Line> proxyOutages(const std::vector<JournalEntry>& entries, Date now) {
    std::vector<Line> lines;
    std::vector<bool> taken(entries.size(), false);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (taken[i]) continue;
        if (!proxyOf(entries[i])) {
            lines.push_back({entries[i], false});
            continue;
        }
        // Lines of one moment lie next to each other (newest first, in the order written).
        std::vector<const JournalEntry*> group;
        for (std::size_t j = i; j < entries.size() && entries[j].date == entries[i].date; ++j) {
            if (!taken[j] && sameOutage(entries[i], entries[j])) {
                taken[j] = true;
                group.push_back(&entries[j]);
            }
        }
        lines.push_back(mergedLine(group, now));
    }
    return lines;
}

}  // namespace vorlane::JournalMerge
