// The common end of every profile edit, and the observers of the status and the selection.
#include <algorithm>

#include "app/model/AppModel.h"
#include "engine/model/TimeZoneDatabase.h"

namespace vorlane {

void AppModel::profileEdited() {
    reconcile();
    saveProfile();
    schedulePush(false);
}

void AppModel::onStatusAssigned() {
    const auto& current = status();
    std::set<Uuid> dropped;
    for (const auto& id : ignoredDown()) {
        bool keep = false;
        if (current) {
            const auto it = std::find_if(current->proxies.begin(), current->proxies.end(),
                                         [&id](const ProxyHealth& h) { return h.id == id; });
            keep = it != current->proxies.end() && it->state == ProxyCheck::failed;
        }
        if (!keep) dropped.insert(id);
    }
    if (!dropped.empty()) {
        ignoredDown.mutate([&dropped](std::set<Uuid>& ids) {
            for (const auto& id : dropped) ids.erase(id);
        });
    }
    if (applyExitTimeZones()) {
        reconcile();
        saveProfile();
        schedulePush(false);
    }
}

bool AppModel::applyExitTimeZones() {
    bool changedAny = false;
    RoutingProfile edited = profile();
    const auto& current = status();
    for (auto& route : edited.routes) {
        std::optional<std::string> zone;
        if (route.proxyID && current) {
            for (const auto& health : current->proxies) {
                if (health.id != *route.proxyID) continue;
                if (health.report && health.report->timezone && TimeZoneDatabase::isKnown(*health.report->timezone)) {
                    zone = health.report->timezone;
                }
                break;
            }
        }
        if (route.adoptExitTimezone(zone)) {
            history().append(JournalEvent::timezone(route.timezone), route.id, JournalEntry::Kind::change, now());
            changedAny = true;
        }
    }
    if (changedAny) profile.set(std::move(edited));
    return changedAny;
}

void AppModel::onSelectedRouteAssigned() {
    if (extendingSelection) return;
    selection.set(selectedRoute() ? std::set<Uuid>{*selectedRoute()} : std::set<Uuid>{});
}

}  // namespace vorlane
