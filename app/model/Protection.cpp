#include "app/model/Protection.h"

#include <algorithm>

#include "app/model/AppModel.h"
#include "app/model/ProxyList.h"
#include "app/model/RuleList.h"
#include "app/model/RunningApps.h"
#include "app/services/Texts.h"

namespace vorlane {

Protection::Protection(AppModel& model) : model_(model), launchedAt_(model.now()) {}

void Protection::noteGap(Date end) {
    if (!lastGap_ || end > *lastGap_) lastGap_ = end;
}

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
    RouteState state;
    state.needsRelaunch = model_.apps().relaunchReason(route);
    if (model_.isPaused()) {
        state.tone = Tone::warning;
        state.title = localized("Paused");
        return state;
    }
    if (!model_.availability().isRunning() && route.mode != AppMode::direct) {
        state.tone = Tone::warning;
        state.title = localized("Network extension isn’t running");
        state.detail = engineLabel();
        return state;
    }
    switch (route.mode) {
        case AppMode::proxy: {
            state.tone = Tone::proxy;
            const auto proxy = model_.profile().proxy(route.proxyID);
            state.title = proxy ? proxy->name : localized("No proxy");
            break;
        }
        case AppMode::blocked:
            state.tone = Tone::blocked;
            state.title = localized("No network");
            break;
        case AppMode::direct:
            state.tone = Tone::direct;
            state.title = localized("Regular network");
            break;
        case AppMode::bypass:
            state.tone = Tone::bypass;
            state.title = localized("Around VPN");
            break;
    }
    return state;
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
    const auto proxy = model_.profile().proxy(site.proxyID);
    if (!proxy) return {Tone::warning, localized("No proxy chosen"), localized("Connections blocked"), {}};
    const auto checked = model_.proxies().health(proxy->id);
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
    for (const auto& route : model_.profile().routes) {
        if (routeState(route).tone == Tone::warning) return MenuBarState::attention;
    }
    return MenuBarState::ok;
}

std::vector<ProtectionItem> Protection::engineAndPinItems() const {
    const bool running = model_.availability().isRunning();
    ProtectionItem engine{"engine",
                          running             ? ProtectionItem::Level::ok
                          : model_.isPaused() ? ProtectionItem::Level::warning
                                              : ProtectionItem::Level::bad,
                          false, running ? localized("Running") : localized("Network extension isn’t running")};
    ProtectionItem pins{"pins", ProtectionItem::Level::ok, false, pinSummary()};
    return {engine, pins};
}

std::vector<ProtectionItem> Protection::protectionChecks() const { return {}; }

ProtectionVerdict Protection::protectionVerdict() const {
    auto items = engineAndPinItems();
    for (auto& item : protectionChecks()) items.push_back(std::move(item));
    const auto count = [&items](ProtectionItem::Level level) {
        return static_cast<int>(std::count_if(items.begin(), items.end(),
                                              [level](const ProtectionItem& item) { return item.level == level; }));
    };
    const int bad = count(ProtectionItem::Level::bad);
    if (bad > 0) return {false, bad};
    return {true, count(ProtectionItem::Level::warning)};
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
