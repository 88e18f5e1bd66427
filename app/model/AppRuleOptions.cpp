// The options an app is launched with: its time zone (fixed, the system's, or its proxy's
// exit), its interface language, and a browser's own gateway port.
#include <algorithm>

#include "app/model/AppModel.h"
#include "engine/apps/BrowserLaunch.h"
#include "engine/model/TimeZoneDatabase.h"

namespace vorlane {
namespace {

template <class Change>
bool changeRoute(Published<AppModel, RoutingProfile>& profile, const Uuid& id, Change&& change) {
    const auto& routes = profile().routes;
    if (std::none_of(routes.begin(), routes.end(), [&id](const AppRoute& r) { return r.id == id; })) return false;
    profile.mutate([&](RoutingProfile& edited) {
        for (auto& each : edited.routes) {
            if (each.id == id) {
                change(each);
                break;
            }
        }
    });
    return true;
}

}  // namespace

void AppModel::setTimezone(const std::optional<std::string>& zone, const Uuid& id) {
    // Only zones of the system's database ever reach a launched app's environment.
    if (zone && !TimeZoneDatabase::isKnown(*zone)) return;
    const auto rule = route(id);
    if (!rule || (rule->timezone == zone && !rule->timezoneFollowsExit)) return;
    changeRoute(profile, id, [&zone](AppRoute& each) {
        each.timezone = zone;
        each.timezoneFollowsExit = false;
    });
    reconcile();
    saveProfile();
    schedulePush(false);
    history().append(JournalEvent::timezone(zone), id, JournalEntry::Kind::change, now());
}

void AppModel::followExitZone(const Uuid& id) {
    const auto rule = route(id);
    if (!rule || rule->timezoneFollowsExit) return;
    changeRoute(profile, id, [](AppRoute& each) { each.timezoneFollowsExit = true; });
    applyExitTimeZones();
    reconcile();
    saveProfile();
    schedulePush(false);
}

std::optional<std::string> AppModel::exitZone(const AppRoute& rule) const {
    if (!rule.proxyID) return std::nullopt;
    const auto checked = proxyHealth(*rule.proxyID);
    if (!checked || !checked->report || !checked->report->timezone) return std::nullopt;
    if (!TimeZoneDatabase::isKnown(*checked->report->timezone)) return std::nullopt;
    return checked->report->timezone;
}

void AppModel::setLanguage(const std::optional<std::string>& language, const Uuid& id) {
    if (language && !BrowserLaunch::isLanguageTag(*language)) return;
    const auto rule = route(id);
    if (!rule || rule->language == language) return;
    changeRoute(profile, id, [&language](AppRoute& each) { each.language = language; });
    reconcile();
    saveProfile();
    schedulePush(false);
}

void AppModel::setBrowserProtection(bool on, const Uuid& id) {
    const auto rule = route(id);
    if (!rule || rule->browser.has_value() == on) return;
    std::optional<BrowserProfile> browser;
    if (on) {
        std::vector<std::uint16_t> taken;
        for (const auto& each : profile().routes) {
            if (each.browser) taken.push_back(each.browser->gatewayPort);
        }
        const auto port = BrowserLaunch::freeGatewayPort(taken);
        if (!port) return;
        browser = BrowserProfile{*port};
    }
    changeRoute(profile, id, [&browser](AppRoute& each) { each.browser = browser; });
    reconcile();
    saveProfile();
    schedulePush(false);
}

}  // namespace vorlane
