// Pinning one rule, several rules or a site group to a proxy, which also puts them in proxy
// mode. Only moves (from another proxy, or none, in proxy mode) are asked about.
#include "app/model/AppModel.h"

namespace vorlane {

bool AppModel::confirmProxySwitch(const std::string& name, const Uuid& proxyID) {
    const auto proxy = profile().proxy(proxyID);
    if (!proxy) return true;
    const auto checked = proxyHealth(proxyID);
    return prompts().confirmSwitchProxy(name, proxy->name, checked ? checked->ip : std::nullopt);
}

void AppModel::setProxy(const Uuid& proxyID, const Uuid& id) {
    // A proxy that is gone (deleted meanwhile) would leave the rule blocked without a word.
    if (!profile().proxy(proxyID)) return;
    dropAwaiting(id);
    if (profile().group(id)) {
        setProxies(proxyID, {id});
        return;
    }
    auto isMove = [&proxyID](AppMode mode, const std::optional<Uuid>& current) {
        return mode == AppMode::proxy && current != proxyID;
    };
    if (const auto found = site(id)) {
        if (found->proxyID == proxyID && found->mode == AppMode::proxy) return;
        if (isMove(found->mode, found->proxyID) && !confirmProxySwitch(found->domain, proxyID)) return;
        profile.mutate([&](RoutingProfile& edited) {
            for (auto& each : edited.sites) {
                if (each.id != id) continue;
                each.proxyID = proxyID;
                each.mode = AppMode::proxy;
                break;
            }
        });
        reconcile();
        saveProfile();
        schedulePush(false);
        journalRoute(id, AppMode::proxy, proxyID);
        services_.sounds.play(SoundEvent::route);
        return;
    }
    if (const auto app = route(id)) {
        if (app->proxyID == proxyID && app->mode == AppMode::proxy) return;
        if (isMove(app->mode, app->proxyID) && !confirmProxySwitch(app->application.name, proxyID)) return;
        profile.mutate([&](RoutingProfile& edited) {
            for (auto& each : edited.routes) {
                if (each.id != id) continue;
                each.proxyID = proxyID;
                each.mode = AppMode::proxy;
                break;
            }
        });
        journalRoute(id, AppMode::proxy, proxyID);
        applyExitTimeZones();
        reconcile();
        saveProfile();
        schedulePush(false);
        services_.sounds.play(SoundEvent::route);
    }
}

void AppModel::setProxies(const Uuid& proxyID, const std::vector<Uuid>& ids) {
    if (!profile().proxy(proxyID)) return;
    std::vector<Uuid> moves;
    std::vector<Uuid> named;
    for (const auto& id : ids) {
        if (changesProxy(id, proxyID)) moves.push_back(id);
        if (route(id) || site(id) || group(id)) named.push_back(id);
    }
    // Ids that name nothing are left out: nothing to change, journal or sound for them.
    if (named.empty()) return;
    if (!moves.empty() && !confirmProxySwitch(itemsTitle(moves), proxyID)) return;
    for (const auto& id : named) {
        dropAwaiting(id);
        profile.mutate([&](RoutingProfile& edited) {
            for (auto& each : edited.routes) {
                if (each.id != id) continue;
                each.proxyID = proxyID;
                each.mode = AppMode::proxy;
            }
            for (auto& each : edited.sites) {
                if (each.id != id && each.groupID != id) continue;
                each.proxyID = proxyID;
                each.mode = AppMode::proxy;
            }
        });
        journalRoute(id, AppMode::proxy, proxyID);
    }
    profileEdited();
    services_.sounds.play(SoundEvent::route);
}

}  // namespace vorlane
