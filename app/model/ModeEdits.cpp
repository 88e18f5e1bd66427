// Switching one rule, several rules or a site group to a mode: ask where the switch takes a rule
// off its protection, change the profile, tidy, save and push, journal, and play the route sound.
#include <algorithm>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"

namespace vorlane {

void AppModel::dropAwaiting(const Uuid& id) {
    if (!awaitingProxy_.contains(id)) {
        // The stored set is rewritten all the same, as every change of the set does.
        setAwaitingProxy(awaitingProxy_);
        return;
    }
    auto ids = awaitingProxy_;
    ids.erase(id);
    setAwaitingProxy(std::move(ids));
}

void AppModel::journalRoute(const Uuid& id, AppMode mode, const std::optional<Uuid>& proxyID) {
    const auto proxy = profile().proxy(proxyID);
    history().append(JournalEvent::route(mode, proxy ? std::optional<std::string>(proxy->name) : std::nullopt), id,
                     JournalEntry::Kind::change, now());
}

void AppModel::setMode(AppMode mode, const Uuid& id) {
    dropAwaiting(id);
    if (profile().group(id)) {
        setModes(mode, {id});
        return;
    }
    const auto& p = profile();
    const bool asks = mode == AppMode::direct || mode == AppMode::bypass;
    if (const auto found = site(id)) {
        if (found->mode == mode) return;
        std::optional<Uuid> proxyID = found->proxyID;
        if (mode == AppMode::proxy && !p.proxy(proxyID)) {
            if (p.proxies.empty()) {
                showNotice(localized("Add a proxy first"));
                openProxies(std::nullopt);
                return;
            }
            proxyID = p.proxies.front().id;
        }
        if (asks && !prompts().confirmSwitchNetwork(mode, found->domain, std::nullopt)) return;
        if (mode != AppMode::proxy) proxyID.reset();
        profile.mutate([&](RoutingProfile& edited) {
            for (auto& each : edited.sites) {
                if (each.id != id) continue;
                each.mode = mode;
                each.proxyID = proxyID;
                break;
            }
        });
        reconcile();
        saveProfile();
        schedulePush(false);
        journalRoute(id, mode, proxyID);
        services_.sounds.play(SoundEvent::route);
        return;
    }
    if (const auto app = route(id)) {
        if (app->mode == mode) return;
        std::optional<Uuid> proxyID = app->proxyID;
        if (mode == AppMode::proxy && !p.proxy(proxyID)) {
            if (p.proxies.empty()) {
                showNotice(localized("Add a proxy first"));
                openProxies(std::nullopt);
                return;
            }
            proxyID = p.proxies.front().id;
        }
        if (asks && !prompts().confirmSwitchNetwork(mode, app->application.name, app->timezone)) return;
        profile.mutate([&](RoutingProfile& edited) {
            for (auto& each : edited.routes) {
                if (each.id != id) continue;
                each.mode = mode;
                each.proxyID = proxyID;
                break;
            }
        });
        journalRoute(id, mode, proxyID);
        applyExitTimeZones();
        reconcile();
        saveProfile();
        schedulePush(false);
        services_.sounds.play(SoundEvent::route);
    }
}

void AppModel::setModes(AppMode mode, const std::vector<Uuid>& ids) {
    std::vector<Uuid> kept;
    for (const auto& id : ids) {
        std::optional<AppMode> current;
        if (const auto app = route(id)) current = app->mode;
        else if (const auto found = site(id)) current = found->mode;
        else if (const auto owner = group(id)) current = owner->mode;
        if (current && *current != mode) kept.push_back(id);
    }
    if (kept.empty()) return;
    std::optional<Uuid> fallback;
    if (mode == AppMode::proxy) {
        if (profile().proxies.empty()) {
            showNotice(localized("Add a proxy first"));
            openProxies(std::nullopt);
            return;
        }
        fallback = profile().proxies.front().id;
    }
    if ((mode == AppMode::direct || mode == AppMode::bypass) &&
        !prompts().confirmSwitchNetwork(mode, itemsTitle(kept), std::nullopt)) {
        return;
    }
    for (const auto& id : kept) {
        dropAwaiting(id);
        if (route(id)) {
            std::optional<Uuid> proxyID;
            profile.mutate([&](RoutingProfile& edited) {
                for (auto& each : edited.routes) {
                    if (each.id != id) continue;
                    each.mode = mode;
                    if (mode == AppMode::proxy && !edited.proxy(each.proxyID)) each.proxyID = fallback;
                    proxyID = each.proxyID;
                    break;
                }
            });
            journalRoute(id, mode, proxyID);
            continue;
        }
        std::optional<Uuid> firstProxy;
        bool first = true;
        profile.mutate([&](RoutingProfile& edited) {
            for (auto& each : edited.sites) {
                if (each.id != id && each.groupID != id) continue;
                each.mode = mode;
                if (mode == AppMode::proxy) {
                    if (!edited.proxy(each.proxyID)) each.proxyID = fallback;
                } else {
                    each.proxyID.reset();
                }
                if (first) firstProxy = each.proxyID;
                first = false;
            }
        });
        journalRoute(id, mode, firstProxy);
    }
    profileEdited();
    services_.sounds.play(SoundEvent::route);
}

void AppModel::openProxies(const std::optional<Uuid>& proxyID) {
    std::optional<Uuid> chosen = proxyID ? proxyID : selectedProxy();
    if (!chosen && !profile().proxies.empty()) chosen = profile().proxies.front().id;
    selectedProxy.set(chosen);
    section.set(HubSection::proxies);
    emit mainWindowRequested();
}

}  // namespace vorlane
