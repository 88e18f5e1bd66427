#pragma once
// The list of rules at its largest, shared by the benchmarks of the list: 200 apps (or as many as
// asked) and 5,000 sites (4,000 on their own, 1,000 in 50 groups of 20).
#include <string>

#include "engine/model/RoutingProfile.h"
#include "engine/support/Punycode.h"

namespace vorlane::bench {

constexpr int kApps = 200;
constexpr int kLoneSites = 4000;
constexpr int kGroups = 50;
constexpr int kGroupSites = 20;

// Site names of several kinds: plain, on a longer suffix, and internationalised (stored in
// Punycode, shown and searched in Unicode).
inline std::string domain(int n) {
    switch (n % 4) {
        case 0: return "site-" + std::to_string(n) + ".example.com";
        case 1: return "shop" + std::to_string(n) + ".store.co.uk";
        case 2: return *Punycode::toASCII("münchen-" + std::to_string(n) + ".de");
        default: return "news-" + std::to_string(n) + ".example.org";
    }
}

inline RoutingProfile largeProfile(int apps = kApps) {
    RoutingProfile profile;
    const ProxyProfile proxy{Uuid::random(), "Berlin", "de.example.net", 1080, "", ProxyKind::socks5};
    profile.proxies = {proxy};
    for (int i = 0; i < apps; ++i) {
        const std::string name = "App " + std::to_string(i);
        profile.routes.push_back(AppRoute::make(Uuid::random(),
                                                ApplicationRule{"/opt/app-" + std::to_string(i), name, name, {name}},
                                                AppMode::proxy, proxy.id));
    }
    for (int i = 0; i < kLoneSites; ++i) {
        profile.sites.push_back(SiteRule{Uuid::random(), domain(i), AppMode::proxy, proxy.id, std::nullopt});
    }
    for (int g = 0; g < kGroups; ++g) {
        const SiteGroup group{Uuid::random(), "Group " + std::to_string(g), SiteGroup::Kind::sites, AppMode::proxy, proxy.id};
        profile.groups.push_back(group);
        for (int i = 0; i < kGroupSites; ++i) {
            const int n = kLoneSites + g * kGroupSites + i;
            profile.sites.push_back(SiteRule{Uuid::random(), domain(n), AppMode::proxy, proxy.id, group.id});
        }
    }
    return profile;
}

}  // namespace vorlane::bench
