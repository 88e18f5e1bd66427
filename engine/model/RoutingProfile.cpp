#include "engine/model/RoutingProfile.h"

#include <algorithm>

#include "engine/model/SiteMatching.h"

#include "engine/model/TimeZoneDatabase.h"
#include "engine/support/Text.h"

namespace vorlane {

// --- queries --------------------------------------------------------------------------------

bool ProxyProfile::sameServer(const std::optional<ProxyProfile>& other) const {
    return other && host == other->host && port == other->port && username == other->username &&
           kind == other->kind;
}

ProxySettings ProxyProfile::settings(std::string password) const {
    return ProxySettings{host, port, username, std::move(password), kind};
}

bool ProxyProfile::isComplete() const { return !host.empty() && !text::containsWhiteSpace(host) && port != 0; }

bool SiteRule::matches(std::string_view host) const { return keyMatchesDomain(siteKey(host), domain); }

AppRoute AppRoute::make(Uuid id, ApplicationRule application, AppMode mode, std::optional<Uuid> proxyID,
                        std::optional<std::string> timezone, std::optional<bool> timezoneFollowsExit,
                        std::vector<SiteRule> sites, std::optional<std::string> language) {
    AppRoute route;
    route.id = id;
    route.application = std::move(application);
    route.mode = mode;
    route.proxyID = proxyID;
    route.timezoneFollowsExit = timezoneFollowsExit.value_or(!timezone.has_value());
    route.timezone = std::move(timezone);
    route.sites = std::move(sites);
    route.language = std::move(language);
    return route;
}

bool AppRoute::adoptExitTimezone(const std::optional<std::string>& exitZone) {
    if (!timezoneFollowsExit) return false;
    switch (mode) {
        case AppMode::direct:
        case AppMode::bypass:
            if (!timezone) return false;
            timezone.reset();
            return true;
        case AppMode::blocked: return false;
        case AppMode::proxy:
            if (!exitZone || !TimeZoneDatabase::isKnown(*exitZone) || exitZone == timezone) return false;
            timezone = exitZone;
            return true;
    }
    return false;
}

std::optional<SiteRule> AppRoute::siteRule(std::string_view host) const {
    const SiteRule* rule = longestMatchingRule(host, sites);
    if (!rule) return std::nullopt;
    return *rule;
}

std::string_view rawValue(SiteGroup::Kind kind) { return kind == SiteGroup::Kind::zones ? "zones" : "sites"; }

std::optional<SiteGroup::Kind> siteGroupKindFromRawValue(std::string_view text) {
    if (text == "sites") return SiteGroup::Kind::sites;
    if (text == "zones") return SiteGroup::Kind::zones;
    return std::nullopt;
}

std::optional<SiteGroup> RoutingProfile::group(const std::optional<Uuid>& id) const {
    const SiteGroup* found = findGroup(id);
    return found ? std::optional(*found) : std::nullopt;
}

bool RoutingProfile::goesAroundVPN() const {
    const auto around = [](const auto& rule) { return rule.mode == AppMode::bypass; };
    return std::any_of(sites.begin(), sites.end(), around) ||
           std::any_of(routes.begin(), routes.end(), [&](const AppRoute& route) {
               return around(route) || std::any_of(route.sites.begin(), route.sites.end(), around);
           });
}

std::optional<ProxyProfile> RoutingProfile::proxy(const std::optional<Uuid>& id) const {
    const ProxyProfile* found = findProxy(id);
    return found ? std::optional(*found) : std::nullopt;
}

const SiteGroup* RoutingProfile::findGroup(const std::optional<Uuid>& id) const {
    if (!id) return nullptr;
    for (const auto& candidate : groups)
        if (candidate.id == *id) return &candidate;
    return nullptr;
}

const ProxyProfile* RoutingProfile::findProxy(const std::optional<Uuid>& id) const {
    if (!id) return nullptr;
    for (const auto& candidate : proxies)
        if (candidate.id == *id) return &candidate;
    return nullptr;
}

std::vector<SiteRule> RoutingProfile::sitesOfGroup(const Uuid& groupID) const {
    std::vector<SiteRule> members;
    for (const auto& rule : sites)
        if (rule.groupID == groupID) members.push_back(rule);
    return members;
}

// --- JSON -----------------------------------------------------------------------------------

ProxyProfile JsonCodec<ProxyProfile>::decode(const Json& value) {
    json::requireObject(value, "a proxy");
    return ProxyProfile{
        json::required<Uuid>(value, "id"),
        json::required<std::string>(value, "name"),
        json::required<std::string>(value, "host"),
        json::required<std::uint16_t>(value, "port"),
        json::required<std::string>(value, "username"),
        json::optional<ProxyKind>(value, "kind").value_or(ProxyKind::socks5),
    };
}

Json JsonCodec<ProxyProfile>::encode(const ProxyProfile& value) {
    return Json{{"id", value.id.text()},    {"name", value.name},         {"host", value.host},
                {"port", value.port},       {"username", value.username}, {"kind", std::string(rawValue(value.kind))}};
}

BrowserProfile JsonCodec<BrowserProfile>::decode(const Json& value) {
    json::requireObject(value, "a browser profile");
    return BrowserProfile{json::required<std::uint16_t>(value, "gatewayPort")};
}

Json JsonCodec<BrowserProfile>::encode(const BrowserProfile& value) { return Json{{"gatewayPort", value.gatewayPort}}; }

SiteRule JsonCodec<SiteRule>::decode(const Json& value) {
    json::requireObject(value, "a site rule");
    return SiteRule{
        json::required<Uuid>(value, "id"),
        json::required<std::string>(value, "domain"),
        json::required<AppMode>(value, "mode"),
        json::optional<Uuid>(value, "proxyID"),
        json::optional<Uuid>(value, "groupID"),
    };
}

Json JsonCodec<SiteRule>::encode(const SiteRule& value) {
    Json out{{"id", value.id.text()}, {"domain", value.domain}, {"mode", std::string(rawValue(value.mode))}};
    json::putOptional(out, "proxyID", value.proxyID);
    json::putOptional(out, "groupID", value.groupID);
    return out;
}

SiteGroup::Kind JsonCodec<SiteGroup::Kind>::decode(const Json& value) {
    auto kind = siteGroupKindFromRawValue(JsonCodec<std::string>::decode(value));
    if (!kind) json::fail("unknown group kind");
    return *kind;
}

SiteGroup JsonCodec<SiteGroup>::decode(const Json& value) {
    json::requireObject(value, "a site group");
    return SiteGroup{
        json::required<Uuid>(value, "id"),
        json::required<std::string>(value, "name"),
        json::required<SiteGroup::Kind>(value, "kind"),
        json::required<AppMode>(value, "mode"),
        json::optional<Uuid>(value, "proxyID"),
    };
}

Json JsonCodec<SiteGroup>::encode(const SiteGroup& value) {
    Json out{{"id", value.id.text()},
             {"name", value.name},
             {"kind", std::string(rawValue(value.kind))},
             {"mode", std::string(rawValue(value.mode))}};
    json::putOptional(out, "proxyID", value.proxyID);
    return out;
}

namespace {

// The earlier form of a route kept its time zone inside the browser object.
struct LegacyBrowser {
    std::optional<std::string> timezone;

