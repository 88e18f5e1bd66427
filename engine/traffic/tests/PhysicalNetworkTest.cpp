#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "engine/traffic/PhysicalNetwork.h"
#include "testkit/AsyncRun.h"
#include "testkit/ManualClock.h"
#include "testkit/StandInNetwork.h"

namespace vorlane {
namespace {

using platform::InterfaceInfo;
using platform::InterfaceType;

using testkit::FixedDNS;
using testkit::ScriptedMonitor;

const char* const kNoInterface = "no Wi\u2011Fi or Ethernet to go around VPN";

class PhysicalNetworkTest : public ::testing::Test {
protected:
    ScriptedMonitor monitor;
    FixedDNS dns;
    testkit::ManualClock clock{Date{500}};
    asio::io_context context;
    std::unique_ptr<PhysicalNetwork> network;

    void make(PhysicalNetwork::Options options = {}) {
        network = std::make_unique<PhysicalNetwork>(monitor, dns, clock, std::move(options));
        network->start();
    }
    std::string readyName() { return testkit::runAsync(context, network->readyInterface()).name; }
    std::string readyError() {
        try {
            readyName();
        } catch (const ProxyError& error) {
            return error.message();
        }
        return "no error";
    }
};

TEST_F(PhysicalNetworkTest, TheFirstPhysicalInterfaceInTheSystemsOrderIsChosen) {
    make();
    struct Case {
        const char* name;
        std::vector<InterfaceInfo> report;
        const char* expected;
    };
    const Case cases[] = {
        {"tunnel then Wi-Fi", {{"wg0", 5, InterfaceType::tunnel}, {"wlan0", 3, InterfaceType::wifi}}, "wlan0"},
        {"Wi-Fi before wired", {{"wlan0", 3, InterfaceType::wifi}, {"eth0", 2, InterfaceType::wired}}, "wlan0"},
        {"wired before Wi-Fi", {{"eth0", 2, InterfaceType::wired}, {"wlan0", 3, InterfaceType::wifi}}, "eth0"},
        {"cellular", {{"lo", 1, InterfaceType::loopback}, {"wwan0", 7, InterfaceType::cellular}}, "wwan0"},
        {"bridge is never physical", {{"br0", 4, InterfaceType::other}, {"eth0", 2, InterfaceType::wired}}, "eth0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        monitor.handler(c.report);
        EXPECT_EQ(readyName(), c.expected);
    }
}

// Waits that would outlast the test's own bound (an hour) show that the answer came from the
// report, not from the end of the wait.
PhysicalNetwork::Options waitingAnHour() {
    PhysicalNetwork::Options options;
    options.firstReportLimit = std::chrono::hours(1);
    return options;
}

TEST_F(PhysicalNetworkTest, OnlyTunnelAndLoopbackFailAtOnce) {
    make(waitingAnHour());
    monitor.handler({{"tun0", 9, InterfaceType::tunnel}, {"lo", 1, InterfaceType::loopback}});
    EXPECT_EQ(readyError(), kNoInterface);
    // An interface that comes back is chosen again.
    monitor.handler({{"eth0", 2, InterfaceType::wired}});
    EXPECT_EQ(readyName(), "eth0");
    monitor.handler({});
    EXPECT_EQ(readyError(), kNoInterface);
}

TEST_F(PhysicalNetworkTest, WithoutAReportTheWaitEndsAtItsLimit) {
    EXPECT_EQ(PhysicalNetwork::Options{}.firstReportLimit, std::chrono::seconds(1));
    PhysicalNetwork::Options options;
    options.firstReportLimit = std::chrono::milliseconds(20);
    make(options);
    EXPECT_EQ(readyError(), kNoInterface);
}

TEST_F(PhysicalNetworkTest, AReportDuringTheWaitIsTaken) {
    make(waitingAnHour());
    asio::steady_timer later(context, std::chrono::milliseconds(120));
    later.async_wait([&](asio::error_code) { monitor.handler({{"wlan0", 3, InterfaceType::wifi}}); });
    EXPECT_EQ(readyName(), "wlan0");
}

// A context destroyed while one of its coroutines waits for the first report takes the
// waiter's timer along; the report that comes later and the network's own end must not touch
// that timer (the address sanitizer reports it as a use after free).
TEST_F(PhysicalNetworkTest, AWaiterWhoseContextIsGoneIsLeftAlone) {
    make(waitingAnHour());
    {
        asio::io_context gone;
        asio::co_spawn(gone, network->readyInterface(), [](std::exception_ptr, InterfaceInfo) {});
        gone.poll();  // runs until the coroutine waits on its timer
    }
    monitor.handler({{"eth0", 2, InterfaceType::wired}});
    EXPECT_EQ(readyName(), "eth0");
    network.reset();
}

TEST_F(PhysicalNetworkTest, AFailedMonitorIsStartedAgainAndItsFreshReportCounts) {
    make();
    monitor.handler({{"eth0", 2, InterfaceType::wired}});
    monitor.failure(std::make_error_code(std::errc::not_enough_memory));
    // Until a caller needs the interface, nothing happens; then the monitor starts again and
    // its report replaces the one from before the failure.
    EXPECT_EQ(monitor.starts, 1);
    monitor.reportOnRestart = std::vector<InterfaceInfo>{{"wlan0", 3, InterfaceType::wifi}};
    EXPECT_EQ(readyName(), "wlan0");
    EXPECT_EQ(monitor.starts, 2);
    EXPECT_EQ(readyName(), "wlan0");
    EXPECT_EQ(monitor.starts, 2);
}

TEST_F(PhysicalNetworkTest, RecentSuccessFollowsTheInjectedClock) {
    make();
    EXPECT_FALSE(network->succeededRecently(10));
    network->markSuccess();
    EXPECT_TRUE(network->succeededRecently(10));
    EXPECT_FALSE(network->succeededRecently(0));
    clock.advance(10);
    EXPECT_FALSE(network->succeededRecently(10));
}

TEST_F(PhysicalNetworkTest, DNSServersAreIPv4AndNeverPlaceholders) {
    PhysicalNetwork::Options options;
    options.fallbackDNS = {"192.0.2.53", "198.51.100.53"};
    make(options);
    const platform::InterfaceInfo eth0{"eth0", 2};
    dns.servers = {"192.168.1.1", "fe80::1%eth0", "198.18.64.1", "2001:db8::53", "10.0.0.2"};
    EXPECT_EQ(network->dnsServers(eth0), (std::vector<std::string>{"192.168.1.1", "10.0.0.2"}));
    dns.servers = {"fe80::1%eth0", "198.18.64.1"};
    EXPECT_EQ(network->dnsServers(eth0), (std::vector<std::string>{"192.0.2.53", "198.51.100.53"}));
    dns.servers = {};
    EXPECT_EQ(network->dnsServers(eth0), network->fallbackDNS());
    EXPECT_EQ((PhysicalNetwork::Options{}.fallbackDNS), (std::vector<std::string>{"1.1.1.1", "8.8.8.8"}));
}

TEST_F(PhysicalNetworkTest, ProbeConnectsOverTheInterface) {
    asio::ip::tcp::acceptor listener(context, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = listener.local_endpoint().port();
    PhysicalNetwork::Options options;
    options.probeHost = "127.0.0.1";
    options.probePort = port;
    make(options);
    monitor.handler({{"lo", 1, InterfaceType::wired}});
    EXPECT_EQ(testkit::runAsync(context, network->probe()), std::nullopt);
    EXPECT_FALSE(network->succeededRecently(100));  // a probe records nothing

    listener.close();
    const auto refused = testkit::runAsync(context, network->probe());
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->message(), "Connection refused");
}

TEST_F(PhysicalNetworkTest, ProbeWithoutInterface) {
    make();
    monitor.handler({{"tun0", 9, InterfaceType::tunnel}});
    const auto result = testkit::runAsync(context, network->probe());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->message(), "no Wi\u2011Fi or Ethernet");
}

}  // namespace
}  // namespace vorlane
