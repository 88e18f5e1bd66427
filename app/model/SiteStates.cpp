// The one-line state of a pinned site or site group: sites are never launched, so their line
// never asks for a relaunch.
#include "app/model/AppModel.h"
#include "app/services/Texts.h"

namespace vorlane {

RouteState AppModel::siteState(const SiteRule& site) const {
    const auto& engine = availability();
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
    const auto proxy = profile().proxy(site.proxyID);
    if (!proxy) return {Tone::warning, localized("No proxy chosen"), localized("Connections blocked"), {}};
    const auto checked = proxyHealth(proxy->id);
    if (checked && checked->state == ProxyCheck::failed) {
        return {Tone::outage, localized("Through %@", {proxy->name}), localized("Proxy not responding. Connections blocked"), {}};
    }
    return {Tone::proxy, localized("Through %@", {proxy->name}), checked ? checked->ip : std::nullopt, {}};
}

RouteState AppModel::groupState(const SiteGroup& group) const {
    return siteState(SiteRule{group.id, group.name, group.mode, group.proxyID, std::nullopt});
}

}  // namespace vorlane
