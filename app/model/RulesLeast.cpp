// The least of rule editing and running-app tracking that the core needs; the editing
// subsystem replaces this file.
#include <algorithm>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"

namespace vorlane {

void AppModel::reconcile() {
    RoutingProfile tidy = profile();
    std::erase_if(tidy.groups, [&tidy](const SiteGroup& group) {
        return std::none_of(tidy.sites.begin(), tidy.sites.end(),
                            [&group](const SiteRule& site) { return site.groupID == group.id; });
    });
    for (auto& group : tidy.groups) {
        const auto first = std::find_if(tidy.sites.begin(), tidy.sites.end(),
                                        [&group](const SiteRule& site) { return site.groupID == group.id; });
        group.mode = first->mode;
        group.proxyID = first->proxyID;
    }
    if (!(tidy == profile())) profile.set(std::move(tidy));

    std::vector<Uuid> items;
    for (const auto& route : profile().routes) items.push_back(route.id);
    for (const auto& site : profile().sites) {
        if (!site.groupID) items.push_back(site.id);
    }
    for (const auto& group : profile().groups) items.push_back(group.id);
    if (selectedRoute() && std::find(items.begin(), items.end(), *selectedRoute()) == items.end()) {
        selectedRoute.set(items.empty() ? std::nullopt : std::optional<Uuid>(items.front()));
    }
}

std::size_t AppModel::itemCount() const {
    const auto& p = profile();
    const auto ungrouped = std::count_if(p.sites.begin(), p.sites.end(), [](const SiteRule& s) { return !s.groupID; });
    return p.routes.size() + static_cast<std::size_t>(ungrouped) + p.groups.size();
}

void AppModel::refreshRunning() {
    const auto processes = services_.workspace.processes();
    const auto uid = services_.workspace.ownUid();
    std::map<Uuid, RunningApp> found;
    for (const auto& route : profile().routes) {
        const std::string bundle = canonicalPath(route.application.bundlePath);
        for (const auto& process : processes) {
            if (process.uid != uid || process.state == 'Z' || !pathIsInside(process.executable, bundle)) continue;
            found.emplace(route.id, process);
            break;
        }
    }
    if (found != running()) running.set(std::move(found));
}

bool AppModel::runsSinceBeforeProtection(const AppRoute& route) const {
    if (route.mode == AppMode::direct) return false;
    const auto app = running().find(route.id);
    if (app == running().end() || !app->second.launchedAt) return false;
    std::optional<Date> since;
    if (const auto it = protectedSince.find(route.id); it != protectedSince.end()) since = it->second;
    if (lastGap && (!since || *lastGap > *since)) since = lastGap;
    return since && *app->second.launchedAt < *since;
}

std::optional<std::string> AppModel::relaunchReason(const AppRoute& route) const {
    const auto app = running().find(route.id);
    if (app == running().end() || launching.contains(route.id)) return std::nullopt;
    if (runsSinceBeforeProtection(route)) {
        return localized("Running since before protection: its open connections keep their old route. Relaunch it.");
    }
    std::optional<LaunchRecord> record;
    if (const auto it = launches().find(route.id); it != launches().end() && it->second.matches(app->second)) {
        record = it->second;
    }
    if (route.browser && !record && route.mode != AppMode::direct) {
        return localized("Opened outside Vorlane: no time zone or WebRTC protection");
    }
    if ((record ? record->timezone : std::nullopt) != route.timezone) return localized("Relaunch to apply the time zone");
    if ((record ? record->language : std::nullopt) != route.language) return localized("Relaunch to apply the language");
    return std::nullopt;
}

void AppModel::autoRelaunchApp(const RunningApp&) {
    // Relaunching an app opened outside Vorlane comes with the launcher.
}

std::optional<ProxyHealth> AppModel::health(const std::optional<Uuid>& proxyID) const {
    if (!proxyID) return std::nullopt;
    return proxyHealth(*proxyID);
}

}  // namespace vorlane
