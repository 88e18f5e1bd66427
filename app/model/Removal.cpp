// Removing rules: the user's removal (which first quits browsers that this app started with
// their own gateway), the removal of one rule for the setup wizard, and removing every rule.
#include <algorithm>

#include <QPointer>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"

namespace vorlane {

void AppModel::requestRemoval(const std::vector<Uuid>& ids) {
    std::vector<AppRoute> candidates;
    for (const auto& id : ids) {
        const auto app = route(id);
        if (!app || !app->browser || !running().contains(id) || openedOutside(id)) continue;
        candidates.push_back(*app);
    }
    if (candidates.empty()) {
        removeItems(ids);
        return;
    }
    std::vector<std::string> names;
    for (const auto& app : candidates) names.push_back(app.application.name);
    if (!prompts().confirmQuitAndRemove(localizedList(names))) return;

    // Quits the candidates one after another, then removes everything that was asked for.
    QPointer<AppModel> self(this);
    auto next = std::make_shared<std::function<void(std::size_t)>>();
    *next = [self, candidates, ids, weak = std::weak_ptr(next)](std::size_t index) {
        const auto step = weak.lock();
        if (!self || !step) return;
        if (index == candidates.size()) {
            self->removeItems(ids);
            self->refreshRunning();
            return;
        }
        self->launcher_->quit(candidates[index], [self, step, index](std::optional<std::string> error) {
            if (!self) return;
            if (error) {
                self->showNotice(*error);
                return;
            }
            (*step)(index + 1);
        });
    };
    (*next)(0);
}

void AppModel::removeItems(const std::vector<Uuid>& ids) {
    const std::set<Uuid> removed(ids.begin(), ids.end());
    // Ids that name no rule (removed meanwhile, say) change nothing: no save, no push.
    const RoutingProfile& current = profile();
    const bool matches =
        std::any_of(current.routes.begin(), current.routes.end(), [&](const AppRoute& r) { return removed.contains(r.id); }) ||
        std::any_of(current.sites.begin(), current.sites.end(), [&](const SiteRule& s) { return removed.contains(s.id); }) ||
        std::any_of(current.groups.begin(), current.groups.end(), [&](const SiteGroup& g) { return removed.contains(g.id); });
    if (!matches) return;
    auto waiting = awaitingProxy_;
    auto records = launches();
    auto comments = notes();
    for (const auto& id : removed) {
        waiting.erase(id);
        records.erase(id);
        comments.erase(id.text());
    }
    setAwaitingProxy(std::move(waiting));
    if (records != launches()) launches.set(std::move(records));
    notes.set(std::move(comments));

    profile.mutate([&removed](RoutingProfile& p) {
        std::erase_if(p.sites, [&](const SiteRule& s) { return removed.contains(s.id) || (s.groupID && removed.contains(*s.groupID)); });
    });
    profile.mutate([&removed](RoutingProfile& p) {
        std::erase_if(p.groups, [&](const SiteGroup& g) { return removed.contains(g.id); });
    });
    profile.mutate([&removed](RoutingProfile& p) {
        std::erase_if(p.routes, [&](const AppRoute& r) { return removed.contains(r.id); });
    });
    if (selectedRoute() && (removed.contains(*selectedRoute()) || selection().size() >= 2)) selectFirstItem();
    saveLaunches();
    reconcile();
    saveProfile();
    schedulePush(false);
}

void AppModel::removeRule(const Uuid& id) {
    if (!route(id) && !site(id)) return;
    profile.mutate([&id](RoutingProfile& p) { std::erase_if(p.sites, [&](const SiteRule& s) { return s.id == id; }); });
    profile.mutate([&id](RoutingProfile& p) { std::erase_if(p.routes, [&](const AppRoute& r) { return r.id == id; }); });
    dropAwaiting(id);
    reconcile();
    saveProfile();
    schedulePush(false);
}

void AppModel::removeAllRules() {
    profile.mutate([](RoutingProfile& p) { p.routes.clear(); });
    profile.mutate([](RoutingProfile& p) { p.sites.clear(); });
    profile.mutate([](RoutingProfile& p) { p.groups.clear(); });
    setAwaitingProxy({});
    selectedRoute.set(std::nullopt);
    setupPicks.set({});
    setupCommitted.clear();
    setupSeeded = false;
    launches.set({});
    saveLaunches();
    reconcile();
    saveProfile();
    schedulePush(false);
}

}  // namespace vorlane
