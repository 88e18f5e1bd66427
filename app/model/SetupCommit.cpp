// Turning the apps and sites picked in setup into rules, each in the mode of its goal, and
// remembering which rule was made for which pick so that committing again updates them.
#include <algorithm>

#include "app/model/AppModel.h"

namespace vorlane {

std::set<SetupGoal> AppModel::activeSetupGoals() const {
    if (setupGoals() && !setupGoals()->empty()) return *setupGoals();
    return {SetupGoal::oneCountry};
}

void AppModel::removePick(const SetupPick& pick) {
    const std::string key = pick.id();
    setupPicks.mutate([&key](std::vector<SetupPick>& picks) {
        std::erase_if(picks, [&key](const SetupPick& each) { return each.id() == key; });
    });
    const auto recorded = setupCommitted.find(key);
    if (recorded == setupCommitted.end()) return;
    const Uuid rule = recorded->second;
    setupCommitted.erase(recorded);
    removeRule(rule);
}

void AppModel::commitPicks() {
    const std::optional<Uuid> fallback =
        profile().proxies.empty() ? std::nullopt : std::optional<Uuid>(profile().proxies.front().id);
    const auto goals = activeSetupGoals();
    for (const auto& pick : std::vector<SetupPick>(setupPicks())) {
        if (!goals.contains(pick.goal)) removePick(pick);
    }
    for (const auto& pick : std::vector<SetupPick>(setupPicks())) {
        const AppMode goalMode = setupGoalMode(pick.goal);
        const AppMode mode = goalMode == AppMode::proxy && !fallback ? AppMode::direct : goalMode;
        const std::string key = pick.id();
        std::optional<Uuid> rule;
        if (const auto recorded = setupCommitted.find(key); recorded != setupCommitted.end()) {
            if (route(recorded->second) || site(recorded->second)) rule = recorded->second;
        }
        if (!rule && pick.item.kind == SetupPick::Item::Kind::site) {
            const auto& sites = profile().sites;
            const auto listed = std::find_if(sites.begin(), sites.end(),
                                             [&pick](const SiteRule& s) { return s.domain == pick.item.value; });
            if (listed != sites.end()) {
                rule = listed->id;
            } else {
                SiteRule made{Uuid::random(), pick.item.value, mode, std::nullopt, std::nullopt};
                rule = made.id;
                profile.mutate([&made](RoutingProfile& p) { p.sites.push_back(std::move(made)); });
            }
        }
        if (!rule) {
            // An app picked through a link is the same app: paths are compared canonical.
            const std::string path = canonicalPath(pick.item.value);
            auto find = [this, &path]() -> std::optional<Uuid> {
                for (const auto& each : profile().routes) {
                    if (pathIsInside(path, canonicalPath(each.application.bundlePath))) return each.id;
                }
                return std::nullopt;
            };
            rule = find();
            if (!rule) {
                addApps({pick.item.value}, false);
                rule = find();
            }
            if (!rule) continue;
        }
        setupCommitted[key] = *rule;
        const Uuid id = *rule;
        profile.mutate([&](RoutingProfile& p) {
            auto align = [&](AppMode& ruleMode, std::optional<Uuid>& proxyID) {
                if (ruleMode != mode) {
                    ruleMode = mode;
                    // A rule that already has a proxy keeps it when it goes back to proxy mode.
                    if (mode == AppMode::proxy) {
                        if (!p.proxy(proxyID)) proxyID = fallback;
                    } else {
                        proxyID.reset();
                    }
                } else if (mode == AppMode::proxy && !p.proxy(proxyID)) {
                    proxyID = fallback;
                }
            };
            for (auto& each : p.routes) {
                if (each.id == id) return align(each.mode, each.proxyID);
            }
            for (auto& each : p.sites) {
                if (each.id == id) return align(each.mode, each.proxyID);
            }
        });
        auto waiting = awaitingProxy_;
        if (goalMode == AppMode::proxy && !fallback) {
            waiting.insert(id);
        } else {
            waiting.erase(id);
        }
        setAwaitingProxy(std::move(waiting));
    }
    applyExitTimeZones();
    reconcile();
    saveProfile();
    schedulePush(false);
}

int AppModel::setupStepCount() const {
    const auto goals = activeSetupGoals();
    return std::any_of(goals.begin(), goals.end(),
                       [](SetupGoal goal) { return setupGoalMode(goal) == AppMode::proxy; })
               ? 4
               : 3;
}

}  // namespace vorlane
