// The around-VPN path end to end, in network namespaces that the test builds (see
// testkit/NetnsHarness.h): the engine code runs inside the engine namespace, whose default
// route belongs to a "VPN" veth, and reaches a server that only the "physical" veth leads to.
#include <gtest/gtest.h>

#include "engine/model/ProxyError.h"
#include "engine/traffic/DirectResolver.h"
#include "engine/traffic/PhysicalNetwork.h"
#include "engine/traffic/ScopedRoute.h"
#include "engine/traffic/UpstreamConnector.h"
#include "platform/linux/NetlinkPathMonitor.h"
#include "platform/linux/PolicyRouting.h"
#include "testkit/AsyncRun.h"
#include "testkit/NetnsHarness.h"

namespace vorlane {
namespace {

using L = testkit::NetnsLayout;

TEST(AroundVPNNetnsTest, ReachesTheLanOnlyAroundTheVPN) {
    if (testkit::NetnsHarness::inside()) GTEST_SKIP() << "the outer half runs outside the namespaces";
    if (const auto reason = testkit::NetnsHarness::unavailableReason()) GTEST_SKIP() << *reason;
    testkit::NetnsHarness harness;
    const auto result = harness.runInside("AroundVPNInsideNamespace.*");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("[  PASSED  ] 2 tests."), std::string::npos) << result.output;
}

// Only the namespace interfaces matter here, and a veth pair is virtual: call the physical one
// wired and the VPN's a tunnel.
platform::InterfaceType classify(const std::string& name, unsigned short, unsigned) {
    if (name == L::physicalInterface) return platform::InterfaceType::wired;
    if (name == L::vpnInterface) return platform::InterfaceType::tunnel;
    if (name == "lo") return platform::InterfaceType::loopback;
    return platform::InterfaceType::other;
}

class LanDNS final : public platform::DNSConfiguration {
    std::vector<std::string> systemServers() const override { return {L::dnsServer}; }
    std::vector<std::string> interfaceServers(const std::string&) const override { return {L::dnsServer}; }
};

std::string shell(const std::string& command) { return testkit::runCommand({"sh", "-c", command}).output; }

TEST(AroundVPNInsideNamespace, BoundConnectionsLeaveOverThePhysicalInterface) {
    if (!testkit::NetnsHarness::inside()) {
        GTEST_SKIP() << "runs only inside the namespace harness, which AroundVPNNetnsTest starts";
    }
    platform::PolicyRouting routing;
    const std::string table = std::to_string(routing.table());

    platform::NetlinkPathMonitor monitor(classify);
    LanDNS dns;
    PhysicalNetwork::Options physicalOptions;
    physicalOptions.fallbackDNS = {"192.0.2.53"};
    physicalOptions.probeHost = L::serverAddress;
    physicalOptions.probePort = L::httpPort;
    PhysicalNetwork physical(monitor, dns, platform::SystemClock::shared(), physicalOptions);
    DirectResolver resolver(physical, dns, platform::SystemClock::shared(), {});
    ScopedRoute route(routing, platform::SystemClock::shared());
    UpstreamConnector connector(resolver, physical, route, {});
    physical.start();
    asio::io_context context;

    auto fetch = [&](UpstreamTarget target) {
        return testkit::runAsync(context, [&]() -> asio::awaitable<std::string> {
            auto stream = co_await connector.connect(target);
            const std::string request = "GET / HTTP/1.0\r\nHost: site\r\n\r\n";
            co_await stream->send(Bytes(request.begin(), request.end()), false);
            std::string answer;
            for (;;) {
                auto chunk = co_await stream->receive(65536);
                answer.append(chunk.data.begin(), chunk.data.end());
                if (chunk.isComplete) break;
            }
            stream->cancel();
            co_return answer;
        }());
    };

    EXPECT_EQ(testkit::runAsync(context, physical.readyInterface()).name, L::physicalInterface);
    // Without the scoped route the physical interface has no way to the server (the kernel
    // tries it on-link, where nobody answers).
    const auto before = testkit::runAsync(context, physical.probe());
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(before->message(), "No route to host");

    // A crash of an earlier run left a route through a router that is gone, with its rule: it must not count
    // as the route being present.
    shell("ip route add default via 192.0.2.77 dev " + std::string(L::physicalInterface) + " table " + table);
    shell("ip rule add oif " + std::string(L::physicalInterface) + " lookup " + table + " priority " +
          std::to_string(routing.priority()));

    // A direct connection follows the VPN's default route.
    EXPECT_NE(fetch(UpstreamTarget::direct(L::serverAddress, L::httpPort)).find(L::vpnPage), std::string::npos);

    // Around the VPN: the name is resolved by the lan's dnsmasq over the physical interface and
    // the connection goes out through the lan's router.
    EXPECT_NE(fetch(UpstreamTarget::bypass(L::siteName, L::httpPort)).find(L::lanPage), std::string::npos);
    EXPECT_TRUE(physical.succeededRecently(30));
    const std::string rules = shell("ip rule");
    EXPECT_NE(rules.find("oif " + std::string(L::physicalInterface) + " lookup " + table), std::string::npos) << rules;
    EXPECT_NE(rules.find("from " + std::string(L::physicalAddress) + " lookup " + table), std::string::npos) << rules;
    const std::string routes = shell("ip route show table " + table);
    EXPECT_NE(routes.find("default via " + std::string(L::router) + " dev " + L::physicalInterface), std::string::npos)
        << routes;
    EXPECT_EQ(routes.find("192.0.2.77"), std::string::npos) << "the stale route survived: " << routes;
    EXPECT_EQ(testkit::runAsync(context, physical.probe()), std::nullopt);

    route.remove();
    EXPECT_EQ(shell("ip route show table " + table), "");
    EXPECT_EQ(shell("ip rule").find("lookup " + table), std::string::npos);

    // Without the physical link there is nothing to go around the VPN with.
    shell("ip link set " + std::string(L::physicalInterface) + " down");
    std::string message;
    for (int attempt = 0; attempt < 100 && message.empty(); ++attempt) {
        try {
            testkit::runAsync(context, physical.readyInterface());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } catch (const ProxyError& error) {
            message = error.message();
        }
    }
    EXPECT_EQ(message, "no Wi\u2011Fi or Ethernet to go around VPN");
    try {
        fetch(UpstreamTarget::bypass(L::siteName, L::httpPort));
        ADD_FAILURE() << "connected without a physical interface";
    } catch (const ProxyError& error) {
        EXPECT_EQ(error.message(), "no Wi\xE2\x80\x91" "Fi or Ethernet to go around VPN");
    }
}

// The classifier of real systems, on the links of the engine namespace (whose /sys this run sees).
TEST(AroundVPNInsideNamespace, VirtualLinksAreNeverPhysical) {
    if (!testkit::NetnsHarness::inside()) {
        GTEST_SKIP() << "runs only inside the namespace harness, which AroundVPNNetnsTest starts";
    }
    ASSERT_EQ(testkit::runCommand({"ip", "tuntap", "add", "vltun9", "mode", "tun"}).exitCode, 0);
    ASSERT_EQ(testkit::runCommand({"ip", "link", "add", "vlbr9", "type", "bridge"}).exitCode, 0);
    struct Case {
        const char* name;
        unsigned short type;
        unsigned flags;
        platform::InterfaceType expected;
    };
    const Case cases[] = {
        {"lo", 772, 0x8, platform::InterfaceType::loopback},
        {"vltun9", 65534, 0, platform::InterfaceType::tunnel},
        {"vlbr9", 1, 0, platform::InterfaceType::other},
        {L::physicalInterface, 1, 0, platform::InterfaceType::other},  // a veth has no device behind it
        {"ppp7", 512, 0, platform::InterfaceType::tunnel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::classifyFromSysfs(c.name, c.type, c.flags), c.expected);
    }
    // With the real classifier nothing here counts as physical.
    for (const auto& info : platform::NetlinkPathMonitor::snapshot(platform::classifyFromSysfs)) {
        EXPECT_NE(info.type, platform::InterfaceType::wired) << info.name;
    }
}

}  // namespace
}  // namespace vorlane
