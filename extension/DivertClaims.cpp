#include "extension/DivertClaims.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "engine/model/SiteMatching.h"
#include "engine/support/LocalDestination.h"

namespace vorlane {
namespace {

// An address as the divert's sets hold it: without brackets, an IPv4-mapped one as IPv4.
std::string plainAddress(std::string address) {
    if (address.size() > 2 && address.front() == '[' && address.back() == ']') address = address.substr(1, address.size() - 2);
    constexpr std::string_view kMapped = "::ffff:";
    if (address.size() > kMapped.size() && address.compare(0, kMapped.size(), kMapped) == 0 &&
        address.find('.') != std::string::npos)
        address = address.substr(kMapped.size());
    return address;
}

}  // namespace

bool answersWithPlaceholders(const SiteRule& rule) {
    return rule.mode == AppMode::proxy || rule.mode == AppMode::blocked || rule.mode == AppMode::bypass;
}

DivertClaims divertClaims(const std::vector<UserClaims>& users, Date now) {
    DivertClaims claims;
    std::set<ClaimedBundle> bundles;
    std::set<ClaimedName> names;
    std::set<std::pair<std::string, std::uint16_t>> localProxies;
    for (const auto& user : users) {
        const EngineState& state = user.rules->state();
        // The domains whose remembered addresses pin this user's flows (proxied and blocked sites).
        std::set<std::string, std::less<>> pinning;
        for (const auto& proxy : state.profile.proxies)
            if (LocalDestination::isLoopback(proxy.host) || proxy.host == "localhost")
                localProxies.emplace(proxy.host == "localhost" ? "127.0.0.1" : plainAddress(proxy.host), proxy.port);
        for (const auto& route : state.profile.routes)
            if (const auto found = user.rules->bundles.find(route.id); found != user.rules->bundles.end())
                bundles.insert(ClaimedBundle{found->second, user.user});
        for (const auto& site : state.profile.sites) {
            if (site.mode == AppMode::proxy || site.mode == AppMode::blocked) pinning.insert(site.domain);
            if (answersWithPlaceholders(site)) names.insert(ClaimedName{site.domain, user.user});
        }
        for (const auto& [address, entry] : user.remembered) {
            if (!pinning.contains(entry.domain)) continue;
            const double left = PinnedAddresses::kRetentionSeconds - (now - entry.seen);
            if (left < 1) continue;
            claims.addresses.push_back({plainAddress(address), user.user, static_cast<std::uint64_t>(std::ceil(left))});
        }
    }
    claims.bundles.assign(bundles.begin(), bundles.end());
    claims.names.assign(names.begin(), names.end());
    claims.localProxies.assign(localProxies.begin(), localProxies.end());
    std::sort(claims.addresses.begin(), claims.addresses.end());
    return claims;
}

}  // namespace vorlane
