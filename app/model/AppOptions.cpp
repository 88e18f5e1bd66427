#include "app/model/AppOptions.h"

#include <algorithm>

#include "app/model/ProxyList.h"
#include "app/model/RuleList.h"
#include "app/model/history/History.h"
#include "engine/apps/BrowserLaunch.h"
#include "engine/model/TimeZoneDatabase.h"

namespace vorlane {

AppOptions::AppOptions(ProfileStore& store, const RuleList& list, const ProxyList& proxies, const EngineSync& engine,
                       HistoryRecorder& recorder, const platform::Clock& clock)
    : store_(store), list_(list), proxies_(proxies), engine_(engine), recorder_(recorder), clock_(clock) {}

template <class Change>
bool AppOptions::changeRoute(const Uuid& id, Change&& change) {
    const auto& routes = store_.profile().routes;
    if (std::none_of(routes.begin(), routes.end(), [&id](const AppRoute& r) { return r.id == id; })) return false;
    store_.profile.mutate([&](RoutingProfile& edited) {
        for (auto& each : edited.routes) {
            if (each.id == id) {
                change(each);
                break;
            }
        }
    });
    return true;
}

void AppOptions::setTimezone(const std::optional<std::string>& zone, const Uuid& id) {
    // Only zones of the system's database ever reach a launched app's environment.
    if (zone && !TimeZoneDatabase::isKnown(*zone)) return;
    const auto rule = list_.route(id);
    if (!rule || (rule->timezone == zone && !rule->timezoneFollowsExit)) return;
    changeRoute(id, [&zone](AppRoute& each) {
        each.timezone = zone;
        each.timezoneFollowsExit = false;
    });
    recorder_.history().append(JournalEvent::timezone(zone), id, JournalEntry::Kind::change, clock_.now());
}

void AppOptions::followExitZone(const Uuid& id) {
    const auto rule = list_.route(id);
    if (!rule || rule->timezoneFollowsExit) return;
    changeRoute(id, [](AppRoute& each) { each.timezoneFollowsExit = true; });
    applyExitTimeZones();
}

std::optional<std::string> AppOptions::exitZone(const AppRoute& rule) const {
    if (!rule.proxyID) return std::nullopt;
    const auto checked = proxies_.health(*rule.proxyID);
    if (!checked || !checked->report || !checked->report->timezone) return std::nullopt;
    if (!TimeZoneDatabase::isKnown(*checked->report->timezone)) return std::nullopt;
    return checked->report->timezone;
}

void AppOptions::setLanguage(const std::optional<std::string>& language, const Uuid& id) {
    if (language && !BrowserLaunch::isLanguageTag(*language)) return;
    const auto rule = list_.route(id);
    if (!rule || rule->language == language) return;
    changeRoute(id, [&language](AppRoute& each) { each.language = language; });
}

void AppOptions::setBrowserProtection(bool on, const Uuid& id) {
    const auto rule = list_.route(id);
    if (!rule || rule->browser.has_value() == on) return;
    std::optional<BrowserProfile> browser;
    if (on) {
        std::vector<std::uint16_t> taken;
        for (const auto& each : store_.profile().routes) {
            if (each.browser) taken.push_back(each.browser->gatewayPort);
        }
        const auto port = BrowserLaunch::freeGatewayPort(taken);
        if (!port) return;
        browser = BrowserProfile{*port};
    }
    changeRoute(id, [&browser](AppRoute& each) { each.browser = browser; });
}

bool AppOptions::applyExitTimeZones() {
    RoutingProfile edited = store_.profile();
    const auto& current = engine_.status();
    std::vector<std::pair<Uuid, std::optional<std::string>>> adopted;
    for (auto& route : edited.routes) {
        std::optional<std::string> zone;
        if (route.proxyID && current) {
            for (const auto& health : current->proxies) {
                if (health.id != *route.proxyID) continue;
                if (health.report && health.report->timezone && TimeZoneDatabase::isKnown(*health.report->timezone)) {
                    zone = health.report->timezone;
                }
                break;
            }
        }
        if (route.adoptExitTimezone(zone)) adopted.emplace_back(route.id, route.timezone);
    }
    if (adopted.empty()) return false;
    for (const auto& [id, zone] : adopted) {
        recorder_.history().append(JournalEvent::timezone(zone), id, JournalEntry::Kind::change, clock_.now());
    }
    store_.profile.set(std::move(edited));
    return true;
}

}  // namespace vorlane
