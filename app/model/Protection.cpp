#include "app/model/Protection.h"

#include <algorithm>

#include "app/model/AppModel.h"
#include "app/model/ProtectionChecklist.h"
#include "app/model/ProxyList.h"
#include "app/model/RuleList.h"
#include "app/model/RunningApps.h"
#include "app/services/Texts.h"

namespace vorlane {

Protection::Protection(AppModel& model)
    : model_(model), checklist_(std::make_unique<ProtectionChecklist>(model)), launchedAt_(model.now()) {
    for (auto signal : {&AppModel::availabilityChanged, &AppModel::profileChanged, &AppModel::statusChanged,
                        &AppModel::runningChanged, &AppModel::launchesChanged, &AppModel::ignoredDownChanged,
                        &AppModel::passwordsChanged, &AppModel::staleEngineChanged, &AppModel::networkSeenChanged,
                        &AppModel::servicesChanged, &AppModel::installedAppsChanged}) {
        connect(&model_, signal, this, &Protection::changed);
    }
}

Protection::~Protection() = default;

void Protection::noteGap(Date end) { model_.apps().noteGap(end); }

const std::optional<Date>& Protection::lastGap() const { return model_.apps().lastGap(); }

std::string Protection::engineLabel() const {
    const auto& availability = model_.availability();
    switch (availability.kind()) {
        case EngineAvailability::Kind::unknown:
        case EngineAvailability::Kind::starting: return localized("Starting…");
        case EngineAvailability::Kind::installing: return localized("Installing…");
        case EngineAvailability::Kind::needsApproval: return localized("Allow it in System Settings");
        case EngineAvailability::Kind::running:
        case EngineAvailability::Kind::demo: return localized("Running");
        case EngineAvailability::Kind::paused: return localized("Paused");
        case EngineAvailability::Kind::failed: return availability.message();
    }
    return {};
}

RouteState Protection::routeState(const AppRoute& route) const {
    if (model_.isPaused() && route.mode != AppMode::direct) {
        return {Tone::warning, localized("Paused"), localized("Vorlane is paused: this app uses your regular connection"), {}};
    }
    if (!model_.availability().isRunning() && route.mode != AppMode::direct) {
        return {Tone::warning, localized("Network extension isn’t running"), engineLabel(), {}};
    }
    // Where the service cannot tell the app's processes apart, its rule does not hold at all:
    // said before anything the rule would do.
    if (route.mode != AppMode::direct && model_.status()) {
        const auto& routes = model_.status()->routes;
        const auto entry = std::find_if(routes.begin(), routes.end(), [&route](const RouteStatus& each) { return each.id == route.id; });
        if (entry != routes.end() && entry->unidentified()) {
            return {Tone::warning, localized("Not routed"),
                    localized("Vorlane can’t tell this app’s processes apart: its connections aren’t routed by its "
                              "rule"),
                    {}};
        }
    }
    if (auto reason = model_.apps().relaunchReason(route)) {
        if (route.browser && model_.apps().openedOutside(route.id)) {
            return {Tone::warning, localized("Opened outside Vorlane"), localized("Time zone and WebRTC not applied"),
                    std::move(reason)};
        }
        return {Tone::warning, localized("Relaunch needed"), localized("To apply the time zone"), std::move(reason)};
    }
    if (route.mode != AppMode::blocked && model_.status()) {
        const auto& routes = model_.status()->routes;
        const auto entry = std::find_if(routes.begin(), routes.end(), [&route](const RouteStatus& each) { return each.id == route.id; });
        if (entry != routes.end() && entry->gatewayListening == false) {
            return {Tone::warning, localized("Browser gateway not running"), entry->lastError, {}};
        }
    }
    return modeState(route);
}

RouteState Protection::modeState(const AppRoute& route) const {
    switch (route.mode) {
        case AppMode::blocked: return {Tone::blocked, localized("No network"), localized("All connections blocked"), {}};
        case AppMode::direct:
            return {Tone::direct, localized("Regular network"), localized("Through your VPN or directly"), {}};
        case AppMode::bypass: {
            const auto& status = model_.status();
            if (status && status->bypassAvailable == false) {
                return {Tone::warning, localized("Around VPN"),
                        localized("Nothing answers without the VPN: its kill switch or the network blocks it"), {}};
            }
            return {Tone::bypass, localized("Around VPN"), localized("Over Wi‑Fi or Ethernet, without VPN"), {}};
        }
        case AppMode::proxy: break;
    }
    const ProxyProfile* proxy = model_.profile().findProxy(route.proxyID);
    if (!proxy) return {Tone::warning, localized("No proxy chosen"), localized("Connections blocked"), {}};
    const std::string title = localized("Through %@", {proxy->name});
    // A login without a stored password is a login with an empty one, as the engine uses it.
    if (!proxy->isComplete()) return {Tone::warning, title, localized("Proxy not set up. Connections blocked"), {}};
    const ProxyHealth* health = model_.proxies().findHealth(proxy->id);
    if (health && health->state == ProxyCheck::failed) {
        return {Tone::outage, title, localized("Proxy not responding. Connections blocked"), {}};
    }
    if (health && health->state == ProxyCheck::ok) return {Tone::proxy, title, health->ip, {}};
    return {Tone::proxy, title, localized("Checking proxy…"), {}};
}

RouteState Protection::siteState(const SiteRule& site) const {
    const auto& engine = model_.availability();
    if (engine.kind() == EngineAvailability::Kind::paused) {
        return {Tone::warning, localized("Paused"), localized("Vorlane is paused: this site uses your regular connection"), {}};
    }
    if (!engine.isRunning()) return {Tone::warning, localized("Network extension isn’t running"), engineLabel(), {}};
    switch (site.mode) {
        case AppMode::direct:
            return {Tone::direct, localized("Regular network"), localized("Through your VPN or directly"), {}};
        case AppMode::bypass:
            return {Tone::bypass, localized("Around VPN"), localized("Over Wi‑Fi or Ethernet, without VPN"), {}};
        case AppMode::blocked:
            return {Tone::blocked, localized("No network"), localized("Every app is blocked from this site"), {}};
        case AppMode::proxy: break;
    }
    const ProxyProfile* proxy = model_.profile().findProxy(site.proxyID);
    if (!proxy) return {Tone::warning, localized("No proxy chosen"), localized("Connections blocked"), {}};
    const ProxyHealth* checked = model_.proxies().findHealth(proxy->id);
    if (checked && checked->state == ProxyCheck::failed) {
        return {Tone::outage, localized("Through %@", {proxy->name}), localized("Proxy not responding. Connections blocked"), {}};
    }
    return {Tone::proxy, localized("Through %@", {proxy->name}), checked ? checked->ip : std::nullopt, {}};
}

RouteState Protection::groupState(const SiteGroup& group) const {
    return siteState(SiteRule{group.id, group.name, group.mode, group.proxyID, std::nullopt});
}

MenuBarState Protection::menuBarState() const {
    if (model_.isPaused()) return MenuBarState::paused;
    if (!model_.availability().isRunning()) return MenuBarState::off;
    const auto& ignored = model_.ignoredDown();
    const auto alerts = [&ignored](const RouteState& state, const std::optional<Uuid>& proxyID) {
        if (state.tone == Tone::warning) return true;
        return state.tone == Tone::outage && !(proxyID && ignored.contains(*proxyID));
    };
    for (const auto& route : model_.profile().routes) {
        if (alerts(routeState(route), route.proxyID)) return MenuBarState::attention;
    }
    for (const auto& site : model_.profile().sites) {
        if (alerts(siteState(site), site.proxyID)) return MenuBarState::attention;
    }
    if (!protectionVerdict().isProtected) return MenuBarState::attention;
    return MenuBarState::ok;
}

std::string Protection::pinSummary() const {
    const auto& rules = model_.profile();
    const std::size_t sites = model_.list().ungroupedSites().size() + rules.groups.size();
    if (rules.routes.empty() && sites == 0) return localized("Add the apps you want to pin");
    std::int64_t proxied = 0;
    std::int64_t blocked = 0;
    for (const auto& route : rules.routes) {
        proxied += route.mode == AppMode::proxy ? 1 : 0;
        blocked += route.mode == AppMode::blocked ? 1 : 0;
    }
    std::vector<std::string> parts{localized("Apps: %lld", {static_cast<std::int64_t>(rules.routes.size())})};
    if (sites > 0) parts.push_back(localized("Sites: %lld", {static_cast<std::int64_t>(sites)}));
    if (proxied > 0) parts.push_back(localized("Through proxy: %lld", {proxied}));
    if (blocked > 0) parts.push_back(localized("No network: %lld", {blocked}));
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : " · ") + part;
    return out;
}

