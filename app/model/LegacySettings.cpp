#include "app/model/LegacySettings.h"

#include <deque>

#include "app/model/StoredSettings.h"

namespace vorlane::LegacySettings {
namespace {

struct Route {
    Uuid id;
    ApplicationRule application;
    Uuid proxyID;
    std::optional<std::string> diaTimezone;
};

Route decodeRoute(const Json& value) {
    json::requireObject(value, "an earlier route");
    return Route{json::required<Uuid>(value, "id"), json::required<ApplicationRule>(value, "application"),
                 json::required<Uuid>(value, "proxyID"), json::optional<std::string>(value, "diaTimezone")};
}

}  // namespace

std::optional<RoutingProfile> importProfile(const SettingsStore& settings) {
    const auto stored = settings.value(StoredSettings::kLegacyProfile);
    if (!stored) return std::nullopt;
    RoutingProfile profile;
    std::vector<Route> routes;
    try {
        // Kept as the JSON object itself, or as its text.
        const Json document = stored->is_string() ? json::parse(stored->get<std::string>()) : *stored;
        json::requireObject(document, "the earlier settings");
        profile.proxies = json::required<std::vector<ProxyProfile>>(document, "proxies");
        const auto it = document.find("routes");
        if (it == document.end() || !it->is_array()) json::fail("missing routes");
        for (const auto& route : *it) routes.push_back(decodeRoute(route));
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }

    AppMode mode = AppMode::direct;
    if (const auto word = StoredSettings::text(settings, StoredSettings::kLegacyMode)) {
        if (*word == "proxy") mode = AppMode::proxy;
        if (*word == "blocked") mode = AppMode::blocked;
    }
    std::deque<std::uint16_t> ports;
    for (std::uint32_t port = BrowserProfile::kPortRangeFirst; port <= BrowserProfile::kPortRangeLast; ++port) {
        ports.push_back(static_cast<std::uint16_t>(port));
    }
    for (auto& route : routes) {
        AppRoute imported = AppRoute::make(route.id, std::move(route.application), mode, route.proxyID,
                                           route.diaTimezone);
        // Past the hundredth browser no port is left: the rule gets no gateway.
        if (route.diaTimezone && !ports.empty()) {
            imported.browser = BrowserProfile{ports.front()};
            ports.pop_front();
        }
        profile.routes.push_back(std::move(imported));
    }
    return profile;
}

}  // namespace vorlane::LegacySettings
