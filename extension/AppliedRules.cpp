// The applied state, its derived tables and its replacement.
#include "extension/AppliedRules.h"

#include <algorithm>
#include <vector>

#include "engine/model/ApplicationRule.h"
#include "extension/DivertClaims.h"

namespace vorlane {

AppliedRules::AppliedRules(std::string digestKey)
    : digestKey_(std::move(digestKey)), applied_(std::make_shared<const Applied>(prepare(EngineState{}))) {}

AppliedRules::Applied AppliedRules::prepare(EngineState state, std::string digest) const {
    Resolved resolved;
    for (const auto& route : state.profile.routes)
        resolved.try_emplace(route.application.bundlePath, canonicalPath(route.application.bundlePath));
    return prepare(std::move(state), std::move(digest), resolved);
}

AppliedRules::Applied AppliedRules::prepare(EngineState state, std::string digest, const Resolved& resolved) const {
    const auto canonical = [&resolved](const std::string& written) {
        const auto found = resolved.find(written);
        return found != resolved.end() ? found->second : written;
    };
    Applied applied;
    applied.digest = std::move(digest);
    applied.signatures = state.ruleSignatures();
    // Sorted first, the identifiers go into the set each at its end, without a search.
    std::vector<Uuid> tracked;
    tracked.reserve(state.profile.routes.size() + state.profile.sites.size());
    for (const auto& route : state.profile.routes) {
        tracked.push_back(route.id);
        applied.bundles.try_emplace(route.id, canonical(route.application.bundlePath));
    }
    for (const auto& site : state.profile.sites) {
        tracked.push_back(site.trackedID());
        applied.placeholderNames = applied.placeholderNames || answersWithPlaceholders(site);
    }
    std::sort(tracked.begin(), tracked.end());
    applied.trackedIDs = std::set<Uuid>(tracked.begin(), std::unique(tracked.begin(), tracked.end()));
    applied.rules = std::make_shared<const RuleIndex>(std::move(state), canonical);
    return applied;
}

std::optional<std::string> AppliedRules::signatureOf(const Applied& applied, const std::optional<Uuid>& route) {
    if (!route) return std::nullopt;
    const auto found = applied.signatures.find(*route);
    if (found == applied.signatures.end()) return std::nullopt;
    return found->second;
}

std::shared_ptr<const AppliedRules::Applied> AppliedRules::snapshot() const {
    const std::lock_guard guard(lock_);
    return applied_;
}

std::shared_ptr<const AppliedRules::Applied> AppliedRules::replace(std::shared_ptr<const Applied> fresh) {
    const std::lock_guard guard(lock_);
    return std::exchange(applied_, std::move(fresh));
}

void AppliedRules::replaceIf(const std::shared_ptr<const Applied>& current, std::shared_ptr<const Applied> rebuilt) {
    const std::lock_guard guard(lock_);
    if (applied_ == current) applied_ = std::move(rebuilt);
}

}  // namespace vorlane
