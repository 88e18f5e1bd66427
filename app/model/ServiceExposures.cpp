#include "app/model/ServiceExposures.h"

#include <set>

#include "app/services/InstalledAppIndex.h"
#include "app/services/LocaleNames.h"
#include "app/services/Texts.h"
#include "engine/model/ServiceCatalog.h"

namespace vorlane {
namespace {

bool contains(const std::vector<std::string>& codes, const std::string& code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

}  // namespace

ServiceExposures::ServiceExposures(const ProfileStore& store, const ProxyList& proxies, const NetworkTrace& trace,
                                   const CatalogueDownloads& catalogues, const InstalledAppIndex* installed)
    : store_(store), proxies_(proxies), trace_(trace), catalogues_(catalogues), installed_(installed) {}

std::optional<std::pair<SeenThrough, std::string>> ServiceExposures::exitOf(AppMode mode,
                                                                           const std::optional<Uuid>& proxyID) const {
    const auto& seen = trace_.networkSeen();
    switch (mode) {
        case AppMode::blocked: return std::nullopt;
        case AppMode::direct:
            if (!seen.vpn || !seen.vpn->country) return std::nullopt;
            return std::pair{SeenThrough{SeenThrough::Kind::regular, {}}, *seen.vpn->country};
        case AppMode::bypass:
            if (!seen.around || !seen.around->country) return std::nullopt;
            return std::pair{SeenThrough{SeenThrough::Kind::around, {}}, *seen.around->country};
        case AppMode::proxy: break;
    }
    const ProxyProfile* proxy = store_.profile().findProxy(proxyID);
    if (!proxy) return std::nullopt;
    // The report's address is not compared with the one the proxy answers from now.
    const ProxyHealth* health = proxies_.findHealth(proxy->id);
    if (!health || !health->report || !health->report->country) return std::nullopt;
    return std::pair{SeenThrough{SeenThrough::Kind::proxy, proxy->name}, *health->report->country};
}

std::vector<ServiceExposure> ServiceExposures::exposures() const {
    const auto& services = catalogues_.services();
    const auto& profile = store_.profile();
    std::vector<ServiceExposure> out;
    std::set<std::size_t> listed;
    const auto add = [&](std::size_t index, SeenThrough through, std::string country, std::optional<Uuid> rule) {
        listed.insert(index);
        out.push_back(ServiceExposure{services[index], std::move(through), std::move(country), rule});
    };

    for (const auto& route : profile.routes) {
        const auto index = ServiceCatalog::indexForApp(route.application.name, services);
        if (!index || listed.contains(*index)) continue;
        if (auto exit = exitOf(route.mode, route.proxyID)) add(*index, std::move(exit->first), std::move(exit->second), route.id);
    }
    for (const auto& site : profile.sites) {
        const auto index = ServiceCatalog::indexForHost(site.domain, services);
        if (!index || listed.contains(*index)) continue;
        if (auto exit = exitOf(site.mode, site.proxyID)) {
            add(*index, std::move(exit->first), std::move(exit->second), site.trackedID());
        }
    }
    const auto& seen = trace_.networkSeen();
    const InstalledAppIndex* installed = installed_;
    if (installed && seen.vpn && seen.vpn->country) {
        for (std::size_t index = 0; index < services.size(); ++index) {
            if (listed.contains(index)) continue;
            for (const auto& app : services[index].apps) {
                if (!installed->contains(app)) continue;
                add(index, SeenThrough{SeenThrough::Kind::regular, {}}, *seen.vpn->country, std::nullopt);
                break;
            }
        }
    }
    return out;
}

std::vector<ProtectionItem> ServiceExposures::lines() const {
    std::vector<ProtectionItem> out;
    for (const auto& exposure : exposures()) {
        const auto& service = exposure.service;
        ProtectionItem item;
        if (contains(service.notServed, exposure.country)) {
            item.level = ProtectionItem::Level::bad;
            item.detail = localized("The service is banned in this country: the account can be limited or closed");
        } else if (service.limited && contains(*service.limited, exposure.country)) {
            item.level = ProtectionItem::Level::warning;
            item.detail = localized(
                "The service works here with limits: some products or a local company. Check that this is the country of your account");
        } else {
            continue;
        }
        item.id = "closed|" + service.id;
        const std::string country = countryName(exposure.country);
        switch (exposure.through.kind) {
            case SeenThrough::Kind::proxy:
                item.title = localized("%@ goes through proxy %@ in %@", {service.name, exposure.through.proxyName, country});
                break;
            case SeenThrough::Kind::around:
                item.title = localized("%@ goes around the VPN and sees %@", {service.name, country});
                break;
            case SeenThrough::Kind::regular:
                item.title = localized("%@ goes without a proxy and sees %@", {service.name, country});
                break;
        }
        if (exposure.rule) {
            item.action = ProtectionAction::on(ProtectionAction::Kind::show, *exposure.rule);
            item.actionTitle = localized("Change route");
        }
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace vorlane
