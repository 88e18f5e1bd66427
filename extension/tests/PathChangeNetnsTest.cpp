// The path monitor for real: inside a network namespace the test builds, a link that goes down
// makes the provider check its proxies again two seconds later.
#include <gtest/gtest.h>

#include "extension/tests/ProviderHarness.h"
#include "extension/tests/TestStates.h"
#include "platform/linux/NetlinkPathMonitor.h"
#include "testkit/NetnsHarness.h"

namespace vorlane {
namespace {

using namespace testsupport;
using L = testkit::NetnsLayout;

TEST(PathChangeNetnsTest, ALinkGoingDownIsFollowedUp) {
    if (testkit::NetnsHarness::inside()) GTEST_SKIP() << "the outer half runs outside the namespaces";
    if (const auto reason = testkit::NetnsHarness::unavailableReason()) GTEST_SKIP() << *reason;
    testkit::NetnsHarness namespaces;
    const auto result = namespaces.runInside("PathChangeInsideNamespace.*");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test."), std::string::npos) << result.output;
}

platform::InterfaceType classify(const std::string& name, unsigned short, unsigned) {
    if (name == L::physicalInterface) return platform::InterfaceType::wired;
    if (name == L::vpnInterface) return platform::InterfaceType::tunnel;
    if (name == "lo") return platform::InterfaceType::loopback;
    return platform::InterfaceType::other;
}

TEST(PathChangeInsideNamespace, ALinkGoingDownIsFollowedUp) {
    if (!testkit::NetnsHarness::inside()) GTEST_SKIP() << "runs only inside the namespaces PathChangeNetnsTest builds";
    platform::NetlinkPathMonitor monitor(classify);
    HarnessOptions options;
    options.pathMonitor = &monitor;
    ProviderHarness harness(options);
    EngineState state;
    state.profile.proxies = {proxyAt(1, 1)};
    state.profile.routes = {AppRoute::make(id(2), applicationAt("/usr/bin/curl"), AppMode::proxy, id(1))};
    ASSERT_EQ(harness.start(), std::nullopt);
    ASSERT_EQ(harness.send(EngineRequest(EngineRequest::Command::apply, state)).error, std::nullopt);
    auto checkedAt = [&](Date at) {
        return eventually([&] { return harness.status().proxies.at(0).checkedAt == at; });
    };
    ASSERT_TRUE(checkedAt(kStart));

    // The monitor's first report only sets the path.
    ASSERT_TRUE(harness.queue.runPosted());
    EXPECT_TRUE(harness.queue.delays().empty());

    ASSERT_EQ(testkit::runCommand({"ip", "link", "set", L::vpnInterface, "down"}).exitCode, 0);
    ASSERT_TRUE(eventually([&] {
        harness.queue.runPosted(100ms);
        return !harness.queue.delays().empty();
    }));
    for (const auto delay : harness.queue.delays()) EXPECT_EQ(delay, std::chrono::milliseconds(2000));

    harness.clock.advance(2);
    harness.queue.runDelayed();
    EXPECT_TRUE(checkedAt(kStart + 2));
    monitor.stop();
}

}  // namespace
}  // namespace vorlane
