#pragma once
// Online services the user evidently uses (an app rule or a site rule of theirs, or an installed
// app of theirs), with the country their traffic leaves in: a proxy's exit country, what the
// internet sees around the VPN, or what it sees of the normal route. A service closed or limited
// in that country becomes a line of the protection checklist.
#include <optional>
#include <string>
#include <vector>

#include "app/model/ModelTypes.h"
#include "app/model/NetworkTrace.h"
#include "app/model/ProfileStore.h"
#include "app/model/ProxyList.h"
#include "app/model/buying/CatalogueDownloads.h"
#include "app/services/InstalledAppIndex.h"
#include "engine/model/RoutingProfile.h"
#include "engine/model/ServiceInfo.h"

namespace vorlane {

// How a service's traffic leaves this computer.
struct SeenThrough {
    enum class Kind { proxy, around, regular };
    Kind kind = Kind::regular;
    std::string proxyName;  // proxy: the proxy's name

    friend bool operator==(const SeenThrough&, const SeenThrough&) = default;
};

struct ServiceExposure {
    ServiceInfo service;
    SeenThrough through;
    std::string country;       // two letters, as the exit report or the trace gave it
    std::optional<Uuid> rule;  // the app rule, site rule or group deciding it; absent for an installed app

    friend bool operator==(const ServiceExposure&, const ServiceExposure&) = default;
};

class ServiceExposures {
public:
    // `installed` absent: no app counts as installed.
    ServiceExposures(const ProfileStore& store, const ProxyList& proxies, const NetworkTrace& trace,
                     const CatalogueDownloads& catalogues, const InstalledAppIndex* installed);

    // At most one per service: app rules first, then site rules, then installed apps; the first
    // source that knows a country wins.
    std::vector<ServiceExposure> exposures() const;
    // The checklist's line of each exposure whose country the service does not serve ("bad") or
    // serves with limits ("warning"), in exposure order.
    std::vector<ProtectionItem> lines() const;

private:
    // The exit of a rule's mode and proxy, when its country is known.
    std::optional<std::pair<SeenThrough, std::string>> exitOf(AppMode mode, const std::optional<Uuid>& proxyID) const;

    const ProfileStore& store_;
    const ProxyList& proxies_;
    const NetworkTrace& trace_;
    const CatalogueDownloads& catalogues_;
    const InstalledAppIndex* installed_;
};

}  // namespace vorlane
