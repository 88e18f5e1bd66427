#include "engine/model/tests/LinearRules.h"

#include "engine/support/Text.h"

namespace vorlane {
namespace {

// The host as site rules compare it: lower case, no leading or trailing dots.
std::string normalizedHost(std::string_view host) {
    std::string lowered = text::unicodeLower(host);
    std::size_t start = 0, end = lowered.size();
    while (start < end && lowered[start] == '.') ++start;
    while (end > start && lowered[end - 1] == '.') --end;
    return lowered.substr(start, end - start);
}

bool domainMatches(std::string_view normalized, std::string_view domain) {
    if (normalized == domain) return true;
    return normalized.size() > domain.size() && normalized.ends_with(domain) &&
           normalized[normalized.size() - domain.size() - 1] == '.';
}

const SiteRule* longestMatch(std::string_view host, const std::vector<SiteRule>& sites) {
    const std::string normalized = normalizedHost(host);
    const SiteRule* best = nullptr;
    std::size_t bestLength = 0;
    for (const auto& rule : sites) {
        if (!domainMatches(normalized, rule.domain)) continue;
        const std::size_t length = text::scalarCount(rule.domain);
        if (!best || length > bestLength) {
            best = &rule;
            bestLength = length;
        }
    }
    return best;
}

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

const SiteRule* LinearRuleLookup::siteRule(std::string_view host) const {
    return longestMatch(host, state_.profile.sites);
}

const SiteRule* LinearRuleLookup::addressRule(std::string_view address) const {
    for (const auto& rule : state_.profile.sites)
        if (rule.domain == address) return &rule;
    return nullptr;
}

const AppRoute* LinearRuleLookup::uniqueRoute(std::string_view path) const {
    return onlyRouteContaining(path, state_.profile.routes);
}

ApplicationDecision LinearRuleLookup::matcherDecision(std::string_view signingID,
                                                      const std::optional<std::string>& path) const {
    ApplicationMatcher matcher;
    matcher.rules.reserve(state_.profile.routes.size());
    for (const auto& route : state_.profile.routes) matcher.rules.push_back(route.application);
    return matcher.decision(signingID, path);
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

std::optional<AppRoute> uniqueRoute(std::string_view path, const std::vector<AppRoute>& routes) {
    const AppRoute* route = onlyRouteContaining(path, routes);
    if (!route) return std::nullopt;
    return *route;
}

std::optional<SiteRule> siteRule(std::string_view host, const std::vector<SiteRule>& sites) {
    const SiteRule* rule = longestMatch(host, sites);
    if (!rule) return std::nullopt;
    return *rule;
}

FlowDecision appDecision(const EngineState& state, std::string_view signingID, const std::optional<std::string>& path,
                         FlowKind kind, bool addressIsPlaceholder) {
    return RuleDecisions::appDecision(LinearRuleLookup(state), signingID, path, kind, addressIsPlaceholder);
}

}  // namespace Engine
}  // namespace vorlane
