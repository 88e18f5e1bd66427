// Validation and repair of a routing profile: the cross-record rules the records themselves
// do not enforce.
#include <algorithm>
#include <set>
#include <unordered_set>

#include "engine/model/ApplicationRule.h"
#include "engine/model/ProfileRepair.h"
#include "engine/model/Brand.h"
#include "engine/model/ProfileRules.h"
#include "engine/model/RoutingProfile.h"
#include "engine/model/RuleError.h"
#include "engine/model/SystemFolders.h"
#include "engine/model/TimeZoneDatabase.h"
#include "engine/support/Text.h"

namespace vorlane {
namespace {

constexpr std::size_t kMaxRouteSites = kAppSiteLimit;
constexpr std::uint16_t kMinGatewayPort = 1024;

// The stored form of a domain must already be its own normal form.
bool isWellFormedDomain(const std::string& domain) { return SiteRule::isNormalizedDomain(domain); }

bool isWellFormedBundlePath(const std::string& path) { return !bundlePathProblem(path); }

// A rule for a folder of the system would pin every program below it, whoever runs them.
RuleError systemFolder(const std::string& path) {
    return RuleError(path + " is a system folder, which holds the programs of many apps: choose the app's own program "
                            "or folder",
                     ErrorCode::kSystemFolder, {path});
}

bool namesProxy(const RoutingProfile& profile, const SiteRule& rule) {
    return rule.mode != AppMode::proxy || profile.proxy(rule.proxyID).has_value();
}

RuleError missingSiteProxy(const SiteRule& rule) {
    return RuleError(rule.domain + " is routed through a proxy that is not in the profile", ErrorCode::kMissingSiteProxy,
                     {rule.domain});
}

// Every text of a profile must be UTF-8: it travels as JSON, where anything else arrives as
// U+FFFD, so the receiver would hold (and digest) another profile than the sender.
bool isUtf8(const std::optional<std::string>& text) { return !text || text::isValidUtf8(*text); }

bool hasUtf8Texts(const AppRoute& route) {
    const auto& app = route.application;
    return text::isValidUtf8(app.bundlePath) && text::isValidUtf8(app.name) && text::isValidUtf8(app.mainSigningID) &&
           std::all_of(app.signingIDs.begin(), app.signingIDs.end(), [](const auto& id) { return text::isValidUtf8(id); }) &&
           isUtf8(route.timezone) && isUtf8(route.language);
}

bool hasUtf8Texts(const ProxyProfile& proxy) {
    return text::isValidUtf8(proxy.name) && text::isValidUtf8(proxy.host) && text::isValidUtf8(proxy.username);
}

void validateRoute(const RoutingProfile& profile, const AppRoute& route, bool requireCanonicalPaths,
                   const std::function<std::string(const std::string&)>& canonical = {}) {
    const auto& app = route.application;
    const std::string name = text::decodeUtf8Lossy(app.name);
    const RuleError invalidApp("invalid app " + name, ErrorCode::kInvalidApp, {name});
    if (!hasUtf8Texts(route)) throw invalidApp;
    if (SystemFolders::isSystemFolder(app.bundlePath)) throw systemFolder(app.bundlePath);
    if (!isWellFormedBundlePath(app.bundlePath)) throw invalidApp;
    if (requireCanonicalPaths &&
        (canonical ? canonical(app.bundlePath) : canonicalPath(app.bundlePath)) != app.bundlePath)
        throw invalidApp;
    if (app.mainSigningID.empty() ||
        std::find(app.signingIDs.begin(), app.signingIDs.end(), app.mainSigningID) == app.signingIDs.end())
        throw invalidApp;
    if (ownBundleIDs().contains(app.mainSigningID))
        throw RuleError(std::string(Brand::name) + " cannot be added to its own list", ErrorCode::kOwnApp,
                        {std::string(Brand::name)});
    // A route through a proxy the profile does not hold would refuse every connection (and
    // leave its app waiting on names that never resolve): refused here, with the reason.
    if (route.mode == AppMode::proxy && !profile.proxy(route.proxyID))
        throw RuleError(name + " is routed through a proxy that is not in the profile", ErrorCode::kMissingProxy, {name});

    const RuleError invalidSites("invalid site rules for " + name, ErrorCode::kInvalidAppSites, {name});
    if (route.sites.size() > kMaxRouteSites) throw invalidSites;
    std::unordered_set<std::string> domains;
    for (const auto& rule : route.sites)
        if (!domains.insert(rule.domain).second) throw invalidSites;
    for (const auto& rule : route.sites) {
        if (!isWellFormedDomain(rule.domain)) throw invalidSites;
        if (!namesProxy(profile, rule)) throw missingSiteProxy(rule);
    }

    if (route.timezone && !TimeZoneDatabase::isKnown(*route.timezone))
        throw RuleError("invalid time zone for " + name, ErrorCode::kInvalidTimeZone, {name});
}

void validateSites(const RoutingProfile& profile) {
    const RuleError invalid("invalid sites", ErrorCode::kInvalidSites);
    if (profile.sites.size() > RoutingProfile::kSiteLimit) throw invalid;
    std::unordered_set<std::string> domains;
    for (const auto& rule : profile.sites)
        if (!domains.insert(rule.domain).second) throw invalid;
    // A site's id names its rule's sessions, errors and activity, as an app rule's does: two
    // sites under one id would be one rule to them (and the repair at a start keeps only the
    // first, so the rules routed by would change at the next start).
    std::unordered_set<Uuid> ids;
    for (const auto& route : profile.routes) ids.insert(route.id);
    for (const auto& rule : profile.sites)
        if (!ids.insert(rule.id).second) throw invalid;
    for (const auto& rule : profile.sites) {
        if (!isWellFormedDomain(rule.domain)) throw invalid;
        if (!namesProxy(profile, rule)) throw missingSiteProxy(rule);
    }
}

}  // namespace

// An app's install location on Linux: an absolute path to a folder or an executable, written
// without a trailing slash and without "." or ".." components.
std::optional<std::string> bundlePathProblem(const std::string& path) {
    if (path.empty()) return "it is empty";
    if (path.front() != '/') return "it is not an absolute path";
    if (path == "/") return "it is the root folder";
    if (SystemFolders::isSystemFolder(path)) return "it is a system folder, which holds the programs of many apps";
    if (path.back() == '/') return "it ends with a slash";
    if (path.find('\0') != std::string::npos) return "it holds a NUL byte";
    if (path.find("//") != std::string::npos) return "it holds an empty component (//)";
    std::size_t start = 1;
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        const std::string_view component(path.data() + start, end - start);
        if (component == "." || component == "..")
            return "it holds a \"" + std::string(component) + "\" component (the app's real, canonical path is needed)";
        start = end + 1;
    }
    return std::nullopt;
}