    static LegacyBrowser decode(const Json& value) {
        json::requireObject(value, "a browser profile");
        return LegacyBrowser{json::optional<std::string>(value, "timezone")};
    }
};

}  // namespace

AppRoute JsonCodec<AppRoute>::decode(const Json& value) {
    json::requireObject(value, "an app rule");
    AppRoute route;
    route.id = json::required<Uuid>(value, "id");
    route.application = json::required<ApplicationRule>(value, "application");
    route.mode = json::required<AppMode>(value, "mode");
    route.proxyID = json::optional<Uuid>(value, "proxyID");
    route.browser = json::optional<BrowserProfile>(value, "browser");
    route.timezone = json::optional<std::string>(value, "timezone");
    if (!route.timezone) {
        const auto browser = value.find("browser");
        if (browser != value.end() && !browser->is_null()) route.timezone = LegacyBrowser::decode(*browser).timezone;
    }
    route.timezoneFollowsExit = json::optional<bool>(value, "timezoneFollowsExit").value_or(!route.timezone);
    route.sites = json::optional<std::vector<SiteRule>>(value, "sites").value_or(std::vector<SiteRule>{});
    route.language = json::optional<std::string>(value, "language");
    return route;
}

Json JsonCodec<AppRoute>::encode(const AppRoute& value) {
    Json out{{"id", value.id.text()},
             {"application", json::encode(value.application)},
             {"mode", std::string(rawValue(value.mode))}};
    json::putOptional(out, "proxyID", value.proxyID);
    json::putOptional(out, "browser", value.browser);
    json::putOptional(out, "timezone", value.timezone);
    out["timezoneFollowsExit"] = value.timezoneFollowsExit;
    out["sites"] = json::encode(value.sites);
    json::putOptional(out, "language", value.language);
    return out;
}

RoutingProfile JsonCodec<RoutingProfile>::decode(const Json& value) {
    json::requireObject(value, "a routing profile");
    RoutingProfile profile;
    profile.proxies = json::optional<std::vector<ProxyProfile>>(value, "proxies").value_or(std::vector<ProxyProfile>{});
    profile.routes = json::optional<std::vector<AppRoute>>(value, "routes").value_or(std::vector<AppRoute>{});
    profile.sites = json::optional<std::vector<SiteRule>>(value, "sites").value_or(std::vector<SiteRule>{});
    profile.groups = json::optional<std::vector<SiteGroup>>(value, "groups").value_or(std::vector<SiteGroup>{});
    return profile;
}

Json JsonCodec<RoutingProfile>::encode(const RoutingProfile& value) {
    Json out{{"proxies", json::encode(value.proxies)},
             {"routes", json::encode(value.routes)},
             {"sites", json::encode(value.sites)}};
    if (!value.groups.empty()) out["groups"] = json::encode(value.groups);
    return out;
}

}  // namespace vorlane
