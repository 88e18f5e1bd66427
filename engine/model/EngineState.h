#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/model/FlowDecision.h"
#include "engine/model/RoutingProfile.h"

namespace vorlane {

class PinnedAddresses;

// Everything the extension needs to route: the profile and the proxies' passwords, keyed by
// the proxy's identifier as upper-case text.
struct EngineState {
    RoutingProfile profile;
    std::map<std::string, std::string> secrets;

    // --- the rule engine (pure; refusals are returned, never thrown) -------------------------
    // These walk the lists on every call; RuleIndex gives the same answers from indexes.
    FlowPlan plan(const FlowFacts& flow, const PinnedAddresses& pinned, Date now) const;
    std::optional<SiteMatch> siteMatch(const std::optional<std::string>& hostName, std::string_view address,
                                       bool nameHidden, const std::optional<std::string>& path,
                                       const PinnedAddresses& pinned, Date now) const;
    TargetOutcome siteTarget(const SiteRule& rule, const std::string& host, std::uint16_t port) const;
    GatewayDecision gatewayDecision(const Uuid& routeID, std::string_view host) const;
    SettingsOutcome proxySettings(const std::optional<Uuid>& proxyID) const;

    // --- fingerprints -----------------------------------------------------------------------
    // Lower-case hexadecimal SHA-256 of the state's canonical JSON.
    std::string digest() const;
    // Everything that decides where one rule's traffic goes (a site rule, a group or an app
    // rule), or absent when the id names no rule. Compared only inside one process.
    std::optional<std::string> ruleSignature(const Uuid& id) const;
    std::vector<std::string> proxyIdentity(const std::optional<Uuid>& proxyID) const;

    friend bool operator==(const EngineState&, const EngineState&) = default;
};

namespace Engine {
std::optional<AppRoute> uniqueRoute(std::string_view path, const std::vector<AppRoute>& routes);
std::optional<SiteRule> siteRule(std::string_view host, const std::vector<SiteRule>& sites);
FlowDecision appDecision(const EngineState& state, std::string_view signingID, const std::optional<std::string>& path,
                         FlowKind kind, bool addressIsPlaceholder);
}  // namespace Engine

template <>
struct JsonCodec<EngineState> {
    static EngineState decode(const Json& value) {
        json::requireObject(value, "an engine state");
        return EngineState{json::required<RoutingProfile>(value, "profile"),
                           json::required<std::map<std::string, std::string>>(value, "secrets")};
    }
    static Json encode(const EngineState& value) {
        return Json{{"profile", json::encode(value.profile)}, {"secrets", json::encode(value.secrets)}};
    }
};

}  // namespace vorlane