void RoutingProfile::validate(bool requireCanonicalPaths,
                              const std::function<std::string(const std::string&)>& canonical) const {
    const RuleError duplicates("duplicate apps or proxies", ErrorCode::kDuplicates);
    std::unordered_set<Uuid> proxyIDs;
    for (const auto& proxyProfile : proxies)
        if (!proxyIDs.insert(proxyProfile.id).second) throw duplicates;
    for (const auto& proxyProfile : proxies)
        if (!hasUtf8Texts(proxyProfile)) {
            const std::string name = text::decodeUtf8Lossy(proxyProfile.name);
            throw RuleError("invalid proxy " + name, ErrorCode::kInvalidProxy, {name});
        }
    std::unordered_set<Uuid> routeIDs;
    for (const auto& route : routes)
        if (!routeIDs.insert(route.id).second) throw duplicates;
    std::unordered_set<std::string> bundlePaths;
    for (const auto& route : routes)
        if (!bundlePaths.insert(route.application.bundlePath).second) throw duplicates;

    std::set<std::uint16_t> ports;
    for (const auto& route : routes) {
        if (!route.browser) continue;
        if (route.browser->gatewayPort < kMinGatewayPort || !ports.insert(route.browser->gatewayPort).second)
            throw RuleError("invalid browser gateway ports", ErrorCode::kInvalidGatewayPorts);
    }

    for (const auto& route : routes) validateRoute(*this, route, requireCanonicalPaths, canonical);
    validateSites(*this);
}

