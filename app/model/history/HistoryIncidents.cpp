// The incidents the extension reports: copied into the history, kept for a day, and journaled
// once each is over.
#include <algorithm>
#include <variant>

#include "app/model/history/History.h"

namespace vorlane {
namespace {

const Tracked* findTracked(const std::vector<Tracked>& tracked, const Uuid& id) {
    const auto it = std::find_if(tracked.begin(), tracked.end(), [&id](const Tracked& item) { return item.id == id; });
    return it == tracked.end() ? nullptr : &*it;
}

// Whether a gap without the guard, among `incidents`, overlaps the cut-off of a rule.
template <typename Incidents, typename Get>
bool overlapsUnguardedGap(const Incidents& incidents, Get get, const Uuid& rule, Date start, Date end) {
    return std::any_of(incidents.begin(), incidents.end(), [&](const auto& each) {
        return History::unguardedGapOverlaps(get(each), rule, start, end);
    });
}

const Incident& mapped(const std::pair<const Uuid, Incident>& entry) { return entry.second; }

JournalEvent eventFor(const Incident& incident, const RoutingProfile& profile, const std::vector<Tracked>& tracked,
                      bool unguardedGap = false) {
    if (incident.kind == Incident::Kind::update) {
        const bool sites = std::any_of(profile.sites.begin(), profile.sites.end(),
                                       [](const SiteRule& site) { return site.mode != AppMode::direct; });
        return JournalEvent::updated(incident.lasted(), sites);
    }
    if (incident.kind == Incident::Kind::unprotected && !incident.route && incident.affected) {
        const auto& affected = *incident.affected;
        const auto concerned = [&affected](const Uuid& id) {
            return std::find(affected.begin(), affected.end(), id) != affected.end();
        };
        std::vector<std::string> apps;
        for (const auto& route : profile.routes)
            if (concerned(route.id)) apps.push_back(route.application.name);
        const bool sites = std::any_of(profile.sites.begin(), profile.sites.end(),
                                       [&](const SiteRule& site) { return concerned(site.trackedID()); });
        return JournalEvent::gap(incident.lasted(), incident.reason, std::move(apps), sites, incident.guarded);
    }
    std::optional<std::string> exit;
    if (incident.route)
        if (const auto* item = findTracked(tracked, *incident.route))
            exit = JournalEvent::exitName(item->mode, item->proxyID, profile);
    return JournalEvent::incident(incident.kind, std::move(exit), incident.lasted(), incident.refused,
                                  incident.reason, incident.guarded,
                                  incident.kind == Incident::Kind::cutOff && unguardedGap,
                                  incident.kind == Incident::Kind::cutOff && incident.unheld);
}

}  // namespace

JournalEvent JournalEvent::forIncident(const Incident& incident, const RoutingProfile& profile) {
    return eventFor(incident, profile, Tracked::all(profile));
}

bool History::unguardedGapOverlaps(const Incident& gap, const Uuid& rule, Date start, Date end) {
    return gap.kind == Incident::Kind::unprotected && !gap.guarded && !gap.route && gap.concerns(rule) &&
           gap.start <= end && gap.end >= start;
}

void History::mergeIncidents(const RoutingProfile& profile, const std::vector<Tracked>& tracked,
                             const std::optional<EngineStatus>& status, Date now, const AffectedRules& affected) {
    bool newGap = false;
    if (status && status->incidents) {
        for (auto incident : *status->incidents) {
            if (incident.kind == Incident::Kind::unprotected && !incident.route) {
                // Worked out once, at the first poll that sees the incident with the running
                // apps at hand; later copies from the extension keep that list.
                const auto stored = incidents_.find(incident.id);
                if (stored != incidents_.end() && stored->second.affected) {
                    incident.affected = stored->second.affected;
                } else if (affected) {
                    // A set of identifiers is ordered by their bytes, which is also the order of
                    // their upper-case hexadecimal text.
                    const auto rules = affected(incident.end);
                    incident.affected = std::vector<Uuid>(rules.begin(), rules.end());
                } else {
                    incident.affected.reset();
                }
            }
            // A newer copy (a cut-off whose end moved on) replaces the stored one.
            const auto [slot, added] = incidents_.try_emplace(incident.id, incident);
            newGap = newGap || (added && incident.kind == Incident::Kind::unprotected && !incident.guarded);
            if (added) {
                changed();
            } else if (slot->second != incident) {
                slot->second = std::move(incident);
                changed();
            }
        }
    }

    const Date cutoff = now - kIncidentAge;
    std::unordered_set<Uuid> trackedIDs;
    for (const auto& item : tracked) trackedIDs.insert(item.id);
    std::erase_if(incidents_, [&](const auto& entry) {
        const Incident& incident = entry.second;
        if (incident.end >= cutoff && (!incident.route || trackedIDs.contains(*incident.route))) return false;
        journaled_.erase(entry.first);
        changed();
        return true;
    });

    // What is over, oldest first, each line dated at its incident's start.
    std::vector<const Incident*> over;
    for (const auto& [id, incident] : incidents_)
        if (!journaled_.contains(id) && now - incident.end > kIncidentSettle) over.push_back(&incident);
    std::sort(over.begin(), over.end(), [](const Incident* a, const Incident* b) {
        if (a->start != b->start) return a->start < b->start;
        return a->id < b->id;  // equal starts in a fixed order
    });
    for (const auto* incident : over) {
        journaled_.insert(incident->id);
        const bool unguarded = incident->route && overlapsUnguardedGap(incidents_, mapped, *incident->route,
                                                                       incident->start, incident->end);
        const auto event = eventFor(*incident, profile, tracked, unguarded);
        append(event, incident->route, entryKind(event), incident->start, incident->end);
    }

    // A gap is reported only once the extension is back, often after the cut-off it overlapped
    // was journaled: such a line no longer says that nothing went out directly.
    if (newGap) {
        for (auto& entry : journal_) {
            auto* report = entry.event ? std::get_if<JournalEvent::IncidentReport>(&entry.event->value) : nullptr;
            if (!report || report->kind != Incident::Kind::cutOff || report->unguardedGap || !entry.route) continue;
            if (!overlapsUnguardedGap(incidents_, mapped, *entry.route, entry.date, entry.end.value_or(entry.date)))
                continue;
            report->unguardedGap = true;
            entry.text = entry.event->text(entry.date);
            changed();
        }
    }
}

std::vector<Incident> History::incidentsOf(const Uuid& rule, Date since) const {
    std::vector<Incident> out;
    for (const auto& [id, incident] : incidents_)
        if (incident.concerns(rule) && incident.end >= since) out.push_back(incident);
    std::sort(out.begin(), out.end(), [](const Incident& a, const Incident& b) {
        if (a.start != b.start) return a.start > b.start;
        return a.id < b.id;
    });
    return out;
}

}  // namespace vorlane
