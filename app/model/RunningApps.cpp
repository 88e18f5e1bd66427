// Which pinned apps run, which of them is in front, and whether a running one should be
// relaunched for its rule's settings to apply.
#include <algorithm>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"

namespace vorlane {

void AppModel::refreshRunning() {
    Workspace& workspace = services_.workspace;
    const auto processes = workspace.processes();
    const auto frontPid = workspace.frontmostPid();
    const auto self = workspace.ownPid();
    const auto& routes = profile().routes;
    std::vector<std::string> bundles;
    bundles.reserve(routes.size());
    for (const auto& route : routes) bundles.push_back(canonicalPath(route.application.bundlePath));

    std::map<Uuid, RunningApp> found;
    for (std::size_t r = 0; r < routes.size(); ++r) {
        for (const auto& instance : AppLauncher::instancesAmong(processes, workspace.ownUid(), bundles[r])) {
            if (instance.pid == self) continue;
            // The instance belongs to the first rule whose app holds it.
            const auto owner = std::find_if(bundles.begin(), bundles.end(), [&instance](const std::string& bundle) {
                return pathIsInside(instance.executable, bundle);
            });
            if (owner - bundles.begin() != static_cast<std::ptrdiff_t>(r)) continue;
            const auto existing = found.find(routes[r].id);
            const bool active = frontPid == instance.pid;
            if (existing == found.end()) {
                found.emplace(routes[r].id, instance);
            } else if (active) {
                existing->second = instance;
            }
        }
    }
    std::optional<Uuid> front;
    for (const auto& [id, app] : found) {
        if (frontPid == app.pid) front = id;
    }
    if (found != running()) running.set(std::move(found));
    if (front != frontmost()) frontmost.set(front);
}

bool AppModel::runsSinceBeforeProtection(const AppRoute& rule) const {
    if (rule.mode == AppMode::direct) return false;
    const auto app = running().find(rule.id);
    if (app == running().end() || !app->second.launchedAt) return false;
    std::optional<Date> since;
    if (const auto it = protectedSince.find(rule.id); it != protectedSince.end()) since = it->second;
    if (lastGap && (!since || *lastGap > *since)) since = lastGap;
    return since && *app->second.launchedAt < *since;
}

std::optional<std::string> AppModel::relaunchReason(const AppRoute& rule) const {
    const auto app = running().find(rule.id);
    if (app == running().end() || launching.contains(rule.id)) return std::nullopt;
    if (runsSinceBeforeProtection(rule)) {
        return localized("Running since before protection: its open connections keep their old route. Relaunch it.");
    }
    std::optional<LaunchRecord> record;
    if (const auto it = launches().find(rule.id); it != launches().end() && it->second.matches(app->second)) {
        record = it->second;
    }
    if (rule.browser && !record && rule.mode != AppMode::direct) {
        return localized("Opened outside Vorlane: no time zone or WebRTC protection");
    }
    if ((record ? record->timezone : std::nullopt) != rule.timezone) return localized("Relaunch to apply the time zone");
    if ((record ? record->language : std::nullopt) != rule.language) return localized("Relaunch to apply the language");
    return std::nullopt;
}

bool AppModel::openedOutside(const Uuid& id) const {
    const auto app = running().find(id);
    if (app == running().end()) return false;
    const auto record = launches().find(id);
    return record == launches().end() || !record->second.matches(app->second);
}

}  // namespace vorlane
