#include <gtest/gtest.h>

#include "app/services/DemoEngine.h"
#include "app/testing/ManualScheduler.h"
#include "engine/protocol/EngineStatus.h"

namespace vorlane {
namespace {

EngineState stateWith(std::vector<std::string> hosts) {
    EngineState state;
    for (const auto& host : hosts) {
        ProxyProfile proxy;
        proxy.id = Uuid::random();
        proxy.host = host;
        proxy.port = 1080;
        state.profile.proxies.push_back(proxy);
    }
    return state;
}

class DemoEngineTest : public ::testing::Test {
protected:
    EngineStatus applied(EngineState state, bool hosting = false) {
        DemoEngine engine(scheduler, clock, hosting);
        std::optional<EngineStatus> status;
        engine.apply(std::move(state), [&status](Outcome<EngineStatus> outcome) { status = outcome.value(); });
        scheduler.runPending();
        return *status;
    }
    testkit::ManualClock clock{Date{5000}};
    testing::ManualScheduler scheduler{clock};
};

TEST_F(DemoEngineTest, FiveProxiesGetRisingLatenciesAndTheReportsCycle) {
    const auto status = applied(stateWith({"a", "b", "c", "d", "e"}));
    ASSERT_EQ(status.proxies.size(), 5u);
    const std::vector<std::int64_t> latencies{180, 250, 320, 390, 460};
    const std::vector<std::string> countries{"AE", "JP", "RS", "AE", "JP"};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(status.proxies[i].latency, latencies[i]);
        EXPECT_EQ(status.proxies[i].report->country, countries[i]);
        EXPECT_EQ(status.proxies[i].checkedAt, Date{5000});
        EXPECT_EQ(status.proxies[i].state, ProxyCheck::ok);
    }
    EXPECT_EQ(status.version, EngineStatus::kCurrentVersion);
    EXPECT_FALSE(status.stateDigest);
}

TEST_F(DemoEngineTest, AProxyWithoutHostIsUnknownAndStillTakesItsPlace) {
    const auto status = applied(stateWith({"a", "", "c"}));
    EXPECT_EQ(status.proxies[1].state, ProxyCheck::unknown);
    EXPECT_FALSE(status.proxies[1].ip);
    EXPECT_FALSE(status.proxies[1].report);
    EXPECT_EQ(status.proxies[2].latency, 320);
}

TEST_F(DemoEngineTest, HostingMakesTheSecondExitADataCentre) {
    const auto plain = applied(stateWith({"a", "b"}));
    const auto hosting = applied(stateWith({"a", "b"}), true);
    EXPECT_EQ(plain.proxies[1].report->network, ExitReport::Network::residential);
    EXPECT_EQ(hosting.proxies[1].report->network, ExitReport::Network::hosting);
    EXPECT_EQ(hosting.proxies[0].report->network, ExitReport::Network::residential);
}

TEST_F(DemoEngineTest, WhatServicesSeeFollowsTheReport) {
    const auto status = applied(stateWith({"a", "b"}));
    const auto& seen = *status.proxies[1].report->seen;
    ASSERT_FALSE(seen.empty());
    for (const auto& service : seen) EXPECT_EQ(service.country, service.service == "okx" ? "KR" : "JP");
}

TEST_F(DemoEngineTest, AvailabilityMovesBetweenDemoAndPaused) {
    DemoEngine engine(scheduler, clock, false);
    std::vector<EngineAvailability> reported;
    engine.onAvailability = [&reported](EngineAvailability value) { reported.push_back(value); };
    engine.activate();
    engine.setPaused(true, [](std::optional<std::string>) {});
    engine.setPaused(false, [](std::optional<std::string>) {});
    scheduler.runPending();
    using K = EngineAvailability::Kind;
    EXPECT_EQ(reported, (std::vector<EngineAvailability>{K::demo, K::paused, K::demo}));
    std::optional<EngineStatus> empty;
    engine.status([&empty](Outcome<EngineStatus> outcome) { empty = outcome.value(); });
    scheduler.runPending();
    EXPECT_TRUE(empty->routes.empty());
    bool checked = false;
    engine.check(std::nullopt, true, [&checked](Outcome<EngineStatus>) { checked = true; });
    scheduler.advance(0.5);
    EXPECT_FALSE(checked);
    scheduler.advance(0.2);
    EXPECT_TRUE(checked);
}

}  // namespace
}  // namespace vorlane
