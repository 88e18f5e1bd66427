#include "app/model/RuleEdits.h"

#include <algorithm>
#include <filesystem>

#include <QPointer>

#include "app/model/AwaitingProxy.h"
#include "app/model/Notices.h"
#include "app/model/ProfileStore.h"
#include "app/model/ProxyList.h"
#include "app/model/RuleList.h"
#include "app/model/RunningApps.h"
#include "app/model/WindowState.h"
#include "app/model/history/History.h"
#include "app/services/EngineTexts.h"
#include "app/services/Prompts.h"
#include "app/services/Sounds.h"
#include "app/services/Texts.h"
#include "engine/apps/ApplicationIdentity.h"
#include "engine/apps/BrowserLaunch.h"
#include "engine/apps/InstalledApps.h"
#include "engine/model/Brand.h"
#include "engine/model/RuleError.h"
#include "platform/Clock.h"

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

RuleEdits::RuleEdits(ProfileStore& store, RuleList& list, AwaitingProxy& awaiting, ProxyList& proxies, RunningApps& apps,
                     WindowState& window, History& history, Prompts& prompts, Notices& notices, Sounds& sounds,
                     const platform::Clock& clock, std::vector<std::string> applicationFolders)
    : store_(store),
      list_(list),
      awaiting_(awaiting),
      proxies_(proxies),
      apps_(apps),
      window_(window),
      history_(history),
      prompts_(prompts),
      notices_(notices),
      sounds_(sounds),
      clock_(clock),
      applicationFolders_(std::move(applicationFolders)) {}

// --- rules waiting for a proxy -----------------------------------------------------------

const std::set<Uuid>& RuleEdits::awaitingProxy() const { return awaiting_.ids(); }

void RuleEdits::setAwaitingProxy(std::set<Uuid> ids) { awaiting_.set(std::move(ids)); }

void RuleEdits::dropAwaiting(const Uuid& id) { awaiting_.drop(id); }

void RuleEdits::journalRoute(const Uuid& id, AppMode mode, const std::optional<Uuid>& proxyID) {
    const auto proxy = store_.profile().proxy(proxyID);
    history_.append(JournalEvent::route(mode, proxy ? std::optional<std::string>(proxy->name) : std::nullopt),
                            id, JournalEntry::Kind::change, clock_.now());
}

// --- modes -------------------------------------------------------------------------------

