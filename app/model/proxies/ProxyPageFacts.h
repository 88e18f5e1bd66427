#pragma once
// What the proxies page's lines are made of, read-only: the profile, the proxy list (with the
// engine's last word on each proxy and the selected one), the known services and the time of
// drawing. The page's helpers take this instead of the whole model.
#include <optional>
#include <vector>

#include "app/model/ProxyList.h"
#include "engine/model/RoutingProfile.h"
#include "engine/model/ServiceInfo.h"
#include "engine/support/Date.h"
#include "engine/support/Uuid.h"

namespace vorlane {

class ProxyPageFacts {
public:
    ProxyPageFacts(const RoutingProfile& profile, const ProxyList& proxies, const std::vector<ServiceInfo>& services,
                   Date now)
        : profile_(profile), proxies_(proxies), services_(services), now_(now) {}

    const RoutingProfile& profile() const { return profile_; }
    const ProxyList& proxies() const { return proxies_; }
    const std::vector<ServiceInfo>& services() const { return services_; }
    const std::optional<Uuid>& selectedProxy() const { return proxies_.selectedProxy(); }
    Date now() const { return now_; }

private:
    const RoutingProfile& profile_;
    const ProxyList& proxies_;
    const std::vector<ServiceInfo>& services_;
    Date now_;
};

}  // namespace vorlane
