// The protection checklist and its verdict at the list's largest (200 apps, 5,000 sites), built
// anew as on every publish of the model: what the protection page reads (the verdict, the engine
// and pins lines, the checks) and what the tray reads (its state: every rule's state line and the
// verdict). The profile mixes the modes, the proxy reports a country and a time zone that some
// apps contradict, the trace has seen both roads, and the built-in service catalogue is checked
// against rules and installed apps; the installed apps are asked of an index in memory, as the
// app's index of desktop entries serves them (the folders are never read on a rebuild).
//
// Yardstick, in the same run with the arms alternated: one copy of the routing profile, the
// least work that touches every rule once.
//
// Goal: under 5 ms per rebuild of the checklist and verdict.
// Run: build in Release (scripts/bench.sh builds the benchmarks), then
//   build/bench/bench_protection [rounds] [rebuilds per round]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <QCoreApplication>

#include "app/model/AppModel.h"
#include "app/testing/ModelHarness.h"
#include "bench/LargeProfile.h"
#include "engine/model/ServiceCatalog.h"
#include "testkit/TemporaryFolder.h"

namespace {

using namespace vorlane;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Milliseconds per call of `work`, over `count` calls.
double timed(int count, const std::function<void()>& work) {
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / count;
}

RoutingProfile mixedProfile() {
    RoutingProfile profile = bench::largeProfile();
    for (std::size_t i = 0; i < profile.routes.size(); ++i) {
        auto& route = profile.routes[i];
        if (i % 5 == 1) route.mode = AppMode::bypass, route.proxyID.reset();
        if (i % 7 == 2) route.mode = AppMode::blocked, route.proxyID.reset();
        if (i % 9 == 3) route.mode = AppMode::direct, route.proxyID.reset();
        if (i % 3 == 0) route.timezone = "Asia/Tokyo", route.timezoneFollowsExit = false;
    }
    for (std::size_t i = 0; i < profile.sites.size(); ++i) {
        auto& site = profile.sites[i];
        if (site.groupID) continue;
        if (i % 3 == 1) site.mode = AppMode::direct, site.proxyID.reset();
        if (i % 11 == 2) site.mode = AppMode::bypass, site.proxyID.reset();
    }
    // A few rules of catalogue services: their apps by name, their sites by domain.
    const auto& catalogue = ServiceCatalog::builtIn();
    for (std::size_t i = 0; i < catalogue.size() && i < 10; ++i) {
        if (!catalogue[i].apps.empty()) profile.routes[10 + i].application.name = catalogue[i].apps.front();
        if (!catalogue[i].domains.empty()) profile.sites[20 + i].domain = catalogue[i].domains.front();
    }
    return profile;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    const int perRound = argc > 2 ? std::atoi(argv[2]) : 20;

    testkit::TemporaryFolder folder;
    testing::ModelHarness harness;
    harness.environment.supportFolder = folder.path();
    for (const auto& service : ServiceCatalog::builtIn()) {
        if (service.apps.size() > 1) harness.installed.names.insert(service.apps.back());
    }
    auto model = harness.make();
    model->profile.set(mixedProfile());
    model->services.set(ServiceCatalog::builtIn());
    model->availability.set(EngineAvailability::Kind::running);
    ExitReport report;
    report.ip = "203.0.113.7";
    report.country = "DE";
    report.timezone = "Europe/Berlin";
    EngineStatus status;
    status.proxies = {ProxyHealth(model->profile().proxies.front().id, ProxyCheck::ok, "203.0.113.7", 84, std::nullopt,
                                  model->now(), report)};
    status.bypassAvailable = true;
    model->status.set(status);
    NetworkSeen seen;
    seen.vpn = NetworkSeen::Seen{"198.51.100.44", "NL"};
    seen.around = NetworkSeen::Seen{"203.0.113.90", "FR"};
    seen.checkedAt = model->now();
    model->networkSeen.set(seen);
    QCoreApplication::processEvents();

    const Protection& protection = model->protection();
    std::size_t sink = 0;
    const auto page = [&] {
        const ProtectionVerdict verdict = protection.protectionVerdict();
        sink += protection.engineAndPinItems().size() + protection.protectionChecks().size();
        sink += verdict.isProtected ? 1 : 0;
    };
    const auto tray = [&] { sink += static_cast<std::size_t>(protection.menuBarState()); };
    const auto copy = [&] {
        const RoutingProfile copied = model->profile();
        sink += copied.sites.size();
    };

    std::vector<double> pageTimes, trayTimes, copyTimes;
    page(), tray(), copy();  // warm up
    for (int round = 0; round < rounds; ++round) {
        pageTimes.push_back(timed(perRound, page));
        copyTimes.push_back(timed(perRound, copy));
        trayTimes.push_back(timed(perRound, tray));
    }
    const double yard = median(copyTimes);
    std::printf("checks %zu lines, verdict over %zu apps and %zu sites\n", protection.protectionChecks().size(),
                model->profile().routes.size(), model->profile().sites.size());
    std::printf("profile copy (yardstick)        %8.3f ms\n", yard);
    std::printf("checklist and verdict (page)    %8.3f ms  %6.1f x yardstick  (goal < 5 ms)\n", median(pageTimes),
                median(pageTimes) / yard);
    std::printf("tray state (states and verdict) %8.3f ms  %6.1f x yardstick\n", median(trayTimes),
                median(trayTimes) / yard);
    return sink == 0 ? 1 : 0;
}
