#pragma once
// The routing profile: the whole user configuration shared by the app and the extension.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/AppMode.h"
#include "engine/model/ApplicationRule.h"
#include "engine/model/ProxySettings.h"
#include "engine/support/Json.h"
#include "engine/support/Uuid.h"

namespace vorlane {

// One proxy as the user defined it. It never carries the password.
struct ProxyProfile {
    Uuid id;
    std::string name;
    std::string host;
    std::uint16_t port = 0;
    std::string username;
    ProxyKind kind = ProxyKind::socks5;

    // Same host, port, login and kind (text compared exactly); id and name do not count.
    bool sameServer(const std::optional<ProxyProfile>& other) const;
    ProxySettings settings(std::string password) const;
    // A host without any white space and a port other than 0.
    bool isComplete() const;

    friend bool operator==(const ProxyProfile&, const ProxyProfile&) = default;
};

// The local gateway of a browser's app rule.
struct BrowserProfile {
    static constexpr std::uint16_t kPortRangeFirst = 47100;
    static constexpr std::uint16_t kPortRangeLast = 47199;
    static constexpr bool portRangeContains(std::uint16_t port) {
        return port >= kPortRangeFirst && port <= kPortRangeLast;
    }

    std::uint16_t gatewayPort = 0;

    friend bool operator==(const BrowserProfile&, const BrowserProfile&) = default;
};

// A domain (or a zone, a single label such as "com") with its mode.
struct SiteRule {
    Uuid id;
    std::string domain;
    AppMode mode = AppMode::direct;
    std::optional<Uuid> proxyID;
    std::optional<Uuid> groupID;

    // The identity under which history and status are kept: the group's for a grouped rule.
    Uuid trackedID() const { return groupID ? *groupID : id; }
    bool isZone() const { return domain.find('.') == std::string::npos; }
    // The host, lower-cased and without leading and trailing dots, equals the domain or ends
    // with "." followed by it (engine/model/SiteMatching.h).
    bool matches(std::string_view host) const;

    // The normal form of whatever the user typed for a site, or absent when it is no site.
    // (Domain texts: SiteDomains.cpp, with siteDisplayName and sortByDomain below.)
    static std::optional<std::string> normalizedDomain(std::string_view text, bool allowZone);
    static bool isNormalizedDomain(std::string_view text);

    friend bool operator==(const SiteRule&, const SiteRule&) = default;
};

// The text to show for a domain in normal form (Unicode labels; a zone with a leading dot).
std::string siteDisplayName(std::string_view domain);
// Stable sort by domain text.
void sortByDomain(std::vector<SiteRule>& rules);

// One app rule.
struct AppRoute {
    Uuid id;
    ApplicationRule application;
    AppMode mode = AppMode::direct;
    std::optional<Uuid> proxyID;
    std::optional<BrowserProfile> browser;
    std::optional<std::string> timezone;
    bool timezoneFollowsExit = true;
    std::vector<SiteRule> sites;
    std::optional<std::string> language;

    // `timezoneFollowsExit` defaults to true exactly when no time zone is given.
    static AppRoute make(Uuid id, ApplicationRule application, AppMode mode, std::optional<Uuid> proxyID = {},
                         std::optional<std::string> timezone = {}, std::optional<bool> timezoneFollowsExit = {},
                         std::vector<SiteRule> sites = {}, std::optional<std::string> language = {});

    // Follows the time zone of the proxy's exit; returns whether `timezone` changed.
    bool adoptExitTimezone(const std::optional<std::string>& exitZone);
    // The route's own site rule for the host: the longest matching domain, the earlier on ties.
    std::optional<SiteRule> siteRule(std::string_view host) const;

    friend bool operator==(const AppRoute&, const AppRoute&) = default;
};

// A named group of site rules sharing one mode and proxy. Members name it by `groupID`.
struct SiteGroup {
    enum class Kind { sites, zones };

    Uuid id;
    std::string name;
    Kind kind = Kind::sites;
    AppMode mode = AppMode::direct;
    std::optional<Uuid> proxyID;

    friend bool operator==(const SiteGroup&, const SiteGroup&) = default;
};

std::string_view rawValue(SiteGroup::Kind kind);
std::optional<SiteGroup::Kind> siteGroupKindFromRawValue(std::string_view text);

struct RoutingProfile {
    // The most site rules the editor lets a profile hold.
    static constexpr std::size_t kSiteLimit = 5000;

    std::vector<ProxyProfile> proxies;
    std::vector<AppRoute> routes;
    std::vector<SiteRule> sites;
    std::vector<SiteGroup> groups;

    std::optional<SiteGroup> group(const std::optional<Uuid>& id) const;
    std::optional<ProxyProfile> proxy(const std::optional<Uuid>& id) const;
    // The same look-ups without a copy: a pointer into the lists, null when none has the id.
    const SiteGroup* findGroup(const std::optional<Uuid>& id) const;
    const ProxyProfile* findProxy(const std::optional<Uuid>& id) const;
    // The members of a group, in list order.
    std::vector<SiteRule> sitesOfGroup(const Uuid& groupID) const;
    // Whether a rule (an app's, a site's of an app, or a site's) sends traffic around the VPN.
    bool goesAroundVPN() const;

    // Throws RuleError with the first reason the profile cannot be routed by: with
    // `requireCanonicalPaths`, also an app rule whose bundle path is not its canonical path, as
    // `canonical` gives it (empty: canonicalPath(), resolved here). (Validation and repair:
    // ProfileValidation.cpp.)
    void validate(bool requireCanonicalPaths = true,
                  const std::function<std::string(const std::string&)>& canonical = {}) const;
    // A repaired copy, or absent when even the repaired copy fails validation.
    std::optional<RoutingProfile> sanitized() const;

    friend bool operator==(const RoutingProfile&, const RoutingProfile&) = default;
};

template <>
struct JsonCodec<ProxyProfile> {
    static ProxyProfile decode(const Json& value);
    static Json encode(const ProxyProfile& value);
};
template <>
struct JsonCodec<BrowserProfile> {
    static BrowserProfile decode(const Json& value);
    static Json encode(const BrowserProfile& value);
};
template <>
struct JsonCodec<SiteRule> {
    static SiteRule decode(const Json& value);
    static Json encode(const SiteRule& value);
};
template <>
struct JsonCodec<SiteGroup::Kind> {
    static SiteGroup::Kind decode(const Json& value);
    static Json encode(SiteGroup::Kind value) { return std::string(rawValue(value)); }
};
template <>
struct JsonCodec<SiteGroup> {
    static SiteGroup decode(const Json& value);
    static Json encode(const SiteGroup& value);
};
template <>
struct JsonCodec<AppRoute> {
    static AppRoute decode(const Json& value);
    static Json encode(const AppRoute& value);
};
template <>
struct JsonCodec<RoutingProfile> {
    static RoutingProfile decode(const Json& value);
    static Json encode(const RoutingProfile& value);
};

}  // namespace vorlane
