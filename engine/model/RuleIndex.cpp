#include "engine/model/RuleIndex.h"

#include "engine/model/SiteMatching.h"

namespace vorlane {

RuleIndex::RuleIndex(EngineState state) : state_(std::move(state)) {
    const auto& profile = state_.profile;
    for (std::size_t i = 0; i < profile.sites.size(); ++i) firstSiteByDomain_.try_emplace(profile.sites[i].domain, i);
    for (std::size_t i = 0; i < profile.routes.size(); ++i) {
        const auto& app = profile.routes[i].application;
        const std::string bundle = canonicalPath(app.bundlePath);
        hasRootBundle_ = hasRootBundle_ || bundle == "/";
        routesByBundle_[bundle].push_back(i);
        signingIDs_.insert(app.signingIDs.begin(), app.signingIDs.end());
    }
    for (const auto& proxy : profile.proxies) proxySettings_.try_emplace(proxy.id, state_.proxySettings(proxy.id));
}

const SiteRule* RuleIndex::siteRule(std::string_view host) const {
    if (firstSiteByDomain_.empty()) return nullptr;
    const std::string key = siteKey(host);
    const std::string_view name = key;
    // Longest first: the whole name, then what follows each ".", left to right. Suffixes of
    // one name that are longer in bytes are longer in characters too.
    for (std::size_t start = 0;;) {
        if (const auto it = firstSiteByDomain_.find(name.substr(start)); it != firstSiteByDomain_.end())
            return &state_.profile.sites[it->second];
        const auto dot = name.find('.', start);
        if (dot == std::string_view::npos) return nullptr;
        start = dot + 1;
    }
}

const SiteRule* RuleIndex::addressRule(std::string_view address) const {
    const auto it = firstSiteByDomain_.find(address);
    return it == firstSiteByDomain_.end() ? nullptr : &state_.profile.sites[it->second];
}

std::size_t RuleIndex::routesContaining(std::string_view path, const AppRoute** only) const {
    std::size_t count = 0;
    auto visit = [&](std::string_view bundle) {
        const auto it = routesByBundle_.find(bundle);
        if (it == routesByBundle_.end()) return;
        count += it->second.size();
        if (only) *only = &state_.profile.routes[it->second.front()];
    };
    if (path.empty() || path.front() != '/') return 0;
    if (hasRootBundle_) visit("/");
    for (std::size_t slash = path.find('/', 1); slash != std::string_view::npos; slash = path.find('/', slash + 1))
        visit(path.substr(0, slash));
    if (path.size() > 1) visit(path);
    return count;
}

const AppRoute* RuleIndex::uniqueRoute(std::string_view path) const {
    const AppRoute* route = nullptr;
    return routesContaining(path, &route) == 1 ? route : nullptr;
}

ApplicationDecision RuleIndex::matcherDecision(std::string_view signingID,
                                               const std::optional<std::string>& path) const {
    if (path) return routesContaining(*path, nullptr) > 0 ? ApplicationDecision::proxy : ApplicationDecision::direct;
    return signingIDs_.contains(signingID) ? ApplicationDecision::block : ApplicationDecision::direct;
}

SettingsOutcome RuleIndex::proxySettings(const std::optional<Uuid>& proxyID) const {
    if (!proxyID) return Refusal{"no proxy assigned"};
    const auto it = proxySettings_.find(*proxyID);
    if (it == proxySettings_.end()) return Refusal{"no proxy assigned"};
    return it->second;
}

}  // namespace vorlane
