#include "engine/model/tests/LinearRules.h"

#include "engine/model/SiteMatching.h"

namespace vorlane {
namespace {

// The one app rule whose application contains the path; none for zero or several.
const AppRoute* onlyRouteContaining(std::string_view path, const std::vector<AppRoute>& routes) {
    const AppRoute* found = nullptr;
    for (const auto& route : routes) {
        if (!route.application.contains(path)) continue;
        if (found) return nullptr;
        found = &route;
    }
    return found;
}

}  // namespace

std::optional<SiteRule> LinearRuleLookup::siteRule(std::string_view host) const {
    const SiteRule* rule = longestMatchingRule(host, state_.profile.sites);
    if (!rule) return std::nullopt;
    return *rule;
}

std::optional<SiteRule> LinearRuleLookup::addressRule(std::string_view address) const {
    for (const auto& rule : state_.profile.sites)
        if (rule.domain == address) return rule;
    return std::nullopt;
}

AppLookup LinearRuleLookup::application(std::string_view signingID, const std::optional<std::string>& path) const {
    ApplicationMatcher matcher;
    matcher.rules.reserve(state_.profile.routes.size());
    for (const auto& route : state_.profile.routes) matcher.rules.push_back(route.application);
    return AppLookup{matcher.decision(signingID, path), path ? onlyRouteContaining(*path, state_.profile.routes) : nullptr};
}

SettingsOutcome LinearRuleLookup::proxySettings(const std::optional<Uuid>& proxyID) const {
    return state_.proxySettings(proxyID);
}

namespace Engine {

FlowPlan plan(const EngineState& state, const FlowFacts& flow, const PinnedAddresses& pinned, Date now) {
    return RuleDecisions::plan(LinearRuleLookup(state), flow, pinned, now);
}

std::optional<SiteMatch> siteMatch(const EngineState& state, const std::optional<std::string>& hostName,
                                   std::string_view address, bool nameHidden, const std::optional<std::string>& path,
                                   const PinnedAddresses& pinned, Date now) {
    return RuleDecisions::siteMatch(LinearRuleLookup(state), hostName, address, nameHidden, path, pinned, now);
}

TargetOutcome siteTarget(const EngineState& state, const SiteRule& rule, const std::string& host, std::uint16_t port) {
    return RuleDecisions::siteTarget(LinearRuleLookup(state), rule, host, port);
}

GatewayDecision gatewayDecision(const EngineState& state, const Uuid& routeID, std::string_view host) {
    return RuleDecisions::gatewayDecision(LinearRuleLookup(state), routeID, host);
}

std::optional<GatewayDecision> gatewayAddressDecision(const EngineState& state, const Uuid& routeID, std::string_view host,
                                                      std::string_view address) {
    return RuleDecisions::gatewayAddressDecision(LinearRuleLookup(state), routeID, host, address);
}

std::optional<AppRoute> uniqueRoute(std::string_view path, const std::vector<AppRoute>& routes) {
    const AppRoute* route = onlyRouteContaining(path, routes);
    if (!route) return std::nullopt;
    return *route;
}

std::optional<SiteRule> siteRule(std::string_view host, const std::vector<SiteRule>& sites) {
    const SiteRule* rule = longestMatchingRule(host, sites);
    if (!rule) return std::nullopt;
    return *rule;
}

FlowDecision appDecision(const EngineState& state, std::string_view signingID, const std::optional<std::string>& path,
                         FlowKind kind, bool addressIsPlaceholder) {
    return RuleDecisions::appDecision(LinearRuleLookup(state), signingID, path, kind, addressIsPlaceholder);
}

}  // namespace Engine
}  // namespace vorlane