std::vector<ProtectionItem> Protection::engineAndPinItems() const { return checklist_->engineAndPinItems(); }

std::vector<ProtectionItem> Protection::protectionChecks() const { return checklist_->protectionChecks(); }

ProtectionVerdict Protection::protectionVerdict() const { return checklist_->verdict(); }

void Protection::perform(const ProtectionAction& action) {
    using Kind = ProtectionAction::Kind;
    switch (action.kind) {
        case Kind::openProxy: model_.edits().openProxies(action.id); return;
        case Kind::setZone:
            // The zone the line named is not used: the rule follows its exit's zone from now on.
            if (action.id) model_.options().followExitZone(*action.id);
            return;
        case Kind::relaunch:
            if (action.id) model_.apps().open(*action.id);
            return;
        case Kind::ignoreDown:
            if (action.id) model_.ignoredOutages().ignore(*action.id);
            return;
        case Kind::show:
            if (!action.id) return;
            model_.selectedRoute.set(*action.id);
            model_.section.set(HubSection::overview);
            return;
        case Kind::openSystemSettings: model_.engineControl().openApproval(); return;
        case Kind::retry: model_.engineControl().reactivateEngine(); return;
        case Kind::resume: model_.engineControl().setPaused(false); return;
        case Kind::addProxy: model_.edits().openProxies(std::nullopt); return;
        case Kind::addApps: model_.showAppPicker.set(true); return;
        case Kind::restartApp: model_.apps().relaunchSelf(); return;
    }
}

