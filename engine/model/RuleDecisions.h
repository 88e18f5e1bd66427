#pragma once
// The rule engine's decisions, written once over any lookup (RuleIndex in the programs).
// Pure: refusals are returned, never thrown.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/model/FlowDecision.h"
#include "engine/model/RuleLookup.h"
#include "engine/support/Date.h"

namespace vorlane {

class PinnedAddresses;

namespace RuleDecisions {

FlowDecision appDecision(const RuleLookup& rules, std::string_view signingID, const std::optional<std::string>& path,
                         FlowKind kind, bool addressIsPlaceholder);
// The same, where more is known of the flow: a flow to a placeholder address, or of an owner
// that could not be told, is never left to the system for want of an app rule.
FlowDecision appDecision(const RuleLookup& rules, std::string_view signingID, const std::optional<std::string>& path,
                         FlowKind kind, const FlowOrigin& origin);
FlowPlan plan(const RuleLookup& rules, const FlowFacts& flow, const PinnedAddresses& pinned, Date now);
std::optional<SiteMatch> siteMatch(const RuleLookup& rules, const std::optional<std::string>& hostName,
                                   std::string_view address, bool nameHidden, const std::optional<std::string>& path,
                                   const PinnedAddresses& pinned, Date now);
TargetOutcome siteTarget(const RuleLookup& rules, const SiteRule& rule, const std::string& host, std::uint16_t port);
GatewayDecision gatewayDecision(const RuleLookup& rules, const Uuid& routeID, std::string_view host);
// When no site rule governs the host a browser route asked for and the host turned out to lead
// to `address`: the decision of the profile-wide rule for that address, if there is one. None
// as well for a blocked route or an unknown one (their decision stands whatever the address).
std::optional<GatewayDecision> gatewayAddressDecision(const RuleLookup& rules, const Uuid& routeID,
                                                      std::string_view host, std::string_view address);

}  // namespace RuleDecisions
}  // namespace vorlane