void RuleEdits::setMode(AppMode mode, const Uuid& id) {
    dropAwaiting(id);
    const auto& p = store_.profile();
    if (p.group(id)) {
        setModes(mode, {id});
        return;
    }
    std::string name;
    std::optional<std::string> zone;
    AppMode current = mode;
    std::optional<Uuid> proxyID;
    const bool isSite = list_.site(id).has_value();
    if (const auto found = list_.site(id)) {
        name = found->domain;
        current = found->mode;
        proxyID = found->proxyID;
    } else if (const auto app = list_.route(id)) {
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
            notices_.show(localized("Add a proxy first"));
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
    QPointer<RuleEdits> self(this);
    prompts_.confirmSwitchNetwork(mode, name, zone,
                                          [self, mode, id, proxyID](bool confirmed) {
                                              if (self && confirmed) self->applyMode(mode, id, proxyID);
                                          });
}

void RuleEdits::applyMode(AppMode mode, const Uuid& id, const std::optional<Uuid>& proxyID) {
    // The rule is looked at again: an answer may come after other edits.
    const auto site = list_.site(id);
    const auto app = site ? std::nullopt : list_.route(id);
    if ((!site && !app) || (site ? site->mode : app->mode) == mode) return;
    store_.profile.mutate([&](RoutingProfile& edited) {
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
    if (app) emit appRoutesChanged();
    sounds_.play(SoundEvent::route);
}

void RuleEdits::setModes(AppMode mode, const std::vector<Uuid>& ids) {
    auto differs = [this, mode](const Uuid& id) {
        std::optional<AppMode> current;
        if (const auto app = list_.route(id)) current = app->mode;
        else if (const auto found = list_.site(id)) current = found->mode;
        else if (const auto owner = list_.group(id)) current = owner->mode;
        return current && *current != mode;
    };
    std::vector<Uuid> kept;
    std::copy_if(ids.begin(), ids.end(), std::back_inserter(kept), differs);
    if (kept.empty()) return;
    if (mode == AppMode::proxy && store_.profile().proxies.empty()) {
        notices_.show(localized("Add a proxy first"));
        openProxies(std::nullopt);
        return;
    }
    if (!asksBefore(mode)) {
        applyModes(mode, kept);
        return;
    }
    QPointer<RuleEdits> self(this);
    prompts_.confirmSwitchNetwork(mode, list_.itemsTitle(kept), std::nullopt,
                                          [self, mode, kept, differs](bool confirmed) {
                                              if (!self || !confirmed) return;
                                              std::vector<Uuid> still;
                                              std::copy_if(kept.begin(), kept.end(), std::back_inserter(still), differs);
                                              if (!still.empty()) self->applyModes(mode, still);
                                          });
}

void RuleEdits::applyModes(AppMode mode, const std::vector<Uuid>& ids) {
    const auto& proxies = store_.profile().proxies;
    if (mode == AppMode::proxy && proxies.empty()) return;
    const std::optional<Uuid> fallback =
        mode == AppMode::proxy ? std::optional<Uuid>(proxies.front().id) : std::nullopt;
    // One change of the profile for all of them; each rule's line names the proxy it ends on.
    std::vector<std::pair<Uuid, std::optional<Uuid>>> lines;
    store_.profile.mutate([&](RoutingProfile& edited) {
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
    auto waiting = awaiting_.ids();
    for (const auto& id : ids) waiting.erase(id);
    setAwaitingProxy(std::move(waiting));
    for (const auto& [id, proxyID] : lines) journalRoute(id, mode, proxyID);
    sounds_.play(SoundEvent::route);
}

void RuleEdits::openProxies(const std::optional<Uuid>& proxyID) {
    std::optional<Uuid> chosen = proxyID ? proxyID : proxies_.selectedProxy();
    if (!chosen && !store_.profile().proxies.empty()) chosen = store_.profile().proxies.front().id;
    proxies_.selectedProxy.set(chosen);
    window_.section.set(HubSection::proxies);
    emit mainWindowRequested();
}

void RuleEdits::openProxyEditor(const Uuid& proxyID) {
    if (!store_.profile().proxy(proxyID)) return;
    openProxies(proxyID);
    proxies_.editingProxy.set(proxyID);
}

// --- proxies -----------------------------------------------------------------------------

void RuleEdits::confirmProxySwitch(const std::string& name, const Uuid& proxyID, std::function<void()> go) {
    const auto proxy = store_.profile().proxy(proxyID);
    if (!proxy) {
        go();
        return;
    }
    const auto checked = proxies_.health(proxyID);
    prompts_.confirmSwitchProxy(name, proxy->name, checked ? checked->ip : std::nullopt,
                                        [go = std::move(go)](bool confirmed) {
                                            if (confirmed) go();
                                        });
}

void RuleEdits::setProxy(const Uuid& proxyID, const Uuid& id) {
    // A proxy that is gone (deleted meanwhile) would leave the rule blocked without a word.
    if (!store_.profile().proxy(proxyID)) return;
    dropAwaiting(id);
    if (store_.profile().group(id)) {
        setProxies(proxyID, {id});
        return;
    }
    std::optional<std::pair<AppMode, std::optional<Uuid>>> current;
    std::string name;
    if (const auto found = list_.site(id)) {
        current = {found->mode, found->proxyID};
        name = found->domain;
    } else if (const auto app = list_.route(id)) {
        current = {app->mode, app->proxyID};
        name = app->application.name;
    }
    if (!current || (current->second == proxyID && current->first == AppMode::proxy)) return;
    const bool isApp = list_.route(id).has_value();
    QPointer<RuleEdits> self(this);
    auto go = [self, proxyID, id, isApp] {
        if (!self || !self->store_.profile().proxy(proxyID)) return;
        self->applyProxy(proxyID, {id});
        if (isApp) emit self->appRoutesChanged();
    };
    // Only moves (from another proxy, or none, in proxy mode) are asked about.
    if (current->first == AppMode::proxy && current->second != proxyID) {
        confirmProxySwitch(name, proxyID, std::move(go));
    } else {
        go();
    }
}

void RuleEdits::setProxies(const Uuid& proxyID, const std::vector<Uuid>& ids) {
    if (!store_.profile().proxy(proxyID)) return;
    std::vector<Uuid> moves;
    std::vector<Uuid> named;
    for (const auto& id : ids) {
        if (list_.changesProxy(id, proxyID)) moves.push_back(id);
        if (list_.route(id) || list_.site(id) || list_.group(id)) named.push_back(id);
    }
    // Ids that name nothing are left out: nothing to change, journal or sound for them.
    if (named.empty()) return;
    QPointer<RuleEdits> self(this);
    auto go = [self, proxyID, named] {
        if (self && self->store_.profile().proxy(proxyID)) self->applyProxy(proxyID, named);
    };
    if (moves.empty()) {
        go();
        return;
    }
    confirmProxySwitch(list_.itemsTitle(moves), proxyID, std::move(go));
}

void RuleEdits::applyProxy(const Uuid& proxyID, const std::vector<Uuid>& ids) {
    std::vector<Uuid> changed;
    store_.profile.mutate([&](RoutingProfile& edited) {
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
    auto waiting = awaiting_.ids();
    for (const auto& id : changed) waiting.erase(id);
    setAwaitingProxy(std::move(waiting));
    for (const auto& id : changed) journalRoute(id, AppMode::proxy, proxyID);
    sounds_.play(SoundEvent::route);
}

// --- adding apps -------------------------------------------------------------------------

void RuleEdits::addApps(const std::vector<std::string>& locations, bool showOverview) {
    std::vector<AppRoute> made;
    const auto& proxies = store_.profile().proxies;
    const std::optional<Uuid> proxyID = proxies.empty() ? std::nullopt : std::optional<Uuid>(proxies.front().id);
    for (const auto& location : locations) {
        // A desktop entry is a command: only installed ones are taken.
        const auto accepted = InstalledApps::acceptedLocation(location, applicationFolders_);
        if (!accepted) {
            notices_.show(localized("%@ is no installed app. Install it first, or choose its program",
                                        {std::filesystem::path(location).filename().string()}));
            continue;
        }
        ApplicationRule application;
        try {
            application = ApplicationIdentity::fromBundle(*accepted);
        } catch (const RuleError& error) {
            notices_.show(localizedEngineText(error.what()));
            continue;
        }
        if (ownBundleIDs().contains(application.mainSigningID)) continue;
        auto samePath = [&application](const AppRoute& r) { return r.application.bundlePath == application.bundlePath; };
        const auto& routes = store_.profile().routes;
        if (const auto listed = std::find_if(routes.begin(), routes.end(), samePath); listed != routes.end()) {
            const Uuid existing = listed->id;
            list_.selectedRoute.set(existing);
            window_.section.set(HubSection::overview);
            list_.flash(existing);
            notices_.show(localized("%@ is already in the list", {application.name}));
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
    for (const auto& rule : made) apps_.markProtected(rule.id, clock_.now());
    if (!proxyID) {
        auto ids = awaiting_.ids();
        for (const auto& rule : made) ids.insert(rule.id);
        setAwaitingProxy(std::move(ids));
    }
    const Uuid last = made.back().id;
    store_.profile.mutate([&made](RoutingProfile& p) {
        for (auto& rule : made) p.routes.push_back(std::move(rule));
    });
    emit appRoutesChanged();
    apps_.refreshRunning();
    list_.selectedRoute.set(last);
    if (showOverview) window_.section.set(HubSection::overview);
}

}  // namespace vorlane
