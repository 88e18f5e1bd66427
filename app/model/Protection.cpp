#include "app/model/Protection.h"

#include <algorithm>

#include "app/model/ProtectionChecklist.h"
#include "app/model/ProxyList.h"
#include "app/model/RuleList.h"
#include "app/model/RuleEdits.h"
#include "app/model/RunningApps.h"
#include "app/model/WindowState.h"
#include "app/services/EngineTexts.h"
#include "app/services/Sounds.h"
#include "app/services/Texts.h"

namespace vorlane {

Protection::Protection(const ProtectionFacts& facts, RuleEdits& edits, RunningApps& apps, IgnoredOutages& ignored,
                       RuleList& list, WindowState& window, Sounds& sounds, Links& links)
    : facts_(facts),
      edits_(edits),
      apps_(apps),
      ignored_(ignored),
      list_(list),
      window_(window),
      sounds_(sounds),
      links_(links),
      checklist_(std::make_unique<ProtectionChecklist>(facts_, *this)),
      launchedAt_(facts.now()) {}

Protection::~Protection() = default;

void Protection::noteGap(Date end) { apps_.noteGap(end); }

void Protection::noteServiceRemoved() {
    serviceRemoved_ = true;
    emit changed();
}

const std::optional<Date>& Protection::lastGap() const { return apps_.lastGap(); }

std::string Protection::engineLabel() const {
    const auto& availability = facts_.availability();
    switch (availability.kind()) {
        case EngineAvailability::Kind::unknown:
            // Nothing is known of the service at first; after its removal, it is gone.
            if (serviceRemoved_) return localized("Removed");
            return localized("Starting…");
        case EngineAvailability::Kind::starting: return localized("Starting…");
        case EngineAvailability::Kind::installing: return localized("Installing…");
        case EngineAvailability::Kind::needsApproval: return localized("Allow it when the system asks for your password");
        case EngineAvailability::Kind::running:
        case EngineAvailability::Kind::demo: return localized("Running");
        case EngineAvailability::Kind::paused: return localized("Paused");
        case EngineAvailability::Kind::failed: return availability.message();
    }
    return {};
}

bool Protection::notRouting() const {
    const auto& status = facts_.status();
    return facts_.availability().isRunning() && status && status->diverting == false;
}

RouteState Protection::routeState(const AppRoute& route) const {
    // An alert of the route's own.
    const auto alert = [](std::string title, std::optional<std::string> detail,
                          std::optional<std::string> relaunch = std::nullopt) {
        return RouteState{Tone::warning, std::move(title), std::move(detail), std::move(relaunch)};
    };
    if (facts_.isPaused() && route.mode != AppMode::direct) {
        return alert(localized("Paused"), localized("Vorlane is paused: this app uses your regular connection"));
    }
    if (!facts_.availability().isRunning() && route.mode != AppMode::direct) {
        return alert(localized("The Vorlane service isn’t running"), engineLabel());
    }
    // A rule the service would refuse is sent blocked, or left out, whatever else holds for it.
    if (auto mended = mendedState(route.id)) return std::move(*mended);
    if (route.mode != AppMode::direct && notRouting()) {
        return alert(localized("Not routing"), localized("Vorlane is not routing: this app uses your regular connection"));
    }
    // Where the service cannot tell the app's processes apart, its rule does not hold at all:
    // said before anything the rule would do.
    if (route.mode != AppMode::direct && facts_.status()) {
        const auto& routes = facts_.status()->routes;
        const auto entry = std::find_if(routes.begin(), routes.end(), [&route](const RouteStatus& each) { return each.id == route.id; });
        if (entry != routes.end() && entry->unidentified()) {
            return alert(localized("Not routed"),
                         localized("Vorlane can’t tell this app’s processes apart: its connections aren’t routed by its "
                                   "rule"));
        }
    }
    if (auto reason = facts_.apps().relaunchReason(route)) {
        if (route.browser && facts_.apps().openedOutside(route.id)) {
            return alert(localized("Opened outside Vorlane"), localized("Time zone and WebRTC not applied"),
                         std::move(reason));
        }
        return alert(localized("Relaunch needed"), localized("To apply the time zone"), std::move(reason));
    }
    if (route.mode != AppMode::blocked && facts_.status()) {
        const auto& routes = facts_.status()->routes;
        const auto entry = std::find_if(routes.begin(), routes.end(), [&route](const RouteStatus& each) { return each.id == route.id; });
        if (entry != routes.end() && entry->gatewayListening == false) {
            return alert(localized("Browser gateway not running"), entry->lastError);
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
            const auto& status = facts_.status();
            if (status && status->bypassAvailable == false) {
                return {Tone::warning, localized("Around VPN"),
                        localized("Nothing answers without the VPN: its kill switch or the network blocks it"), {}};
            }
            return {Tone::bypass, localized("Around VPN"), localized("Over Wi‑Fi or Ethernet, without VPN"), {}};
        }
        case AppMode::proxy: break;
    }
    const ProxyProfile* proxy = facts_.profile().findProxy(route.proxyID);
    if (!proxy) return {Tone::warning, localized("No proxy chosen"), localized("Connections blocked"), {}};
    if (auto trouble = proxyTrouble(*proxy)) return std::move(*trouble);
    const std::string title = localized("Through %@", {proxy->name});
    const ProxyHealth* health = facts_.proxies().findHealth(proxy->id);
    if (health && health->state == ProxyCheck::ok) return {Tone::proxy, title, health->ip, {}};
    return {Tone::proxy, title, localized("Checking proxy…"), {}};
}

std::optional<RouteState> Protection::proxyTrouble(const ProxyProfile& proxy) const {
    const std::string title = localized("Through %@", {proxy.name});
    // A login without a stored password is a login with an empty one, as the engine uses it.
    if (!proxy.isComplete()) return RouteState{Tone::warning, title, localized("Proxy not set up. Connections blocked"), {}};
    const ProxyHealth* health = facts_.proxies().findHealth(proxy.id);
    if (!health || health->state != ProxyCheck::failed) return std::nullopt;
    // The engine logged in without a password, and the proxy does not let it through: the
    // password it was never given is the first thing to look at.
    if (facts_.proxies().lacksPassword(proxy)) {
        return RouteState{Tone::outage, title, localized("No password. Connections blocked"), {}};
    }
    return RouteState{Tone::outage, title, localized("Proxy not responding. Connections blocked"), {}};
}

std::optional<RouteState> Protection::mendedState(const Uuid& rule) const {
    const auto* mended = facts_.store.repair().find(rule);
    // A rule through a proxy the profile lacks says so itself ("No proxy chosen", connections
    // blocked), which is what it is sent as.
    if (!mended || mended->reason.code() == ErrorCode::kMissingProxy ||
        mended->reason.code() == ErrorCode::kMissingSiteProxy)
        return std::nullopt;
    return RouteState{Tone::warning, localizedRuleError(mended->reason),
                      mended->action == ProfileRepair::Action::blocked
                          ? localized("No network until you change this rule; your other rules apply")
                          : localized("Not routed until you change this rule; your other rules apply"),
                      {}};
}

std::optional<RouteState> Protection::mendedGroupState(const Uuid& group) const {
    const auto& profile = facts_.profile();
    for (const auto& mended : facts_.store.repair().mended) {
        const auto site = std::find_if(profile.sites.begin(), profile.sites.end(),
                                       [&mended](const SiteRule& each) { return each.id == mended.id; });
        if (site != profile.sites.end() && site->groupID == group) return mendedState(mended.id);
    }
    return std::nullopt;
}

RouteState Protection::siteState(const SiteRule& site) const { return siteState(site, mendedState(site.id)); }

RouteState Protection::siteState(const SiteRule& site, std::optional<RouteState> mended) const {
    const auto& engine = facts_.availability();
    if (engine.kind() == EngineAvailability::Kind::paused) {
        return {Tone::warning, localized("Paused"), localized("Vorlane is paused: this site uses your regular connection"), {}};
    }
    if (!engine.isRunning()) return {Tone::warning, localized("The Vorlane service isn’t running"), engineLabel(), {}};
    if (mended) return std::move(*mended);
    if (site.mode != AppMode::direct && notRouting()) {
        return {Tone::warning, localized("Not routing"), localized("Vorlane is not routing: this site uses your regular connection"), {}};
    }
    switch (site.mode) {
        case AppMode::direct:
            return {Tone::direct, localized("Regular network"), localized("Through your VPN or directly"), {}};
        case AppMode::bypass:
            return {Tone::bypass, localized("Around VPN"), localized("Over Wi‑Fi or Ethernet, without VPN"), {}};
        case AppMode::blocked:
            return {Tone::blocked, localized("No network"), localized("Every app is blocked from this site"), {}};
        case AppMode::proxy: break;
    }
    const ProxyProfile* proxy = facts_.profile().findProxy(site.proxyID);
    if (!proxy) return {Tone::warning, localized("No proxy chosen"), localized("Connections blocked"), {}};
    const ProxyHealth* checked = facts_.proxies().findHealth(proxy->id);
    if (checked && checked->state == ProxyCheck::failed) {
        return {Tone::outage, localized("Through %@", {proxy->name}),
                facts_.proxies().lacksPassword(*proxy) ? localized("No password. Connections blocked")
                                                       : localized("Proxy not responding. Connections blocked"),
                {}};
    }
    return {Tone::proxy, localized("Through %@", {proxy->name}), checked ? checked->ip : std::nullopt, {}};
}

RouteState Protection::groupState(const SiteGroup& group) const {
    return siteState(SiteRule{group.id, group.name, group.mode, group.proxyID, std::nullopt}, mendedGroupState(group.id));
}

MenuBarState Protection::menuBarState() const {
    if (facts_.isPaused()) return MenuBarState::paused;
    // Nothing is routed: the mark says so as it does while the service is away.
    if (!facts_.availability().isRunning() || notRouting()) return MenuBarState::off;
    const auto& ignored = facts_.ignoredDown();
    const auto alerts = [&ignored](const RouteState& state, const std::optional<Uuid>& proxyID) {
        if (state.tone == Tone::warning) return true;
        return state.tone == Tone::outage && !(proxyID && ignored.contains(*proxyID));
    };
    for (const auto& route : facts_.profile().routes) {
        if (alerts(routeState(route), route.proxyID)) return MenuBarState::attention;
    }
    for (const auto& site : facts_.profile().sites) {
        if (alerts(siteState(site), site.proxyID)) return MenuBarState::attention;
    }
    if (!protectionVerdict().isProtected) return MenuBarState::attention;
    return MenuBarState::ok;
}

std::string Protection::pinSummary() const {
    const auto& rules = facts_.profile();
    const std::size_t sites = facts_.list().ungroupedSites().size() + rules.groups.size();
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
        case Kind::openProxy: edits_.openProxies(action.id); return;
        case Kind::setZone:
            // The zone the line named is not used: the rule follows its exit's zone from now on.
            if (action.id) links_.followExitZone(*action.id);
            return;
        case Kind::relaunch:
            if (action.id) apps_.open(*action.id);
            return;
        case Kind::ignoreDown:
            if (action.id) ignored_.ignore(*action.id);
            return;
        case Kind::show:
            if (!action.id) return;
            list_.selectedRoute.set(*action.id);
            window_.section.set(HubSection::overview);
            return;
        case Kind::openSystemSettings: links_.openApproval(); return;
        case Kind::retry: links_.reactivateEngine(); return;
        case Kind::resume: links_.resume(); return;
        case Kind::addProxy: edits_.openProxies(std::nullopt); return;
        case Kind::addApps: window_.showAppPicker.set(true); return;
        case Kind::restartApp: apps_.relaunchSelf(); return;
        case Kind::typePassword:
            if (action.id) edits_.openProxyEditor(*action.id);
            return;
    }
}

void Protection::watchProtection() {
    if (facts_.isDemo() || facts_.list().itemCount() < 1) {
        soundProtected_.reset();
        return;
    }
    const auto kind = facts_.availability().kind();
    if (kind == EngineAvailability::Kind::unknown || kind == EngineAvailability::Kind::installing ||
        kind == EngineAvailability::Kind::starting) {
        if (soundProtected_) return;
        if (facts_.now() - launchedAt_ < kFirstVerdictDelay) return;
    }
    if (!facts_.heldForUpdate().empty()) return;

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
    if (sound) sounds_.play(*sound);
    soundProtected_ = isProtected;
    soundWarnings_ = std::move(warnings);
}

}  // namespace vorlane
