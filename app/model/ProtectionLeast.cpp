// The least of the protection status that the core needs (the engine label, the tray state, a
// rule's state line and the checklist's first items); the protection subsystem replaces it.
#include <algorithm>

#include "app/model/AppModel.h"
#include "app/services/Texts.h"

namespace vorlane {

std::string AppModel::engineLabel() const {
    switch (availability().kind()) {
        case EngineAvailability::Kind::unknown:
        case EngineAvailability::Kind::starting: return localized("Starting…");
        case EngineAvailability::Kind::installing: return localized("Installing…");
        case EngineAvailability::Kind::needsApproval: return localized("Allow it in System Settings");
        case EngineAvailability::Kind::running:
        case EngineAvailability::Kind::demo: return localized("Running");
        case EngineAvailability::Kind::paused: return localized("Paused");
        case EngineAvailability::Kind::failed: return availability().message();
    }
    return {};
}

RouteState AppModel::routeState(const AppRoute& route) const {
    RouteState state;
    state.needsRelaunch = relaunchReason(route);
    if (isPaused()) {
        state.tone = Tone::warning;
        state.title = localized("Paused");
        return state;
    }
    if (!availability().isRunning() && route.mode != AppMode::direct) {
        state.tone = Tone::warning;
        state.title = localized("Network extension isn’t running");
        state.detail = engineLabel();
        return state;
    }
    switch (route.mode) {
        case AppMode::proxy: {
            state.tone = Tone::proxy;
            const auto proxy = profile().proxy(route.proxyID);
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

MenuBarState AppModel::menuBarState() const {
    if (isPaused()) return MenuBarState::paused;
    if (!availability().isRunning()) return MenuBarState::off;
    for (const auto& route : profile().routes) {
        if (routeState(route).tone == Tone::warning) return MenuBarState::attention;
    }
    return MenuBarState::ok;
}

std::vector<ProtectionItem> AppModel::engineAndPinItems() const {
    ProtectionItem engine{"engine",
                          availability().isRunning() ? ProtectionItem::Level::ok
                          : isPaused()               ? ProtectionItem::Level::warning
                                                     : ProtectionItem::Level::bad,
                          false,
                          availability().isRunning() ? localized("Running") : localized("Network extension isn’t running")};
    ProtectionItem pins{"pins", ProtectionItem::Level::ok, false, pinSummary()};
    return {engine, pins};
}

ProtectionVerdict AppModel::protectionVerdict() const {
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

std::string AppModel::pinSummary() const {
    const auto& rules = profile();
    const std::size_t sites = ungroupedSites().size() + rules.groups.size();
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

std::vector<ProtectionItem> AppModel::protectionChecks() const { return {}; }

}  // namespace vorlane
