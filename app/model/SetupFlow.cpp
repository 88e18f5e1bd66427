#include "app/model/SetupFlow.h"

#include <algorithm>

#include "app/model/AppModel.h"
#include "app/model/AppOptions.h"
#include "app/model/RuleEdits.h"
#include "app/model/RuleList.h"
#include "app/model/RuleRemoval.h"

namespace vorlane {

SetupFlow::SetupFlow(AppModel& model) : model_(model) {}

std::set<SetupGoal> SetupFlow::activeSetupGoals() const {
    const auto& goals = model_.setupGoals();
    if (goals && !goals->empty()) return *goals;
    return {SetupGoal::oneCountry};
}

void SetupFlow::removePick(const SetupPick& pick) {
    const std::string key = pick.id();
    model_.setupPicks.mutate([&key](std::vector<SetupPick>& picks) {
        std::erase_if(picks, [&key](const SetupPick& each) { return each.id() == key; });
    });
    const auto recorded = committed_.find(key);
    if (recorded == committed_.end()) return;
    const Uuid rule = recorded->second;
    committed_.erase(recorded);
    model_.removal().removeRule(rule);
}

void SetupFlow::forgetPicks() {
    model_.setupPicks.set({});
    committed_.clear();
    seeded_ = false;
}

void SetupFlow::commitPicks() {
    const auto& proxies = model_.profile().proxies;
    const std::optional<Uuid> fallback = proxies.empty() ? std::nullopt : std::optional<Uuid>(proxies.front().id);
    const auto goals = activeSetupGoals();
    for (const auto& pick : std::vector<SetupPick>(model_.setupPicks())) {
        if (!goals.contains(pick.goal)) removePick(pick);
    }
    for (const auto& pick : std::vector<SetupPick>(model_.setupPicks())) {
        const AppMode goalMode = setupGoalMode(pick.goal);
        const AppMode mode = goalMode == AppMode::proxy && !fallback ? AppMode::direct : goalMode;
        const std::string key = pick.id();
        std::optional<Uuid> rule;
        if (const auto recorded = committed_.find(key); recorded != committed_.end()) {
            if (model_.list().route(recorded->second) || model_.list().site(recorded->second)) rule = recorded->second;
        }
        if (!rule && pick.item.kind == SetupPick::Item::Kind::site) {
            const auto& sites = model_.profile().sites;
            const auto listed = std::find_if(sites.begin(), sites.end(),
                                             [&pick](const SiteRule& s) { return s.domain == pick.item.value; });
            if (listed != sites.end()) {
                rule = listed->id;
            } else {
                SiteRule made{Uuid::random(), pick.item.value, mode, std::nullopt, std::nullopt};
                rule = made.id;
                model_.profile.mutate([&made](RoutingProfile& p) { p.sites.push_back(std::move(made)); });
            }
        }
        if (!rule) {
            // An app picked through a link is the same app: paths are compared canonical.
            const std::string path = canonicalPath(pick.item.value);
            auto find = [this, &path]() -> std::optional<Uuid> {
                for (const auto& each : model_.profile().routes) {
                    if (pathIsInside(path, canonicalPath(each.application.bundlePath))) return each.id;
                }
                return std::nullopt;
            };
            rule = find();
            if (!rule) {
                model_.edits().addApps({pick.item.value}, false);
                rule = find();
            }
            if (!rule) continue;
        }
        committed_[key] = *rule;
        const Uuid id = *rule;
        model_.profile.mutate([&](RoutingProfile& p) {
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
        auto waiting = model_.edits().awaitingProxy();
        if (goalMode == AppMode::proxy && !fallback) {
            waiting.insert(id);
        } else {
            waiting.erase(id);
        }
        model_.edits().setAwaitingProxy(std::move(waiting));
    }
    model_.options().applyExitTimeZones();
}

int SetupFlow::setupStepCount() const {
    const auto goals = activeSetupGoals();
    return std::any_of(goals.begin(), goals.end(), [](SetupGoal goal) { return setupGoalMode(goal) == AppMode::proxy; })
               ? 4
               : 3;
}

}  // namespace vorlane
