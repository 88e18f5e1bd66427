#include "app/services/DemoEngine.h"

#include "engine/model/ServiceCatalog.h"

namespace vorlane {
namespace {

const std::vector<ExitReport>& baseReports() {
    static const std::vector<ExitReport> reports = [] {
        ExitReport dubai;
        dubai.ip = "203.0.113.24";
        dubai.network = ExitReport::Network::residential;
        dubai.country = "AE";
        dubai.city = "Dubai";
        dubai.timezone = "Asia/Dubai";
        dubai.asn = "AS5384";
        dubai.org = "Emirates Telecommunications";
        dubai.sources = {{"ipinfo", "AE", {}}, {"maxmind", "AE", {}}, {"ip2location", "AE", {}}};

        ExitReport tokyo;
        tokyo.ip = "198.51.100.11";
        tokyo.network = ExitReport::Network::residential;
        tokyo.country = "JP";
        tokyo.city = "Tokyo";
        tokyo.timezone = "Asia/Tokyo";
        tokyo.asn = "AS2516";
        tokyo.org = "KDDI Corporation";
        tokyo.sources = {{"ipinfo", "JP", {}}, {"maxmind", "JP", {}}};

        ExitReport belgrade;
        belgrade.ip = "192.0.2.182";
        belgrade.network = ExitReport::Network::business;
        belgrade.listed = {"proxy"};
        belgrade.country = "RS";
        belgrade.city = "Belgrade";
        belgrade.timezone = "Europe/Belgrade";
        belgrade.asn = "AS8400";
        belgrade.org = "Telekom Srbija";
        belgrade.fraudScore = 40;
        belgrade.sources = {{"ipinfo", "RS", "Belgrade"}, {"maxmind", "RS", "Belgrade"}, {"ip2location", "HR", "Zagreb"}};
        return std::vector<ExitReport>{dubai, tokyo, belgrade};
    }();
    return reports;
}

}  // namespace

DemoEngine::DemoEngine(Scheduler& scheduler, const platform::Clock& clock, bool hosting)
    : scheduler_(scheduler), clock_(clock), hosting_(hosting) {}

void DemoEngine::activate() { report(EngineAvailability::Kind::demo); }

void DemoEngine::reactivate() { report(EngineAvailability::Kind::demo); }

void DemoEngine::apply(EngineState state, StatusCompletion done) {
    state_ = std::move(state);
    scheduler_.post([this, done = std::move(done)] { done(Outcome<EngineStatus>::success(sampleStatus())); });
}

void DemoEngine::status(StatusCompletion done) {
    scheduler_.post([this, done = std::move(done)] { done(Outcome<EngineStatus>::success(sampleStatus())); });
}

void DemoEngine::check(std::optional<Uuid>, bool, StatusCompletion done) {
    scheduler_.after(kCheckSeconds, [this, done = std::move(done)] { done(Outcome<EngineStatus>::success(sampleStatus())); });
}

void DemoEngine::setPaused(bool paused, Completion done) {
    scheduler_.post([this, paused, done = std::move(done)] {
        report(paused ? EngineAvailability::Kind::paused : EngineAvailability::Kind::demo);
        done(std::nullopt);
    });
}

void DemoEngine::uninstall(Completion done) {
    scheduler_.post([done = std::move(done)] { done(std::nullopt); });
}

std::vector<ExitReport> DemoEngine::sampleReports() const {
    std::vector<ExitReport> reports = baseReports();
    if (hosting_) reports[1].network = ExitReport::Network::hosting;
    const auto traced = ServiceCatalog::traced();
    for (std::size_t r = 0; r < reports.size(); ++r) {
        std::vector<ServiceSeen> seen;
        for (const auto& service : traced) {
            std::string country = r == 0 ? "AE" : r == 2 ? "RS" : service.id == "okx" ? "KR" : "JP";
            seen.push_back(ServiceSeen{service.id, reports[r].ip, country, std::nullopt});
        }
        reports[r].seen = std::move(seen);
    }
    return reports;
}

ProxyHealth DemoEngine::sampleHealth(const ProxyProfile& proxy, std::size_t position) const {
    if (proxy.host.empty()) return ProxyHealth(proxy.id, ProxyCheck::unknown);
    const ExitReport report = sampleReports()[position % 3];
    return ProxyHealth(proxy.id, ProxyCheck::ok, report.ip, 180 + 70 * static_cast<std::int64_t>(position),
                       std::nullopt, clock_.now(), report);
}

EngineStatus DemoEngine::sampleStatus() const {
    EngineStatus status;
    status.version = EngineStatus::kCurrentVersion;
    for (const auto& route : state_.profile.routes) {
        status.routes.emplace_back(route.id, std::nullopt, std::nullopt,
                                   route.browser ? std::optional<bool>(true) : std::nullopt);
    }
    for (std::size_t i = 0; i < state_.profile.proxies.size(); ++i) {
        status.proxies.push_back(sampleHealth(state_.profile.proxies[i], i));
    }
    status.activeConnections = 0;
    return status;
}

}  // namespace vorlane
