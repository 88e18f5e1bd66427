#include "app/model/RuleRemoval.h"

#include <algorithm>
#include <memory>

#include <QPointer>

#include "app/model/AppLauncher.h"
#include "app/model/RuleEdits.h"
#include "app/model/RuleList.h"
#include "app/model/RunningApps.h"
#include "app/services/Texts.h"

namespace vorlane {

RuleRemoval::RuleRemoval(ProfileStore& store, RuleList& list, RuleEdits& edits, RunningApps& apps,
                         Prompts& prompts, Notices& notices)
    : store_(store), list_(list), edits_(edits), apps_(apps), prompts_(prompts), notices_(notices) {}

void RuleRemoval::requestRemoval(const std::vector<Uuid>& ids) {
    std::vector<AppRoute> candidates;
    for (const auto& id : ids) {
        const auto app = list_.route(id);
        if (!app || !app->browser || !apps_.running().contains(id) || apps_.openedOutside(id)) continue;
        candidates.push_back(*app);
    }
    if (candidates.empty()) {
        removeItems(ids);
        return;
    }
    std::vector<std::string> names;
    for (const auto& app : candidates) names.push_back(app.application.name);
    QPointer<RuleRemoval> self(this);
    prompts_.confirmQuitAndRemove(localizedList(names), [self, candidates, ids](bool confirmed) {
        if (self && confirmed) self->quitThenRemove(candidates, ids);
    });
}

void RuleRemoval::quitThenRemove(std::vector<AppRoute> candidates, std::vector<Uuid> ids) {
    // Quits the candidates one after another, then removes everything that was asked for.
    QPointer<RuleRemoval> self(this);
    auto next = std::make_shared<std::function<void(std::size_t)>>();
    *next = [self, candidates = std::move(candidates), ids = std::move(ids),
             weak = std::weak_ptr(next)](std::size_t index) {
        const auto step = weak.lock();
        if (!self || !step) return;
        if (index == candidates.size()) {
            self->removeItems(ids);
            self->apps_.refreshRunning();
            return;
        }
        self->apps_.launcher().quit(candidates[index], [self, step, index](std::optional<std::string> error) {
            if (!self) return;
            if (error) {
                self->notices_.show(*error);
                return;
            }
            (*step)(index + 1);
        });
    };
    (*next)(0);
}

void RuleRemoval::removeItems(const std::vector<Uuid>& ids) {
    const std::set<Uuid> removed(ids.begin(), ids.end());
    // Ids that name no rule (removed meanwhile, say) change nothing: no save, no push.
    const RoutingProfile& current = store_.profile();
    const bool matches =
        std::any_of(current.routes.begin(), current.routes.end(), [&](const AppRoute& r) { return removed.contains(r.id); }) ||
        std::any_of(current.sites.begin(), current.sites.end(), [&](const SiteRule& s) { return removed.contains(s.id); }) ||
        std::any_of(current.groups.begin(), current.groups.end(), [&](const SiteGroup& g) { return removed.contains(g.id); });
    if (!matches) return;
    auto waiting = edits_.awaitingProxy();
    auto records = apps_.launches();
    auto comments = list_.notes();
    for (const auto& id : removed) {
        waiting.erase(id);
        records.erase(id);
        comments.erase(id.text());
    }
    edits_.setAwaitingProxy(std::move(waiting));
    if (records != apps_.launches()) apps_.launches.set(std::move(records));
    list_.notes.set(std::move(comments));

    const bool reselect = list_.selectedRoute() &&
                          (removed.contains(*list_.selectedRoute()) || list_.selection().size() >= 2);
    store_.profile.mutate([&removed](RoutingProfile& p) {
        std::erase_if(p.sites, [&](const SiteRule& s) { return removed.contains(s.id) || (s.groupID && removed.contains(*s.groupID)); });
        std::erase_if(p.groups, [&](const SiteGroup& g) { return removed.contains(g.id); });
        std::erase_if(p.routes, [&](const AppRoute& r) { return removed.contains(r.id); });
    });
    if (reselect) list_.selectFirstItem();
    apps_.saveLaunches();
}

void RuleRemoval::removeRule(const Uuid& id) {
    if (!list_.route(id) && !list_.site(id)) return;
    store_.profile.mutate([&id](RoutingProfile& p) {
        std::erase_if(p.sites, [&](const SiteRule& s) { return s.id == id; });
        std::erase_if(p.routes, [&](const AppRoute& r) { return r.id == id; });
    });
    edits_.dropAwaiting(id);
}

void RuleRemoval::removeAllRules() {
    store_.profile.mutate([](RoutingProfile& p) {
        p.routes.clear();
        p.sites.clear();
        p.groups.clear();
    });
    edits_.setAwaitingProxy({});
    list_.selectedRoute.set(std::nullopt);
    emit everyRuleRemoved();
    apps_.launches.set({});
    apps_.saveLaunches();
}

}  // namespace vorlane
