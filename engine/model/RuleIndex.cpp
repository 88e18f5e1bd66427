#include "engine/model/RuleIndex.h"

#include "engine/model/SiteMatching.h"
#include "engine/support/IPLiteral.h"

namespace vorlane {
namespace {

std::uint64_t hashOf(std::string_view text) {
    std::uint64_t state = TextTable::kStart;
    for (const char c : text) state = TextTable::step(state, c);
    return TextTable::finish(state);
}

}  // namespace

RuleIndex::RuleIndex(EngineState state, const Canonical& canonical) : state_(std::move(state)) {
    const auto& profile = state_.profile;
    std::vector<std::string_view> domains;
    domains.reserve(profile.sites.size());
    sitesWithoutDomain_.reserve(profile.sites.size());
    for (const auto& site : profile.sites) {
        domains.push_back(site.domain);
        hasAddressRules_ = hasAddressRules_ || Upstream::isIPLiteral(site.domain);
        sitesWithoutDomain_.push_back(SiteRule{site.id, {}, site.mode, site.proxyID, site.groupID});
    }
    sitesByDomain_ = DomainTable(domains);

    bundlesByPath_ = TextTable(profile.routes.size());
    for (std::uint32_t i = 0; i < profile.routes.size(); ++i) {
        const auto& app = profile.routes[i].application;
        std::string path = canonical ? canonical(app.bundlePath) : canonicalPath(app.bundlePath);
        resolvedBundles_.emplace_back(app.bundlePath, path);
        hasRootBundle_ = hasRootBundle_ || path == "/";
        const auto position = static_cast<std::uint32_t>(bundles_.size());
        const auto kept = bundlesByPath_.insert(hashOf(path), position, [&](std::uint32_t b) { return bundles_[b].path == path; });
        if (kept == position) bundles_.push_back(Bundle{std::move(path), {}});
        bundles_[kept].routes.push_back(i);
        signingIDs_.insert(app.signingIDs.begin(), app.signingIDs.end());
    }
    for (const auto& proxy : profile.proxies) proxySettings_.try_emplace(proxy.id, state_.proxySettings(proxy.id));
}

std::optional<SiteRule> RuleIndex::siteRule(std::string_view host) const {
    if (sitesByDomain_.empty()) return std::nullopt;
    return ruleOf(sitesByDomain_.longestMatch(siteKey(host)));
}

std::optional<SiteRule> RuleIndex::ruleOf(const std::optional<DomainTable::Match>& found) const {
    if (!found) return std::nullopt;
    SiteRule rule = sitesWithoutDomain_[found->position];
    rule.domain = found->domain;
    return rule;
}

std::optional<SiteRule> RuleIndex::addressRule(std::string_view address) const {
    return ruleOf(sitesByDomain_.find(address));
}

bool RuleIndex::bundlesMoved() const {
    for (const auto& [written, resolved] : resolvedBundles_)
        if (canonicalPath(written) != resolved) return true;
    return false;
}

std::size_t RuleIndex::routesContaining(std::string_view path, const AppRoute** only) const {
    if (path.empty() || path.front() != '/') return 0;
    std::size_t count = 0;
    auto visit = [&](std::string_view bundle, std::uint64_t hash) {
        const auto found = bundlesByPath_.find(hash, [&](std::uint32_t b) { return bundles_[b].path == bundle; });
        if (!found) return;
        const auto& routes = bundles_[*found].routes;
        count += routes.size();
        if (only) *only = &state_.profile.routes[routes.front()];
    };
    if (hasRootBundle_) visit("/", hashOf("/"));
    // Each folder of the path, then the path itself, hashed in one pass from the left.
    std::uint64_t state = TextTable::kStart;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '/' && i > 0) visit(path.substr(0, i), TextTable::finish(state));
        state = TextTable::step(state, path[i]);
    }
    if (path.size() > 1) visit(path, TextTable::finish(state));
    return count;
}

AppLookup RuleIndex::application(std::string_view signingID, const std::optional<std::string>& path) const {
    if (!path) return AppLookup{signingIDs_.contains(signingID) ? ApplicationDecision::block : ApplicationDecision::direct};
    const AppRoute* route = nullptr;
    const std::size_t count = routesContaining(*path, &route);
    return AppLookup{count > 0 ? ApplicationDecision::proxy : ApplicationDecision::direct, count == 1 ? route : nullptr};
}

SettingsOutcome RuleIndex::proxySettings(const std::optional<Uuid>& proxyID) const {
    if (!proxyID) return Refusal{"no proxy assigned"};
    const auto it = proxySettings_.find(*proxyID);
    if (it == proxySettings_.end()) return Refusal{"no proxy assigned"};
    return it->second;
}

}  // namespace vorlane
