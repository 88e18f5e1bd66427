#pragma once
// The rule engine as the rules are written: every question answered by walking the state's
// lists (and canonicalising paths) on each call. Too slow for flows; the tests hold it as the
// oracle that RuleIndex must agree with.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/EngineState.h"
#include "engine/model/RuleDecisions.h"
#include "engine/model/RuleLookup.h"

namespace vorlane {

class LinearRuleLookup final : public RuleLookup {
public:
    explicit LinearRuleLookup(const EngineState& state) : state_(state) {}

    const EngineState& state() const override { return state_; }
    std::optional<SiteRule> siteRule(std::string_view host) const override;
    std::optional<SiteRule> addressRule(std::string_view address) const override;
    AppLookup application(std::string_view signingID, const std::optional<std::string>& path) const override;
    SettingsOutcome proxySettings(const std::optional<Uuid>& proxyID) const override;

private:
    const EngineState& state_;
};

// The decisions over the straightforward lookups.
namespace Engine {

std::optional<AppRoute> uniqueRoute(std::string_view path, const std::vector<AppRoute>& routes);
std::optional<SiteRule> siteRule(std::string_view host, const std::vector<SiteRule>& sites);
FlowDecision appDecision(const EngineState& state, std::string_view signingID, const std::optional<std::string>& path,
                         FlowKind kind, bool addressIsPlaceholder);
FlowPlan plan(const EngineState& state, const FlowFacts& flow, const PinnedAddresses& pinned, Date now);
std::optional<SiteMatch> siteMatch(const EngineState& state, const std::optional<std::string>& hostName,
                                   std::string_view address, bool nameHidden, const std::optional<std::string>& path,
                                   const PinnedAddresses& pinned, Date now);
TargetOutcome siteTarget(const EngineState& state, const SiteRule& rule, const std::string& host, std::uint16_t port);
GatewayDecision gatewayDecision(const EngineState& state, const Uuid& routeID, std::string_view host);
std::optional<GatewayDecision> gatewayAddressDecision(const EngineState& state, const Uuid& routeID, std::string_view host,
                                                      std::string_view address);

}  // namespace Engine
}  // namespace vorlane
