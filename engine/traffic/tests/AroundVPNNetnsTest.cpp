// The around-VPN path end to end, in network namespaces that the test builds (see
// testkit/NetnsHarness.h): the engine code runs inside the engine namespace, whose default
// route belongs to a "VPN" veth, and reaches a server that only the "physical" veth leads to.
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/model/ProxyError.h"
#include "engine/traffic/DirectResolver.h"
#include "engine/traffic/PhysicalNetwork.h"
#include "engine/traffic/ScopedRoute.h"
#include "engine/traffic/UpstreamConnector.h"
#include "platform/linux/NetlinkPathMonitor.h"
#include "platform/linux/PolicyRouting.h"
#include "platform/linux/SystemDNSConfiguration.h"
#include "platform/linux/UniqueFd.h"
#include "testkit/AsyncRun.h"
#include "testkit/NetnsHarness.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

using L = testkit::NetnsLayout;

TEST(AroundVPNNetnsTest, ReachesTheLanOnlyAroundTheVPN) {
    if (testkit::NetnsHarness::inside()) GTEST_SKIP() << "the outer half runs outside the namespaces";
    if (const auto reason = testkit::NetnsHarness::unavailableReason()) GTEST_SKIP() << *reason;
    testkit::NetnsHarness harness;
    const auto result = harness.runInside("AroundVPNInsideNamespace.*");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("[  PASSED  ] 3 tests."), std::string::npos) << result.output;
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

// A tun device of this test plays the VPN: the default route and resolv.conf are the VPN's, as
// a VPN client leaves them, and nothing runs that knows the LAN's own resolver (no
// systemd-resolved, no NetworkManager, no lease). A name around the VPN is still asked of the
// LAN: of the physical link's router, which runs the LAN's resolver here. Nothing of it reaches
// the VPN's device, which this test reads as the VPN would.
TEST(AroundVPNInsideNamespace, ANameIsAskedOfTheLanWithoutResolved) {
    if (!testkit::NetnsHarness::inside()) {
        GTEST_SKIP() << "runs only inside the namespace harness, which AroundVPNNetnsTest starts";
    }
    const platform::UniqueFd tun(::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(tun.get(), 0) << "no /dev/net/tun";
    ifreq device{};
    device.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(device.ifr_name, "vltun1", IFNAMSIZ - 1);
    ASSERT_EQ(::ioctl(tun.get(), TUNSETIFF, &device), 0);
    // The physical link as the harness made it (a test before may have taken it down), and the
    // VPN's device in place of its default route.
    const std::string physicalUp = std::string("ip link set ") + L::physicalInterface + " up";
    const std::string serverRoute = std::string("ip route replace ") + L::vpnServerAddress + "/32 via " + L::router +
                                    " dev " + L::physicalInterface;
    for (const std::string& step : {physicalUp, serverRoute, std::string("ip addr add 10.66.0.2/24 dev vltun1"),
                                    std::string("ip link set vltun1 up"), std::string("ip route replace default dev vltun1")})
        ASSERT_EQ(testkit::runCommand({"sh", "-c", step}).exitCode, 0) << step;
    // resolv.conf names the VPN's resolver, in the mount namespace that `ip netns exec` made
    // for this run alone.
    testkit::TemporaryFolder folder;
    std::ofstream(folder.file("resolv.conf")) << "nameserver 10.66.0.1\n";
    ASSERT_EQ(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    ASSERT_EQ(::mount(folder.file("resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0);

    platform::NetlinkPathMonitor monitor(classify);
    std::filesystem::create_directories(folder.file("leases"));
    const platform::SystemDNSConfiguration dns({"/etc/resolv.conf", "unix:path=" + folder.file("no-bus"),
                                                {folder.file("leases")}});
    PhysicalNetwork::Options physicalOptions;
    physicalOptions.fallbackDNS = {};
    PhysicalNetwork physical(monitor, dns, platform::SystemClock::shared(), physicalOptions);
    DirectResolver resolver(physical, dns, platform::SystemClock::shared(), {});
    platform::PolicyRouting routing;
    ScopedRoute route(routing, platform::SystemClock::shared());
    UpstreamConnector connector(resolver, physical, route, {});
    physical.start();
    asio::io_context context;

    EXPECT_EQ(dns.systemServers(), std::vector<std::string>{"10.66.0.1"});
    EXPECT_EQ(dns.interfaceServers(L::physicalInterface), std::vector<std::string>{L::router});
    const auto answer = testkit::runAsync(context, [&]() -> asio::awaitable<std::string> {
        auto stream = co_await connector.connect(UpstreamTarget::bypass(L::siteName, L::httpPort));
        const std::string request = "GET / HTTP/1.0\r\nHost: site\r\n\r\n";
        co_await stream->send(Bytes(request.begin(), request.end()), false);
        std::string text;
        for (;;) {
            auto chunk = co_await stream->receive(65536);
            text.append(chunk.data.begin(), chunk.data.end());
            if (chunk.isComplete) break;
        }
        stream->cancel();
        co_return text;
    }());
    EXPECT_NE(answer.find(L::lanPage), std::string::npos) << answer;
    // A name the LAN does not know: the error says which servers were asked, and over what.
    try {
        testkit::runAsync(context, connector.connect(UpstreamTarget::bypass("nowhere.lan.test", L::httpPort)));
        ADD_FAILURE() << "connected to a name nobody knows";
    } catch (const ProxyError& error) {
        EXPECT_NE(error.message().find(std::string("; asked ") + L::router + " over " + L::physicalInterface),
                  std::string::npos)
            << error.message();
    }
    route.remove();

    // What reached the VPN's device: no DNS at all.
    int dnsPackets = 0, packets = 0;
    std::uint8_t packet[65536];
    for (ssize_t size; (size = ::read(tun.get(), packet, sizeof packet)) > 0;) {
        ++packets;
        const bool v4 = (packet[0] >> 4) == 4;
        const std::size_t header = v4 ? static_cast<std::size_t>(packet[0] & 0x0F) * 4 : 40;
        const std::uint8_t protocol = v4 ? packet[9] : packet[6];
        if ((protocol == IPPROTO_UDP || protocol == IPPROTO_TCP) && static_cast<std::size_t>(size) >= header + 4 &&
            (packet[header + 2] << 8 | packet[header + 3]) == 53)
            ++dnsPackets;
    }
    EXPECT_EQ(dnsPackets, 0) << "of " << packets << " packets on the VPN's device";
}

}  // namespace
}  // namespace vorlane
