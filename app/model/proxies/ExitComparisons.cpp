#include "app/model/proxies/ExitComparisons.h"

#include <algorithm>

#include "app/services/LocaleNames.h"
#include "app/services/Texts.h"
#include "engine/model/ServiceCatalog.h"
#include "engine/model/TimezoneChoice.h"
#include "engine/model/ZoneOffset.h"

namespace vorlane::ExitComparisons {
namespace {

bool knownZone(const std::optional<std::string>& zone, Date now) { return zone && ZoneOffset::at(*zone, now); }

// The app's own zone: its rule's when that names a known zone, else the computer's.
std::string appZone(const AppRoute& app, const std::string& localZone, Date now) {
    return knownZone(app.timezone, now) ? *app.timezone : localZone;
}

Tag zoneTag(const std::string& zone, const std::optional<std::string>& exitZone, Date now) {
    const bool same = !exitZone || ZoneOffset::at(zone, now) == ZoneOffset::at(*exitZone, now);
    return {zoneLabel(zone, now), same ? Shade::accent : Shade::amber};
}

std::string baseLanguage(const std::string& identifier) {
    const auto dash = identifier.find('-');
    const std::string base = identifier.substr(0, dash);
    return base.empty() ? identifier : base;
}

Tag languageTag(const std::string& identifier, const std::optional<std::string>& countryLanguage) {
    const std::string base = baseLanguage(identifier);
    const bool fits = !countryLanguage || base == *countryLanguage || base == "en";
    return {languageDisplayName(base), fits ? Shade::accent : Shade::amber};
}

}  // namespace

std::string zoneLabel(const std::string& zone, Date now) {
    return TimezoneChoice::cityName(zone) + " " + TimezoneChoice::offsetLabel(zone, now);
}

Time time(const ProxyPageFacts& model, const ProxyProfile& proxy, const ExitReport& report, const std::string& localZone,
          Date now) {
    const std::optional<std::string> exitZone = knownZone(report.timezone, now) ? report.timezone : std::nullopt;
    Time shown;
    shown.exit = exitZone ? zoneLabel(*exitZone, now) : "-";
    shown.computer = zoneTag(localZone, exitZone, now);
    for (const auto& app : model.proxies().appsUsingProxy(proxy.id)) {
        shown.apps.push_back({app.application.name, zoneTag(appZone(app, localZone, now), exitZone, now)});
    }
    return shown;
}

Language language(const ProxyPageFacts& model, const ProxyProfile& proxy, const ExitReport& report,
                  const std::string& systemLanguage) {
    const std::optional<std::string> spoken = report.country ? countryLanguage(*report.country) : std::nullopt;
    const std::string computer = systemLanguage.empty() ? std::string("en") : systemLanguage;
    Language shown;
    shown.country = spoken ? languageDisplayName(*spoken) : "-";
    shown.computer = languageTag(computer, spoken);
    for (const auto& app : model.proxies().appsUsingProxy(proxy.id)) {
        shown.apps.push_back({app.application.name, languageTag(app.language.value_or(computer), spoken)});
    }
    return shown;
}

std::optional<Verdict> verdict(const std::optional<ServiceInfo>& service, const AppRoute* app,
                               const std::optional<ExitReport>& report, const std::string& localZone, Date now) {
    if (!report || !report->country) return std::nullopt;
    const std::string& country = *report->country;
    if (service && std::find(service->notServed.begin(), service->notServed.end(), country) != service->notServed.end()) {
        return Verdict{false, localized("%@ doesn’t work in %@. Using it from there risks a ban. Pick a proxy in another country.",
                                        {service->name, countryName(country)})};
    }
    if (app && knownZone(report->timezone, now)) {
        const std::string zone = appZone(*app, localZone, now);
        if (ZoneOffset::at(zone, now) != ZoneOffset::at(*report->timezone, now)) {
            return Verdict{false, localized("The app shows the time zone %@, the proxy is in %@. Pick the proxy’s time zone in Apps.",
                                            {TimezoneChoice::cityName(zone), TimezoneChoice::cityName(*report->timezone)})};
        }
    }
    if (!service) return Verdict{true, localized("Nothing known against %@ for this app.", {countryName(country)})};
    return Verdict{true, localized("%@ works in %@.", {service->name, countryName(country)})};
}

std::vector<User> users(const ProxyPageFacts& model, const ProxyProfile& proxy, const std::optional<ExitReport>& report,
                        const std::string& localZone, Date now) {
    std::vector<User> out;
    const auto& services = model.services();
    for (const auto& app : model.proxies().appsUsingProxy(proxy.id)) {
        const auto service = ServiceCatalog::serviceForApp(app.application.name, services);
        out.push_back({app.id, true, app.application.name, app.application.bundlePath,
                       verdict(service, &app, report, localZone, now)});
    }
    for (const auto& site : model.profile().sites) {
        if (site.mode != AppMode::proxy || site.proxyID != proxy.id) continue;
        const auto service = ServiceCatalog::serviceForHost(site.domain, services);
        out.push_back({site.id, false, site.domain, site.domain, verdict(service, nullptr, report, localZone, now)});
    }
    return out;
}

}  // namespace vorlane::ExitComparisons
