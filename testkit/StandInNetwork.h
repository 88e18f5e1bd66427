#pragma once
// Stand-ins for the machine's network facilities (path reports, DNS servers, scoped routes), so
// that tests build the engine's network objects without touching the machine's own setup.
#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "engine/traffic/DirectResolver.h"
#include "engine/traffic/PhysicalNetwork.h"
#include "engine/traffic/ScopedRoute.h"
#include "engine/traffic/UpstreamConnector.h"
#include "platform/Clock.h"
#include "platform/DNSConfiguration.h"
#include "platform/PathMonitor.h"
#include "platform/ScopedRouting.h"
#include "testkit/ManualClock.h"

namespace vorlane::testkit {

// A path monitor whose reports and failures the test sends by hand.
class ScriptedMonitor final : public platform::PathMonitor {
public:
    Handler handler;
    FailureHandler failure;
    int starts = 0;
    // Reported at once by every start after the first, when set.
    std::optional<std::vector<platform::InterfaceInfo>> reportOnRestart;
    void start(Handler h, FailureHandler f) override {
        handler = std::move(h);
        failure = std::move(f);
        if (++starts > 1 && reportOnRestart) handler(*reportOnRestart);
    }
    void stop() override {}
};

// The same DNS servers for the system and for every interface.
class FixedDNS final : public platform::DNSConfiguration {
public:
    std::vector<std::string> servers;
    std::vector<std::string> systemServers() const override { return servers; }
    std::vector<std::string> interfaceServers(const std::string&) const override { return servers; }
};

// Counts route installs and refuses them (the attempts must run anyway), unless a test sets
// what installing gives.
class CountingRouting final : public platform::ScopedRouting {
public:
    std::atomic<int> installs{0};
    std::atomic<int> installResult{EPERM};
    std::optional<std::string> router(const std::string&) override { return "127.0.0.1"; }
    int install(const std::string&, const std::string&) override {
        ++installs;
        return installResult;
    }
    int uninstall(const std::string&, const std::string&) override { return 0; }
};

// Tests never ask public servers: the DNS fallbacks and the probe's address are a loopback
// address where nothing listens.
inline PhysicalNetwork::Options loopbackFallbacks() {
    PhysicalNetwork::Options options;
    options.fallbackDNS = {"127.0.0.9"};
    options.probeHost = "127.0.0.9";
    options.probePort = 9;
    return options;
}

// An upstream connector over the stand-ins: proxies and direct connections work as usual, the
// around-VPN path waits for interfaces that the test reports through `monitor`.
struct StandInUpstream {
    ScriptedMonitor monitor;
    FixedDNS dns;
    testkit::ManualClock clock{Date{10}};
    CountingRouting routing;
    PhysicalNetwork physical{monitor, dns, clock, loopbackFallbacks()};
    DirectResolver resolver{physical, dns, clock, {}};
    ScopedRoute route{routing, clock};
    UpstreamConnector connector{resolver, physical, route, {}};
};

}  // namespace vorlane::testkit
