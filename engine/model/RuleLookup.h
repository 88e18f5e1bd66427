#pragma once
// The lookups the rule engine's decisions rest on. RuleIndex answers them from indexes built
// once per applied state; the tests hold a straightforward walk over the lists as the oracle
// the index must agree with.
#include <optional>
#include <string>
#include <string_view>

#include "engine/model/ApplicationRule.h"
#include "engine/model/FlowDecision.h"

namespace vorlane {

struct EngineState;

// What the app rules say of one process.
struct AppLookup {
    ApplicationDecision decision = ApplicationDecision::direct;  // whether it belongs to a chosen app
    const AppRoute* route = nullptr;  // the one app rule containing its path; none for zero or several
};

class RuleLookup {
public:
    virtual ~RuleLookup() = default;

    virtual const EngineState& state() const = 0;
    // The profile-wide site rule that governs the host: longest domain, earliest on ties.
    virtual std::optional<SiteRule> siteRule(std::string_view host) const = 0;
    // The profile-wide site rule whose domain is exactly this address text (a rule for an IPv4
    // address), the earliest of them.
    virtual std::optional<SiteRule> addressRule(std::string_view address) const = 0;
    // The app rules as a process with this signing identifier and (canonical) path meets them.
    virtual AppLookup application(std::string_view signingID, const std::optional<std::string>& path) const = 0;
    virtual SettingsOutcome proxySettings(const std::optional<Uuid>& proxyID) const = 0;
};

}  // namespace vorlane
