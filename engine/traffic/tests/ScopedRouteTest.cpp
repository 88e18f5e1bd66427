#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "engine/traffic/ScopedRoute.h"
#include "testkit/ManualClock.h"

namespace vorlane {
namespace {

// Records every change it is asked for; routers and results are scripted per test.
class FakeRouting final : public platform::ScopedRouting {
public:
    std::map<std::string, std::string> routers;
    std::vector<int> installResults;  // consumed in order; 0 once empty
    std::vector<std::string> calls;

    std::optional<std::string> router(const std::string& name) override {
        const auto found = routers.find(name);
        return found == routers.end() ? std::nullopt : std::optional(found->second);
    }
    int install(const std::string& name, const std::string& router) override {
        calls.push_back("add " + name + " " + router);
        if (installResults.empty()) return 0;
        const int result = installResults.front();
        installResults.erase(installResults.begin());
        return result;
    }
    int uninstall(const std::string& name, const std::string& router) override {
        calls.push_back("delete " + name + " " + router);
        return 0;
    }
};

using Outcome = ScopedRoute::Outcome;

class ScopedRouteTest : public ::testing::Test {
protected:
    FakeRouting routing;
    testkit::ManualClock clock{Date{1000}};
    ScopedRoute route{routing, clock};
    void SetUp() override { routing.routers = {{"eth0", "192.0.2.1"}, {"wlan0", "198.51.100.1"}}; }
};

TEST_F(ScopedRouteTest, EnsureIsQuietForFiveSecondsAfterASuccess) {
    route.ensure("eth0");
    clock.advance(4.9);
    route.ensure("eth0");
    EXPECT_EQ(routing.calls, (std::vector<std::string>{"add eth0 192.0.2.1"}));
    clock.advance(0.1);
    routing.installResults = {EEXIST};
    route.ensure("eth0");  // present counts as success: quiet again
    clock.advance(1);
    route.ensure("eth0");
    EXPECT_EQ(routing.calls, (std::vector<std::string>{"add eth0 192.0.2.1", "add eth0 192.0.2.1"}));
}

TEST_F(ScopedRouteTest, FailuresAreRetriedAtOnce) {
    EXPECT_EQ(route.add("eth9"), Outcome::failed("no router on eth9"));
    route.ensure("eth9");
    route.ensure("eth9");
    EXPECT_TRUE(routing.calls.empty());
    routing.installResults = {EPERM, 0};
    EXPECT_EQ(route.add("eth0"), Outcome::failed("Operation not permitted"));
    route.ensure("eth0");
    EXPECT_EQ(routing.calls, (std::vector<std::string>{"add eth0 192.0.2.1", "add eth0 192.0.2.1"}));
}

TEST_F(ScopedRouteTest, AnotherInterfaceReplacesTheInstalledRoute) {
    EXPECT_EQ(route.add("eth0"), Outcome::added("192.0.2.1"));
    route.ensure("wlan0");
    EXPECT_EQ(routing.calls, (std::vector<std::string>{"add eth0 192.0.2.1", "delete eth0 192.0.2.1",
                                                       "add wlan0 198.51.100.1"}));
}

TEST_F(ScopedRouteTest, ANewRouterReplacesTheInstalledRoute) {
    route.add("eth0");
    routing.routers["eth0"] = "192.0.2.254";
    EXPECT_EQ(route.add("eth0"), Outcome::added("192.0.2.254"));
    EXPECT_EQ(routing.calls, (std::vector<std::string>{"add eth0 192.0.2.1", "delete eth0 192.0.2.1",
                                                       "add eth0 192.0.2.254"}));
}

TEST_F(ScopedRouteTest, SameRouteTwiceIsPresentAndStillRemoved) {
    EXPECT_EQ(route.add("eth0"), Outcome::added("192.0.2.1"));
    routing.installResults = {EEXIST};
    EXPECT_EQ(route.add("eth0"), Outcome::present());
    route.remove();
    EXPECT_EQ(routing.calls, (std::vector<std::string>{"add eth0 192.0.2.1", "add eth0 192.0.2.1",
                                                       "delete eth0 192.0.2.1"}));
}

// An install says whether it put back a route this object had installed and found gone (a VPN
// removes it), or installed one for the first time (at start, or for a new interface or router).
TEST_F(ScopedRouteTest, AnInstallSaysWhetherItRestoredARouteThatWentMissing) {
    EXPECT_EQ(route.add("eth0"), Outcome::added("192.0.2.1", false));
    routing.installResults = {EEXIST};
    EXPECT_EQ(route.add("eth0"), Outcome::present());
    EXPECT_EQ(route.add("eth0"), Outcome::added("192.0.2.1", true));  // gone meanwhile
    routing.routers["eth0"] = "192.0.2.254";
    EXPECT_EQ(route.add("eth0"), Outcome::added("192.0.2.254", false));
    route.remove();
    EXPECT_EQ(route.add("eth0"), Outcome::added("192.0.2.254", false));
}

TEST_F(ScopedRouteTest, RemoveWithNothingAddedClearsTheLastCheck) {
    routing.installResults = {EEXIST};
    route.ensure("eth0");  // present: not ours, so never deleted
    route.remove();
    route.ensure("eth0");  // the check was cleared: adds at once
    EXPECT_EQ(routing.calls, (std::vector<std::string>{"add eth0 192.0.2.1", "add eth0 192.0.2.1"}));
}

}  // namespace
}  // namespace vorlane
