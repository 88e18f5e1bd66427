#pragma once
// The lookups the rule engine's decisions rest on. The straightforward form walks the lists of
// the state for every question; RuleIndex answers the same questions from indexes built once
// per applied state. Both must give exactly the same answers.
#include <optional>
#include <string>
#include <string_view>

#include "engine/model/FlowDecision.h"
#include "engine/traffic/ApplicationRule.h"

namespace vorlane {

struct EngineState;
class PinnedAddresses;

class RuleLookup {
public:
    virtual ~RuleLookup() = default;

    virtual const EngineState& state() const = 0;
    // The profile-wide site rule that governs the host: longest domain, earliest on ties.
    virtual const SiteRule* siteRule(std::string_view host) const = 0;
    // The one app rule whose application contains the path; none for zero or several.
    virtual const AppRoute* uniqueRoute(std::string_view path) const = 0;
    // Whether the flow's process belongs to a chosen app.
    virtual ApplicationDecision matcherDecision(std::string_view signingID,
                                                const std::optional<std::string>& path) const = 0;
    virtual SettingsOutcome proxySettings(const std::optional<Uuid>& proxyID) const = 0;
};

// Answers every question by walking the state's lists, exactly as the rules are written.
class LinearRuleLookup final : public RuleLookup {
public:
    explicit LinearRuleLookup(const EngineState& state) : state_(state) {}

    const EngineState& state() const override { return state_; }
    const SiteRule* siteRule(std::string_view host) const override;
    const AppRoute* uniqueRoute(std::string_view path) const override;
    ApplicationDecision matcherDecision(std::string_view signingID,
                                        const std::optional<std::string>& path) const override;
    SettingsOutcome proxySettings(const std::optional<Uuid>& proxyID) const override;

private:
    const EngineState& state_;
};

// The decisions, written once over any lookup.
namespace RuleDecisions {

FlowDecision appDecision(const RuleLookup& rules, std::string_view signingID, const std::optional<std::string>& path,
                         FlowKind kind, bool addressIsPlaceholder);
FlowPlan plan(const RuleLookup& rules, const FlowFacts& flow, const PinnedAddresses& pinned, Date now);
std::optional<SiteMatch> siteMatch(const RuleLookup& rules, const std::optional<std::string>& hostName,
                                   std::string_view address, bool nameHidden, const std::optional<std::string>& path,
                                   const PinnedAddresses& pinned, Date now);
TargetOutcome siteTarget(const RuleLookup& rules, const SiteRule& rule, const std::string& host, std::uint16_t port);
GatewayDecision gatewayDecision(const RuleLookup& rules, const Uuid& routeID, std::string_view host);

}  // namespace RuleDecisions
}  // namespace vorlane
