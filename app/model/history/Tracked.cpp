#include "app/model/history/Tracked.h"

namespace vorlane {

std::vector<Tracked> Tracked::all(const RoutingProfile& profile) {
    std::vector<Tracked> out;
    out.reserve(profile.routes.size() + profile.sites.size() + profile.groups.size());
    for (const auto& route : profile.routes)
        out.push_back({route.id, route.application.name, route.mode, route.proxyID});
    for (const auto& site : profile.sites)
        if (!site.groupID) out.push_back({site.id, siteDisplayName(site.domain), site.mode, site.proxyID});
    for (const auto& group : profile.groups) out.push_back({group.id, group.name, group.mode, group.proxyID});
    return out;
}

}  // namespace vorlane