void Protection::watchProtection() {
    if (model_.isDemo() || model_.list().itemCount() < 1) {
        soundProtected_.reset();
        return;
    }
    const auto kind = model_.availability().kind();
    if (kind == EngineAvailability::Kind::unknown || kind == EngineAvailability::Kind::installing ||
        kind == EngineAvailability::Kind::starting) {
        if (soundProtected_) return;
        if (model_.now() - launchedAt_ < kFirstVerdictDelay) return;
    }
    if (!model_.heldForUpdate().empty()) return;

    std::vector<ProtectionItem> items = engineAndPinItems();
    for (auto& item : protectionChecks()) items.push_back(std::move(item));
    const bool isProtected = std::none_of(items.begin(), items.end(),
                                          [](const ProtectionItem& i) { return i.level == ProtectionItem::Level::bad; });
    std::set<std::string> warnings;
    for (const auto& item : items) {
        if (item.level == ProtectionItem::Level::warning && !item.ignored) warnings.insert(item.id);
    }

    std::optional<SoundEvent> sound;
    if (!soundProtected_) {
        sound = !isProtected ? SoundEvent::lost : warnings.empty() ? SoundEvent::welcome : SoundEvent::attention;
    } else if (!*soundProtected_) {
        if (isProtected) sound = SoundEvent::restored;
    } else if (!isProtected) {
        sound = SoundEvent::lost;
    } else if (std::any_of(warnings.begin(), warnings.end(),
                           [this](const std::string& id) { return !soundWarnings_.contains(id); })) {
        sound = SoundEvent::attention;
    }
    if (sound) model_.appServices().sounds.play(*sound);
    soundProtected_ = isProtected;
    soundWarnings_ = std::move(warnings);
}

}  // namespace vorlane