const ProfileRepair::Mended* ProfileRepair::find(const Uuid& id) const {
    const auto found = std::find_if(mended.begin(), mended.end(), [&id](const Mended& each) { return each.id == id; });
    return found == mended.end() ? nullptr : &*found;
}

ProfileRepair repairProfile(const RoutingProfile& profile, bool requireCanonicalPaths) {
    using Action = ProfileRepair::Action;
    ProfileRepair repair{RoutingProfile{profile.proxies, {}, {}, profile.groups}, {}};
    std::vector<ProfileRepair::Mended> sites;

    // Site rules first, so that one bad site rule in a saved file does not block every app.
    const RuleError invalidSites("invalid sites", ErrorCode::kInvalidSites);
    std::unordered_set<std::string> seenDomains;
    std::unordered_set<Uuid> takenIDs;
    for (const auto& route : profile.routes) takenIDs.insert(route.id);
    for (std::size_t i = 0; i < profile.sites.size(); ++i) {
        SiteRule rule = profile.sites[i];
        // A domain counts as seen even when a later test sets its rule aside, so that a later
        // rule for it is set aside too.
        if (i >= RoutingProfile::kSiteLimit || !isWellFormedDomain(rule.domain) ||
            !seenDomains.insert(rule.domain).second || !takenIDs.insert(rule.id).second) {
            sites.push_back({rule.id, Action::setAside, invalidSites});
            continue;
        }
        if (!namesProxy(profile, rule)) {
            sites.push_back({rule.id, Action::blocked, missingSiteProxy(rule)});
            rule.mode = AppMode::blocked;
            rule.proxyID.reset();
        }
        repair.profile.sites.push_back(std::move(rule));
    }

    // Then each app rule on its own, against the kept site list. A rule that is wrong is
    // blocked; one that blocking cannot make valid (no usable identity, a folder of the system,
    // our own app) is set aside, so that it does not leave every other app unrouted. Each is
    // checked as the profile of the proxies, that rule and the kept site rules would be; the
    // kept site rules pass those checks by now, so they are not checked again for every rule.
    const RoutingProfile proxiesOnly{profile.proxies, {}, {}, {}};
    std::optional<RuleError> proxiesFail;
    try {
        proxiesOnly.validate(requireCanonicalPaths);
    } catch (const RuleError& error) {
        proxiesFail = error;
    }
    const auto check = [&](const AppRoute& route) {
        if (proxiesFail) throw *proxiesFail;
        if (route.browser && route.browser->gatewayPort < kMinGatewayPort)
            throw RuleError("invalid browser gateway ports", ErrorCode::kInvalidGatewayPorts);
        validateRoute(proxiesOnly, route, requireCanonicalPaths);
    };
    for (const auto& route : profile.routes) {
        AppRoute kept = route;
        try {
            check(route);
        } catch (const RuleError& error) {
            kept.mode = AppMode::blocked;
            kept.timezone.reset();
            kept.sites.clear();
            try {
                validateRoute(proxiesOnly, kept, false);
            } catch (const RuleError&) {
                repair.mended.push_back({route.id, Action::setAside, error});
                continue;
            }
            repair.mended.push_back({route.id, Action::blocked, error});
        }
        repair.profile.routes.push_back(std::move(kept));
    }
    repair.mended.insert(repair.mended.end(), sites.begin(), sites.end());
    return repair;
}

std::optional<RoutingProfile> RoutingProfile::sanitized() const {
    // Whether its bundle path still is canonical is not asked: a rule whose folder was swapped
    // for a link after it was applied still names its app (the daemon follows the link), and the
    // repair reads no file.
    auto repaired = repairProfile(*this, false).profile;
    try {
        repaired.validate(false);
    } catch (const RuleError&) {
        return std::nullopt;
    }
    return repaired;
}

}  // namespace vorlane
