#pragma once
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/model/DomainTable.h"
#include "engine/model/EngineState.h"
#include "engine/model/RuleDecisions.h"
#include "engine/model/RuleLookup.h"
#include "engine/model/TextTable.h"

namespace vorlane {

// The rule engine over one applied state, answering from indexes built once: a site rule by
// the host's dot-separated suffixes, app rules by the path's folder prefixes (each name hashed
// in one pass, each try one read of a flat table, so that the cost follows the name and hardly
// the number of rules), and the chosen apps' signing identifiers by hash. It gives exactly the
// answers of the straightforward walk over the lists (the tests' oracle) on two conditions: flow
// paths are canonical already (as the process path resolver returns them), so no file-system
// call is made per flow; and the app rules' bundle paths still lead where they led when the
// index was built, since it keeps their links resolved as they were then. bundlesMoved() tells
// when the second no longer holds (an app's folder replaced by a link, a link pointed at a new
// version); its owner then builds the index again. Immutable after construction; share it
// freely.
class RuleIndex final : public RuleLookup {
public:
    // Each app rule's bundle path as written, and where it leads (its canonical path).
    using Canonical = std::function<std::string(const std::string& written)>;
    // With `canonical` empty, canonicalPath() resolves them here, with this thread's permissions.
    explicit RuleIndex(EngineState state, const Canonical& canonical = {});

    const EngineState& state() const override { return state_; }
    std::optional<SiteRule> siteRule(std::string_view host) const override;
    std::optional<SiteRule> addressRule(std::string_view address) const override;
    AppLookup application(std::string_view signingID, const std::optional<std::string>& path) const override;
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
    std::optional<GatewayDecision> gatewayAddressDecision(const Uuid& routeID, std::string_view host,
                                                          std::string_view address) const {
        return RuleDecisions::gatewayAddressDecision(*this, routeID, host, address);
    }
    // Whether any profile-wide site rule names an address: only then is an address worth
    // finding for a name no rule governs.
    bool hasAddressRules() const { return hasAddressRules_; }
    // Whether an app rule's bundle path leads elsewhere now than when the index was built. It
    // reads the file system (a path resolution per app rule): a periodic check, never a flow's.
    bool bundlesMoved() const;
    // Where each app rule's bundle path (as written) led when the index was built.
    const std::vector<std::pair<std::string, std::string>>& resolvedBundles() const { return resolvedBundles_; }
    FlowDecision appDecision(std::string_view signingID, const std::optional<std::string>& path, FlowKind kind,
                             bool addressIsPlaceholder) const {
        return RuleDecisions::appDecision(*this, signingID, path, kind, addressIsPlaceholder);
    }
    FlowDecision appDecision(std::string_view signingID, const std::optional<std::string>& path, FlowKind kind,
                             const FlowOrigin& origin) const {
        return RuleDecisions::appDecision(*this, signingID, path, kind, origin);
    }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    // The app rules whose canonical bundle path is `path`, in list order.
    struct Bundle {
        std::string path;
        std::vector<std::uint32_t> routes;
    };

    // The site rule found in the table.
    std::optional<SiteRule> ruleOf(const std::optional<DomainTable::Match>& found) const;
    // How many app rules have the path or one of its folders as their bundle; `only` receives
    // one of them.
    std::size_t routesContaining(std::string_view path, const AppRoute** only) const;

    EngineState state_;
    DomainTable sitesByDomain_;  // positions in the profile's site rules
    // Each site rule without its domain, which the table holds: a found rule is put together
    // from memory the lookup has just read, not from the rule's own string elsewhere on the
    // heap (with many rules, that is a cache miss per flow).
    std::vector<SiteRule> sitesWithoutDomain_;
    std::vector<Bundle> bundles_;
    // Each app rule's bundle path as written, and where it led when the index was built.
    std::vector<std::pair<std::string, std::string>> resolvedBundles_;
    TextTable bundlesByPath_;  // positions in bundles_
    std::unordered_set<std::string, Hash, std::equal_to<>> signingIDs_;
    std::unordered_map<Uuid, SettingsOutcome> proxySettings_;
    bool hasRootBundle_ = false;
    bool hasAddressRules_ = false;
};

}  // namespace vorlane
