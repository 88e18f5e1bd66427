// Tidying the profile after an edit, and the look-ups of rules by id.
#include <algorithm>

#include "app/model/AppModel.h"

namespace vorlane {

void AppModel::reconcile() {
    const auto& p = profile();
    std::vector<SiteGroup> tidy;
    for (const auto& group : p.groups) {
        const auto first = std::find_if(p.sites.begin(), p.sites.end(),
                                        [&group](const SiteRule& site) { return site.groupID == group.id; });
        if (first == p.sites.end()) continue;
        SiteGroup aligned = group;
        aligned.mode = first->mode;
        aligned.proxyID = first->proxyID;
        tidy.push_back(std::move(aligned));
    }
    if (tidy != p.groups) profile.mutate([&tidy](RoutingProfile& edited) { edited.groups = std::move(tidy); });

    if (!selectedRoute()) return;
    const Uuid shown = *selectedRoute();
    if (route(shown) || site(shown) || group(shown)) return;
    if (profile().routes.empty() && profile().sites.empty() && profile().groups.empty()) return;
    selectFirstItem();
}

void AppModel::selectFirstItem() {
    const auto all = items();
    selectedRoute.set(all.empty() ? std::nullopt : std::optional<Uuid>(all.front().id()));
}

std::optional<AppRoute> AppModel::route(const Uuid& id) const {
    for (const auto& each : profile().routes) {
        if (each.id == id) return each;
    }
    return std::nullopt;
}

std::optional<SiteRule> AppModel::site(const Uuid& id) const {
    for (const auto& each : profile().sites) {
        if (each.id == id) return each;
    }
    return std::nullopt;
}

std::optional<SiteGroup> AppModel::group(const Uuid& id) const { return profile().group(id); }

std::optional<AppRoute> AppModel::otherCopy(const AppRoute& of) const {
    // An app without an identifier is no copy of anything.
    if (of.application.mainSigningID.empty()) return std::nullopt;
    for (const auto& each : profile().routes) {
        if (each.id != of.id && each.application.mainSigningID == of.application.mainSigningID) return each;
    }
    return std::nullopt;
}

bool AppModel::changesProxy(const Uuid& id, const Uuid& proxyID) const {
    std::optional<std::pair<AppMode, std::optional<Uuid>>> rule;
    if (const auto app = route(id)) rule = {app->mode, app->proxyID};
    else if (const auto found = site(id)) rule = {found->mode, found->proxyID};
    else if (const auto owner = group(id)) rule = {owner->mode, owner->proxyID};
    if (!rule || rule->first != AppMode::proxy) return false;
    return rule->second != proxyID;
}

std::optional<ProxyHealth> AppModel::health(const std::optional<Uuid>& proxyID) const {
    if (!proxyID) return std::nullopt;
    return proxyHealth(*proxyID);
}

}  // namespace vorlane
