// The rule engine: plans and decisions for flows and gateway requests. Precedence: an app rule
// in mode blocked wins over everything; otherwise a site rule that matches the flow's host wins
// over the app rule; otherwise the app rule decides; apps without a rule are left to the system.
#include "engine/model/RuleDecisions.h"

#include <algorithm>

#include "engine/model/Browsers.h"
#include "engine/model/EngineState.h"
#include "engine/model/PinnedAddresses.h"
#include "engine/support/IPLiteral.h"

namespace vorlane {
namespace {

constexpr std::uint16_t kDNSPort = 53;
constexpr std::uint16_t kHTTPPort = 80;
constexpr std::uint16_t kHTTPSPort = 443;

constexpr const char* kUnidentifiedProcess = "could not identify the process of the chosen app";
constexpr const char* kAmbiguousRoute = "no unambiguous rule for the app";
constexpr const char* kAppBlocked = "the app's network is off in Vorlane";
constexpr const char* kUDPThroughProxy = "UDP through proxy is not supported";
constexpr const char* kUDPAroundVPN = "UDP is not supported in Around VPN mode";
constexpr const char* kNoProxy = "no proxy assigned";
constexpr const char* kStalePlaceholder = "stale DNS address; the app will retry";
constexpr const char* kUnknownOwner = "could not identify the flow's app";

std::optional<std::string> usableName(const std::optional<std::string>& hostName) {
    if (!hostName || Upstream::isIPLiteral(*hostName)) return std::nullopt;
    return hostName;
}

FlowDecision reject(std::string text) { return FlowDecision{FlowDecision::Reject{std::move(text)}}; }

// The site match of a usable name; when no rule governs the name, or there is none, of a rule
// for the address itself; without a name, else of the address's remembered domain.
std::optional<SiteMatch> matchSite(const RuleLookup& rules, const std::optional<std::string>& name,
                                   std::string_view address, const PinnedAddresses& pinned, Date now) {
    if (name) {
        if (auto rule = rules.siteRule(*name)) return SiteMatch{std::move(*rule), *name};
    }
    // The user named this very address: the rule applies in whatever mode it has, whatever name
    // the flow carries (most HTTPS clients send one).
    if (auto rule = rules.addressRule(address)) return SiteMatch{std::move(*rule), std::string(address)};
    if (name) return std::nullopt;
    const auto domain = pinned.domain(address, now);
    if (!domain) return std::nullopt;
    auto rule = rules.siteRule(*domain);
    // A remembered address only pins proxied and blocked sites: the flow still goes to the
    // address it asked for.
    if (!rule || (rule->mode != AppMode::proxy && rule->mode != AppMode::blocked)) return std::nullopt;
    return SiteMatch{std::move(*rule), std::string(address)};
}

const AppRoute* routeWithID(const RuleLookup& rules, const Uuid& routeID) {
    const auto& routes = rules.state().profile.routes;
    const auto route = std::find_if(routes.begin(), routes.end(), [&](const AppRoute& r) { return r.id == routeID; });
    return route == routes.end() ? nullptr : &*route;
}

// The decision of an app rule for a flow of its app.
FlowDecision decideUnder(const RuleLookup& rules, const AppRoute& route, FlowKind kind) {
    switch (route.mode) {
        case AppMode::proxy: {
            auto settings = rules.proxySettings(route.proxyID);
            if (auto* refusal = std::get_if<Refusal>(&settings)) return reject(refusal->text);
            switch (kind) {
                case FlowKind::tcp:
                    return {FlowDecision::Proxy{route.id, std::move(std::get<ProxySettings>(settings))}};
                case FlowKind::udp: return reject(kUDPThroughProxy);
                case FlowKind::dns: return {FlowDecision::PlaceholderDNS{route.id}};
            }
            break;
        }
        case AppMode::blocked: return reject(kAppBlocked);
        case AppMode::direct:
            if (kind == FlowKind::tcp) return {FlowDecision::Direct{route.id}};
            return {FlowDecision::Passthrough{}};
        case AppMode::bypass:
            switch (kind) {
                case FlowKind::tcp: return {FlowDecision::Bypass{route.id}};
                case FlowKind::udp: return reject(kUDPAroundVPN);
                case FlowKind::dns: return {FlowDecision::PlaceholderDNS{route.id}};
            }
            break;
    }
    return {FlowDecision::Passthrough{}};
}

// The decision for a flow whose process no app rule names. A placeholder address was only ever
// given to a route that asked for its name, or for a name a site rule claims (whose rule took
// the flow before it came here): the flow goes the asking route's way, or nowhere. Never to the
// site directly, which would look its name up on this machine's resolver. A flow whose owner
// could not be told at all may be a pinned app's: refused, never left to the system.
FlowDecision decideWithoutRule(const RuleLookup& rules, FlowKind kind, const FlowOrigin& origin) {
    if (origin.addressIsPlaceholder) {
        const AppRoute* giver = origin.placeholderRoute ? routeWithID(rules, *origin.placeholderRoute) : nullptr;
        // A datagram to a placeholder is no name lookup, whatever port it goes to.
        if (giver) return decideUnder(rules, *giver, kind == FlowKind::tcp ? FlowKind::tcp : FlowKind::udp);
        return reject(kStalePlaceholder);
    }
    if (origin.ownerUnknown) return reject(kUnknownOwner);
    return {FlowDecision::Passthrough{}};
}

// The decision for a flow of the process the app rules describe as `app`.
FlowDecision decide(const RuleLookup& rules, const AppLookup& app, FlowKind kind, const FlowOrigin& origin) {
    switch (app.decision) {
        case ApplicationDecision::direct: return decideWithoutRule(rules, kind, origin);
        case ApplicationDecision::block: return reject(kUnidentifiedProcess);
        case ApplicationDecision::proxy: break;
    }
    if (!app.route) return reject(kAmbiguousRoute);
    return decideUnder(rules, *app.route, kind);
}

// The site rule that governs a browser route's request for the host, if any.
std::optional<SiteRule> gatewaySiteRule(const RuleLookup& rules, const AppRoute& route, std::string_view host) {
    std::optional<SiteRule> site;
    if (route.mode != AppMode::blocked) site = rules.siteRule(host);
    // The route's own site rules come after the profile-wide ones; they alone can open single
    // sites for a browser whose rule is blocked.
    if (!site) site = route.siteRule(host);
    return site;
}

// A browser route's decision under the site rule that governs the request, or its own mode.
GatewayDecision gatewayDecisionUnder(const RuleLookup& rules, const AppRoute& route, const std::optional<SiteRule>& site) {
    switch (site ? site->mode : route.mode) {
        case AppMode::direct: return {GatewayDecision::Direct{}};
        case AppMode::bypass: return {GatewayDecision::Bypass{}};
        case AppMode::blocked:
            if (site) return {GatewayDecision::Blocked{"site " + site->domain + " blocked by a rule"}};
            return {GatewayDecision::Blocked{"the app's network is off"}};
        case AppMode::proxy: break;
    }
    const auto proxyID = site && site->proxyID ? site->proxyID : route.proxyID;
    auto settings = rules.proxySettings(proxyID);
    if (auto* refusal = std::get_if<Refusal>(&settings)) return {GatewayDecision::Blocked{refusal->text}};
    return {GatewayDecision::Proxy{std::move(std::get<ProxySettings>(settings))}};
}

}  // namespace

// --- decisions ---------------------------------------------------------------------------------

namespace RuleDecisions {

FlowDecision appDecision(const RuleLookup& rules, std::string_view signingID, const std::optional<std::string>& path,
                         FlowKind kind, bool addressIsPlaceholder) {
    return decide(rules, rules.application(signingID, path), kind, FlowOrigin{addressIsPlaceholder, std::nullopt, false});
}

FlowDecision appDecision(const RuleLookup& rules, std::string_view signingID, const std::optional<std::string>& path,
                         FlowKind kind, const FlowOrigin& origin) {
    return decide(rules, rules.application(signingID, path), kind, origin);
}

FlowPlan plan(const RuleLookup& rules, const FlowFacts& flow, const PinnedAddresses& pinned, Date now) {
    const auto name = usableName(flow.hostName);
    // The app rules are asked once per flow.
    const AppLookup application = rules.application(flow.signingID, flow.path);
    const AppRoute* route = application.route;
    const FlowOrigin origin{flow.addressIsPlaceholder, flow.placeholderRoute, flow.ownerUnknown};
    auto app = [&](FlowKind kind) { return FlowPlan{FlowPlan::App{decide(rules, application, kind, origin)}}; };
    // Every UDP flow that reaches the app decision is treated as name resolution.
    auto appFallback = [&] {
        if (flow.kind == FlowKind::udp || flow.port == kDNSPort) return app(FlowKind::dns);
        return app(FlowKind::tcp);
    };

    if (rules.state().profile.sites.empty() || (route && route->mode == AppMode::blocked) || !flow.address)
        return appFallback();
    const std::string& address = *flow.address;

    if (flow.kind == FlowKind::udp) {
        if (!flow.port || *flow.port == kDNSPort) return appFallback();
        if (auto match = matchSite(rules, name, address, pinned, now))
            return FlowPlan{FlowPlan::RefuseQUIC{std::move(match->rule)}};
        if (flow.addressIsPlaceholder || (*flow.port == kHTTPSPort && Browsers::contains(flow.signingID)))
            return FlowPlan{FlowPlan::RefuseQUIC{}};
        return appFallback();
    }

    if (!flow.port) return app(FlowKind::tcp);
    if (*flow.port == kDNSPort) return app(FlowKind::dns);
    // A placeholder whose name is gone is not sniffed: its app decision refuses it or sends it
    // the asking route's way, where it fails as stale.
    if (!name && !flow.addressIsPlaceholder && (*flow.port == kHTTPSPort || *flow.port == kHTTPPort))
        return FlowPlan{FlowPlan::Sniff{}};
    if (auto match = matchSite(rules, name, address, pinned, now))
        return FlowPlan{FlowPlan::Site{std::move(match->rule), std::move(match->host)}};
    return app(FlowKind::tcp);
}

std::optional<SiteMatch> siteMatch(const RuleLookup& rules, const std::optional<std::string>& hostName,
                                   std::string_view address, bool nameHidden, const std::optional<std::string>& path,
                                   const PinnedAddresses& pinned, Date now) {
    if (const AppRoute* route = rules.application({}, path).route; route && route->mode == AppMode::blocked)
        return std::nullopt;
    const auto name = nameHidden ? std::nullopt : usableName(hostName);
    return matchSite(rules, name, address, pinned, now);
}

TargetOutcome siteTarget(const RuleLookup& rules, const SiteRule& rule, const std::string& host, std::uint16_t port) {
    switch (rule.mode) {
        case AppMode::proxy: {
            auto settings = rules.proxySettings(rule.proxyID);
            if (auto* refusal = std::get_if<Refusal>(&settings)) return *refusal;
            return UpstreamTarget::proxy(std::move(std::get<ProxySettings>(settings)), host, port);
        }
        case AppMode::blocked: return Refusal{rule.domain + " is set to No network"};
        case AppMode::direct: return UpstreamTarget::direct(host, port);
        case AppMode::bypass: return UpstreamTarget::bypass(host, port);
    }
    return Refusal{rule.domain + " is set to No network"};
}

GatewayDecision gatewayDecision(const RuleLookup& rules, const Uuid& routeID, std::string_view host) {
    const AppRoute* route = routeWithID(rules, routeID);
    if (!route) return {GatewayDecision::Blocked{"browser removed from the list"}};
    return gatewayDecisionUnder(rules, *route, gatewaySiteRule(rules, *route, host));
}

std::optional<GatewayDecision> gatewayAddressDecision(const RuleLookup& rules, const Uuid& routeID,
                                                      std::string_view host, std::string_view address) {
    const AppRoute* route = routeWithID(rules, routeID);
    if (!route || route->mode == AppMode::blocked || gatewaySiteRule(rules, *route, host)) return std::nullopt;
    auto rule = rules.addressRule(address);
    if (!rule) return std::nullopt;
    return gatewayDecisionUnder(rules, *route, rule);
}

}  // namespace RuleDecisions

// --- the state's operations -----------------------------------------------------------------

SettingsOutcome EngineState::proxySettings(const std::optional<Uuid>& proxyID) const {
    if (!proxyID) return Refusal{kNoProxy};
    const auto& proxies = profile.proxies;
    const auto proxy = std::find_if(proxies.begin(), proxies.end(), [&](const ProxyProfile& p) { return p.id == *proxyID; });
    if (proxy == proxies.end()) return Refusal{kNoProxy};
    // A login without a stored password logs in with an empty one: the app stores no empty
    // password, and a proxy may well take a login alone.
    std::string password;
    if (const auto secret = secrets.find(proxy->id.text()); secret != secrets.end()) password = secret->second;
    ProxySettings settings = proxy->settings(std::move(password));
    try {
        settings.validate();
    } catch (const std::exception& error) {
        return Refusal{error.what()};
    }
    return settings;
}

}  // namespace vorlane
