#include "app/model/RuleEdits.h"

#include <algorithm>
#include <filesystem>

#include <QPointer>

#include "app/model/AppModel.h"
#include "app/model/AppOptions.h"
#include "app/model/ProxyList.h"
#include "app/model/RuleList.h"
#include "app/model/RunningApps.h"
#include "app/model/StoredSettings.h"
#include "app/model/history/History.h"
#include "app/services/EngineTexts.h"
#include "app/services/Texts.h"
#include "engine/apps/ApplicationIdentity.h"
#include "engine/apps/BrowserLaunch.h"
#include "engine/apps/InstalledApps.h"
#include "engine/model/Brand.h"
#include "engine/model/RuleError.h"

namespace vorlane {
namespace {

bool asksBefore(AppMode mode) { return mode == AppMode::direct || mode == AppMode::bypass; }

std::vector<std::uint16_t> gatewayPorts(const std::vector<AppRoute>& routes) {
    std::vector<std::uint16_t> taken;
    for (const auto& each : routes) {
        if (each.browser) taken.push_back(each.browser->gatewayPort);
    }
    return taken;
}

}  // namespace

RuleEdits::RuleEdits(AppModel& model) : model_(model) {
    if (!model_.isDemo()) awaiting_ = StoredSettings::awaitingProxy(model_.settings());
}

// --- rules waiting for a proxy -----------------------------------------------------------

void RuleEdits::setAwaitingProxy(std::set<Uuid> ids) {
    awaiting_ = std::move(ids);
    StoredSettings::writeAwaitingProxy(model_.settings(), awaiting_);
}

void RuleEdits::dropAwaiting(const Uuid& id) {
    // The stored set is rewritten all the same, as every change of the set is.
    auto ids = awaiting_;
    ids.erase(id);
    setAwaitingProxy(std::move(ids));
}

void RuleEdits::journalRoute(const Uuid& id, AppMode mode, const std::optional<Uuid>& proxyID) {
    const auto proxy = model_.profile().proxy(proxyID);
    model_.history().append(JournalEvent::route(mode, proxy ? std::optional<std::string>(proxy->name) : std::nullopt),
                            id, JournalEntry::Kind::change, model_.now());
}

// --- modes -------------------------------------------------------------------------------

void RuleEdits::setMode(AppMode mode, const Uuid& id) {
    dropAwaiting(id);
    const auto& p = model_.profile();
    if (p.group(id)) {
        setModes(mode, {id});
        return;
    }
    std::string name;
    std::optional<std::string> zone;
    AppMode current = mode;
    std::optional<Uuid> proxyID;
    const bool isSite = model_.list().site(id).has_value();
    if (const auto found = model_.list().site(id)) {
        name = found->domain;
        current = found->mode;
        proxyID = found->proxyID;
    } else if (const auto app = model_.list().route(id)) {
        name = app->application.name;
        zone = app->timezone;
        current = app->mode;
        proxyID = app->proxyID;
    } else {
        return;
    }
    if (current == mode) return;
    if (mode == AppMode::proxy && !p.proxy(proxyID)) {
        if (p.proxies.empty()) {
            model_.showNotice(localized("Add a proxy first"));
            openProxies(std::nullopt);
            return;
        }
        proxyID = p.proxies.front().id;
    }
    // A site's proxy goes with proxy mode; an app keeps its proxy for when it comes back to it.
    if (isSite && mode != AppMode::proxy) proxyID.reset();
    if (!asksBefore(mode)) {
        applyMode(mode, id, proxyID);
        return;
    }
    QPointer<AppModel> model(&model_);
    model_.prompts().confirmSwitchNetwork(mode, name, zone,
                                          [model, mode, id, proxyID](bool confirmed) {
                                              if (model && confirmed) model->edits().applyMode(mode, id, proxyID);
                                          });
}

void RuleEdits::applyMode(AppMode mode, const Uuid& id, const std::optional<Uuid>& proxyID) {
    // The rule is looked at again: an answer may come after other edits.
    const auto site = model_.list().site(id);
    const auto app = site ? std::nullopt : model_.list().route(id);
    if ((!site && !app) || (site ? site->mode : app->mode) == mode) return;
    model_.profile.mutate([&](RoutingProfile& edited) {
        auto change = [&](auto& rules) {
            for (auto& each : rules) {
                if (each.id != id) continue;
                each.mode = mode;
                each.proxyID = proxyID;
                break;
            }
        };
        if (site) change(edited.sites);
        else change(edited.routes);
    });
    journalRoute(id, mode, proxyID);
    if (app) model_.options().applyExitTimeZones();
    model_.appServices().sounds.play(SoundEvent::route);
}

void RuleEdits::setModes(AppMode mode, const std::vector<Uuid>& ids) {
    auto differs = [this, mode](const Uuid& id) {
        std::optional<AppMode> current;
        if (const auto app = model_.list().route(id)) current = app->mode;
        else if (const auto found = model_.list().site(id)) current = found->mode;
        else if (const auto owner = model_.list().group(id)) current = owner->mode;
        return current && *current != mode;
    };
    std::vector<Uuid> kept;
    std::copy_if(ids.begin(), ids.end(), std::back_inserter(kept), differs);
    if (kept.empty()) return;
    if (mode == AppMode::proxy && model_.profile().proxies.empty()) {
        model_.showNotice(localized("Add a proxy first"));
        openProxies(std::nullopt);
        return;
    }
    if (!asksBefore(mode)) {
        applyModes(mode, kept);
        return;
    }
    QPointer<AppModel> model(&model_);
    model_.prompts().confirmSwitchNetwork(mode, model_.list().itemsTitle(kept), std::nullopt,
                                          [model, mode, kept, differs](bool confirmed) {
                                              if (!model || !confirmed) return;
                                              std::vector<Uuid> still;
                                              std::copy_if(kept.begin(), kept.end(), std::back_inserter(still), differs);
                                              if (!still.empty()) model->edits().applyModes(mode, still);
                                          });
}

void RuleEdits::applyModes(AppMode mode, const std::vector<Uuid>& ids) {
    const auto& proxies = model_.profile().proxies;
    if (mode == AppMode::proxy && proxies.empty()) return;
    const std::optional<Uuid> fallback =
        mode == AppMode::proxy ? std::optional<Uuid>(proxies.front().id) : std::nullopt;
    // One change of the profile for all of them; each rule's line names the proxy it ends on.
    std::vector<std::pair<Uuid, std::optional<Uuid>>> lines;
    model_.profile.mutate([&](RoutingProfile& edited) {
        for (const auto& id : ids) {
            bool found = false;
            std::optional<Uuid> lineProxy;
            for (auto& each : edited.routes) {
                if (each.id != id) continue;
                each.mode = mode;
                if (mode == AppMode::proxy && !edited.proxy(each.proxyID)) each.proxyID = fallback;
                lineProxy = each.proxyID;
                found = true;
                break;
            }
            if (!found) {
                bool first = true;
                for (auto& each : edited.sites) {
                    if (each.id != id && each.groupID != id) continue;
                    each.mode = mode;
                    if (mode == AppMode::proxy) {
                        if (!edited.proxy(each.proxyID)) each.proxyID = fallback;
                    } else {
                        each.proxyID.reset();
                    }
                    if (first) lineProxy = each.proxyID;
                    first = false;
                }
            }
            lines.emplace_back(id, lineProxy);
        }
    });
    auto waiting = awaiting_;
    for (const auto& id : ids) waiting.erase(id);
    setAwaitingProxy(std::move(waiting));
    for (const auto& [id, proxyID] : lines) journalRoute(id, mode, proxyID);
    model_.appServices().sounds.play(SoundEvent::route);
}

void RuleEdits::openProxies(const std::optional<Uuid>& proxyID) {
    std::optional<Uuid> chosen = proxyID ? proxyID : model_.selectedProxy();
    if (!chosen && !model_.profile().proxies.empty()) chosen = model_.profile().proxies.front().id;
    model_.selectedProxy.set(chosen);
    model_.section.set(HubSection::proxies);
    emit model_.mainWindowRequested();
}

// --- proxies -----------------------------------------------------------------------------

void RuleEdits::confirmProxySwitch(const std::string& name, const Uuid& proxyID, std::function<void()> go) {
    const auto proxy = model_.profile().proxy(proxyID);
    if (!proxy) {
        go();
        return;
    }
    const auto checked = model_.proxies().health(proxyID);
    model_.prompts().confirmSwitchProxy(name, proxy->name, checked ? checked->ip : std::nullopt,
                                        [go = std::move(go)](bool confirmed) {
                                            if (confirmed) go();
                                        });
}

void RuleEdits::setProxy(const Uuid& proxyID, const Uuid& id) {
    // A proxy that is gone (deleted meanwhile) would leave the rule blocked without a word.
    if (!model_.profile().proxy(proxyID)) return;
    dropAwaiting(id);
    if (model_.profile().group(id)) {
        setProxies(proxyID, {id});
        return;
    }
    std::optional<std::pair<AppMode, std::optional<Uuid>>> current;
    std::string name;
    if (const auto found = model_.list().site(id)) {
        current = {found->mode, found->proxyID};
        name = found->domain;
    } else if (const auto app = model_.list().route(id)) {
        current = {app->mode, app->proxyID};
        name = app->application.name;
    }
    if (!current || (current->second == proxyID && current->first == AppMode::proxy)) return;
    const bool isApp = model_.list().route(id).has_value();
    QPointer<AppModel> model(&model_);
    auto go = [model, proxyID, id, isApp] {
        if (!model || !model->profile().proxy(proxyID)) return;
        model->edits().applyProxy(proxyID, {id});
        if (isApp) model->options().applyExitTimeZones();
    };
    // Only moves (from another proxy, or none, in proxy mode) are asked about.
    if (current->first == AppMode::proxy && current->second != proxyID) {
        confirmProxySwitch(name, proxyID, std::move(go));
    } else {
        go();
    }
}

void RuleEdits::setProxies(const Uuid& proxyID, const std::vector<Uuid>& ids) {
    if (!model_.profile().proxy(proxyID)) return;
    std::vector<Uuid> moves;
    std::vector<Uuid> named;
    for (const auto& id : ids) {
        if (model_.list().changesProxy(id, proxyID)) moves.push_back(id);
        if (model_.list().route(id) || model_.list().site(id) || model_.list().group(id)) named.push_back(id);
    }
    // Ids that name nothing are left out: nothing to change, journal or sound for them.
    if (named.empty()) return;
    QPointer<AppModel> model(&model_);
    auto go = [model, proxyID, named] {
        if (model && model->profile().proxy(proxyID)) model->edits().applyProxy(proxyID, named);
    };
    if (moves.empty()) {
        go();
        return;
    }
    confirmProxySwitch(model_.list().itemsTitle(moves), proxyID, std::move(go));
}

void RuleEdits::applyProxy(const Uuid& proxyID, const std::vector<Uuid>& ids) {
    std::vector<Uuid> changed;
    model_.profile.mutate([&](RoutingProfile& edited) {
        for (const auto& id : ids) {
            bool any = false;
            for (auto& each : edited.routes) {
                if (each.id != id) continue;
                each.proxyID = proxyID;
                each.mode = AppMode::proxy;
                any = true;
            }
            for (auto& each : edited.sites) {
                if (each.id != id && each.groupID != id) continue;
                each.proxyID = proxyID;
                each.mode = AppMode::proxy;
                any = true;
            }
            if (any) changed.push_back(id);
        }
    });
    if (changed.empty()) return;
    auto waiting = awaiting_;
    for (const auto& id : changed) waiting.erase(id);
    setAwaitingProxy(std::move(waiting));
    for (const auto& id : changed) journalRoute(id, AppMode::proxy, proxyID);
    model_.appServices().sounds.play(SoundEvent::route);
}

// --- adding apps -------------------------------------------------------------------------

void RuleEdits::addApps(const std::vector<std::string>& locations, bool showOverview) {
    std::vector<AppRoute> made;
    const auto& proxies = model_.profile().proxies;
    const std::optional<Uuid> proxyID = proxies.empty() ? std::nullopt : std::optional<Uuid>(proxies.front().id);
    for (const auto& location : locations) {
        // A desktop entry is a command: only installed ones are taken.
        const auto accepted = InstalledApps::acceptedLocation(location, model_.environment().applicationFolders);
        if (!accepted) {
            model_.showNotice(localized("%@ is no installed app. Install it first, or choose its program",
                                        {std::filesystem::path(location).filename().string()}));
            continue;
        }
        ApplicationRule application;
        try {
            application = ApplicationIdentity::fromBundle(*accepted);
        } catch (const RuleError& error) {
            model_.showNotice(localizedEngineText(error.what()));
            continue;
        }
        if (ownBundleIDs().contains(application.mainSigningID)) continue;
        auto samePath = [&application](const AppRoute& r) { return r.application.bundlePath == application.bundlePath; };
        const auto& routes = model_.profile().routes;
        if (const auto listed = std::find_if(routes.begin(), routes.end(), samePath); listed != routes.end()) {
            const Uuid existing = listed->id;
            model_.selectedRoute.set(existing);
            model_.section.set(HubSection::overview);
            model_.list().flash(existing);
            model_.showNotice(localized("%@ is already in the list", {application.name}));
            continue;
        }
        // Chosen twice in one go: the first one counts.
        if (std::any_of(made.begin(), made.end(), samePath)) continue;
        AppRoute rule = AppRoute::make(Uuid::random(), application, proxyID ? AppMode::proxy : AppMode::direct, proxyID);
        if (BrowserLaunch::isChromium(application)) {
            auto taken = gatewayPorts(routes);
            for (const auto& port : gatewayPorts(made)) taken.push_back(port);
            if (const auto port = BrowserLaunch::freeGatewayPort(taken)) rule.browser = BrowserProfile{*port};
        }
        made.push_back(std::move(rule));
    }
    if (made.empty()) return;
    for (const auto& rule : made) model_.apps().markProtected(rule.id, model_.now());
    if (!proxyID) {
        auto ids = awaiting_;
        for (const auto& rule : made) ids.insert(rule.id);
        setAwaitingProxy(std::move(ids));
    }
    const Uuid last = made.back().id;
    model_.profile.mutate([&made](RoutingProfile& p) {
        for (auto& rule : made) p.routes.push_back(std::move(rule));
    });
    model_.options().applyExitTimeZones();
    model_.apps().refreshRunning();
    model_.selectedRoute.set(last);
    if (showOverview) model_.section.set(HubSection::overview);
}

}  // namespace vorlane
