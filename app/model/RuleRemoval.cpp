#include "app/model/RuleRemoval.h"

#include <algorithm>
#include <memory>

#include <QPointer>

#include "app/model/AppLauncher.h"
#include "app/model/AppModel.h"
#include "app/model/RuleEdits.h"
#include "app/model/RuleList.h"
#include "app/model/RunningApps.h"
#include "app/model/SetupFlow.h"
#include "app/services/Texts.h"

namespace vorlane {

RuleRemoval::RuleRemoval(AppModel& model) : model_(model) {}

void RuleRemoval::requestRemoval(const std::vector<Uuid>& ids) {
    std::vector<AppRoute> candidates;
    for (const auto& id : ids) {
        const auto app = model_.list().route(id);
        if (!app || !app->browser || !model_.running().contains(id) || model_.apps().openedOutside(id)) continue;
        candidates.push_back(*app);
    }
    if (candidates.empty()) {
        removeItems(ids);
        return;
    }
    std::vector<std::string> names;
    for (const auto& app : candidates) names.push_back(app.application.name);
    QPointer<AppModel> model(&model_);
    model_.prompts().confirmQuitAndRemove(localizedList(names), [model, candidates, ids](bool confirmed) {
        if (model && confirmed) model->removal().quitThenRemove(candidates, ids);
    });
}

void RuleRemoval::quitThenRemove(std::vector<AppRoute> candidates, std::vector<Uuid> ids) {
    // Quits the candidates one after another, then removes everything that was asked for.
    QPointer<AppModel> model(&model_);
    auto next = std::make_shared<std::function<void(std::size_t)>>();
    *next = [model, candidates = std::move(candidates), ids = std::move(ids),
             weak = std::weak_ptr(next)](std::size_t index) {
        const auto step = weak.lock();
        if (!model || !step) return;
        if (index == candidates.size()) {
            model->removal().removeItems(ids);
            model->apps().refreshRunning();
            return;
        }
        model->apps().launcher().quit(candidates[index], [model, step, index](std::optional<std::string> error) {
            if (!model) return;
            if (error) {
                model->showNotice(*error);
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
    const RoutingProfile& current = model_.profile();
    const bool matches =
        std::any_of(current.routes.begin(), current.routes.end(), [&](const AppRoute& r) { return removed.contains(r.id); }) ||
        std::any_of(current.sites.begin(), current.sites.end(), [&](const SiteRule& s) { return removed.contains(s.id); }) ||
        std::any_of(current.groups.begin(), current.groups.end(), [&](const SiteGroup& g) { return removed.contains(g.id); });
    if (!matches) return;
    auto waiting = model_.edits().awaitingProxy();
    auto records = model_.launches();
    auto comments = model_.notes();
    for (const auto& id : removed) {
        waiting.erase(id);
        records.erase(id);
        comments.erase(id.text());
    }
    model_.edits().setAwaitingProxy(std::move(waiting));
    if (records != model_.launches()) model_.launches.set(std::move(records));
    model_.notes.set(std::move(comments));

    const bool reselect = model_.selectedRoute() &&
                          (removed.contains(*model_.selectedRoute()) || model_.selection().size() >= 2);
    model_.profile.mutate([&removed](RoutingProfile& p) {
        std::erase_if(p.sites, [&](const SiteRule& s) { return removed.contains(s.id) || (s.groupID && removed.contains(*s.groupID)); });
        std::erase_if(p.groups, [&](const SiteGroup& g) { return removed.contains(g.id); });
        std::erase_if(p.routes, [&](const AppRoute& r) { return removed.contains(r.id); });
    });
    if (reselect) model_.list().selectFirstItem();
    model_.apps().saveLaunches();
}

void RuleRemoval::removeRule(const Uuid& id) {
    if (!model_.list().route(id) && !model_.list().site(id)) return;
    model_.profile.mutate([&id](RoutingProfile& p) {
        std::erase_if(p.sites, [&](const SiteRule& s) { return s.id == id; });
        std::erase_if(p.routes, [&](const AppRoute& r) { return r.id == id; });
    });
    model_.edits().dropAwaiting(id);
}

void RuleRemoval::removeAllRules() {
    model_.profile.mutate([](RoutingProfile& p) {
        p.routes.clear();
        p.sites.clear();
        p.groups.clear();
    });
    model_.edits().setAwaitingProxy({});
    model_.selectedRoute.set(std::nullopt);
    model_.setup().forgetPicks();
    model_.launches.set({});
    model_.apps().saveLaunches();
}

}  // namespace vorlane
