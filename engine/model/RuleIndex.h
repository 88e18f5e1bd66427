#pragma once
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/model/EngineState.h"
#include "engine/model/RuleDecisions.h"
#include "engine/model/RuleLookup.h"

namespace vorlane {

// The rule engine over one applied state, answering from indexes built once: a site rule by
// the host's dot-separated suffixes (cost by the host's labels, not by the number of rules),
// app rules by the host path's folder prefixes, and the chosen apps' signing identifiers by
// hash. It gives exactly the answers of the straightforward walk over the lists (the tests'
// oracle), on one condition: flow paths are canonical already (as the process path resolver
// returns them), so no file-system call is made per flow. Immutable after construction; share
// it freely.
class RuleIndex final : public RuleLookup {
public:
    explicit RuleIndex(EngineState state);

    const EngineState& state() const override { return state_; }
    const SiteRule* siteRule(std::string_view host) const override;
    const SiteRule* addressRule(std::string_view address) const override;
    const AppRoute* uniqueRoute(std::string_view path) const override;
    ApplicationDecision matcherDecision(std::string_view signingID,
                                        const std::optional<std::string>& path) const override;
    SettingsOutcome proxySettings(const std::optional<Uuid>& proxyID) const override;

    // The decisions of RuleDecisions.h over this index.
    FlowPlan plan(const FlowFacts& flow, const PinnedAddresses& pinned, Date now) const {
        return RuleDecisions::plan(*this, flow, pinned, now);
    }
    std::optional<SiteMatch> siteMatch(const std::optional<std::string>& hostName, std::string_view address,
                                       bool nameHidden, const std::optional<std::string>& path,
                                       const PinnedAddresses& pinned, Date now) const {
        return RuleDecisions::siteMatch(*this, hostName, address, nameHidden, path, pinned, now);
    }
    TargetOutcome siteTarget(const SiteRule& rule, const std::string& host, std::uint16_t port) const {
        return RuleDecisions::siteTarget(*this, rule, host, port);
    }
    GatewayDecision gatewayDecision(const Uuid& routeID, std::string_view host) const {
        return RuleDecisions::gatewayDecision(*this, routeID, host);
    }
    FlowDecision appDecision(std::string_view signingID, const std::optional<std::string>& path, FlowKind kind,
                             bool addressIsPlaceholder) const {
        return RuleDecisions::appDecision(*this, signingID, path, kind, addressIsPlaceholder);
    }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    using TextMap = std::unordered_map<std::string, std::vector<std::size_t>, Hash, std::equal_to<>>;

    // How many app rules have the path or one of its folders as their bundle; `only` receives
    // one of them.
    std::size_t routesContaining(std::string_view path, const AppRoute** only) const;

    EngineState state_;
    std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> firstSiteByDomain_;
    TextMap routesByBundle_;  // canonical bundle path -> indexes of app rules
    std::unordered_set<std::string, Hash, std::equal_to<>> signingIDs_;
    std::unordered_map<Uuid, SettingsOutcome> proxySettings_;
    bool hasRootBundle_ = false;
};

}  // namespace vorlane
