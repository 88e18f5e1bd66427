// The one-second timer and the path monitor, on a manual engine queue: what each tick does,
// and the follow-up of a path change.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/traffic/tests/ScriptedProcessTable.h"
#include "extension/tests/FlowTestSupport.h"
#include "extension/tests/ProviderHarness.h"
#include "extension/tests/TestFlows.h"
#include "extension/tests/TestStates.h"
#include "platform/AtomicFile.h"
#include "testkit/ProxyPeers.h"
#include "testkit/Subprocess.h"

namespace vorlane {
namespace {

using namespace testsupport;

// dnsmasq on 127.0.0.1 answering a few names, on a free port.
class LocalNameServer {
public:
    explicit LocalNameServer(const std::vector<std::pair<std::string, std::string>>& records) {
        for (int attempt = 0; attempt < 5 && !process_; ++attempt) {
            const auto port = testkit::unusedPort();
            std::vector<std::string> argv{"dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv",
                                          "--no-hosts", "--bind-interfaces", "--listen-address=127.0.0.1",
                                          "--port=" + std::to_string(port), "--user=root",
                                          "--pid-file=" + folder_.file("dnsmasq.pid")};
            for (const auto& [name, address] : records) argv.push_back("--host-record=" + name + "," + address);
            auto process = std::make_unique<testkit::ChildProcess>(argv, testkit::ChildOptions{folder_.file("log"), false});
            if (testkit::waitUntilListening(*process, port)) {
                port_ = port;
                process_ = std::move(process);
            }
        }
        if (!process_) throw std::runtime_error("dnsmasq did not start");
    }
    std::uint16_t port() const { return port_; }

private:
    testkit::TemporaryFolder folder_;
    std::unique_ptr<testkit::ChildProcess> process_;
    std::uint16_t port_ = 0;
};

Heartbeat::Beat beatOf(ProviderHarness& harness) {
    return json::decodeText<Heartbeat::Beat>(platform::readFile(harness.settings().stateFolder + "/engine-heartbeat.json"));
}

// The stored check time of the first proxy.
std::optional<Date> checkTime(ProviderHarness& harness) {
    const auto proxies = harness.status().proxies;
    return proxies.empty() ? std::nullopt : proxies[0].checkedAt;
}

// Whether a check of the first proxy ends at `at`.
bool checkedAt(ProviderHarness& harness, Date at) {
    return eventually([&] { return checkTime(harness) == at; });
}

TEST(EngineTimerTest, EachTickDoesItsShareOfTheWork) {
    LocalNameServer names({{"pinned.test", "192.0.2.7"}, {"www.pinned.test", "192.0.2.8"},
                           {"direct.test", "192.0.2.9"}, {"nodot", "192.0.2.10"}});
    HarnessOptions options;
    options.dnsPort = names.port();
    ProviderHarness harness(options);
    harness.dns.servers = {"127.0.0.1"};

    EngineState state;
    state.profile.proxies = {proxyAt(1, 1)};  // nothing listens: every check fails at once
    state.profile.routes = {AppRoute::make(id(2), applicationAt("/usr/bin/curl"), AppMode::proxy, id(1))};
    state.profile.sites = {siteRule(3, "pinned.test", AppMode::proxy, id(1)), siteRule(4, "direct.test", AppMode::direct),
                           siteRule(5, "nodot", AppMode::blocked)};
    harness.writeUserFile("engine-state.json", json::encodeText(state));
    harness.root().pinned().record("192.0.2.99", "gone.test", kStart);
    ASSERT_EQ(harness.start(), std::nullopt);
    ASSERT_TRUE(checkedAt(harness, kStart));  // the check at start

    auto dns = std::make_shared<RecordingSession>(true);
    auto relay = std::make_shared<RecordingSession>(false);
    ASSERT_TRUE(harness.root().sessions().add(id(60), dns, std::nullopt, std::nullopt));
    ASSERT_TRUE(harness.root().sessions().add(id(61), relay, std::nullopt, std::nullopt));

    const std::string pinnedFile = harness.userFile("engine-pinned.json");
    auto remembers = [&](const std::string& address) { return harness.root().pinned().domain(address, harness.clock.now()); };
    auto fileHas = [&](const std::string& text) {
        try {
            return platform::readFile(pinnedFile).find(text) != std::string::npos;
        } catch (const std::exception&) {
            return false;
        }
    };

    for (int tick = 1; tick <= 1200; ++tick) {
        harness.clock.advance(1);
        if (tick == 3) harness.root().pinned().record("192.0.2.50", "later.test", harness.clock.now());
        if (tick == 700) harness.root().pinned().record("192.0.2.51", "again.test", harness.clock.now());
        harness.queue.tick();
        const Date now = kStart + tick;
        ASSERT_EQ(beatOf(harness), (Heartbeat::Beat{now, false, "7", std::nullopt})) << tick;

        // The sweep every 5 ticks closes idle sessions only (the test's DNS session does not
        // leave the registry, so it is closed at every sweep).
        EXPECT_EQ(dns->closes().size(), static_cast<std::size_t>(tick / 5)) << tick;
        EXPECT_TRUE(relay->closes().empty()) << tick;
        if (tick == 5) {
            EXPECT_EQ(dns->closes(), std::vector<std::string>{"DNS timed out"});
        }

        // Every 10 ticks the due checks: a failed proxy is due 10 s after its last check.
        if (tick % 10 == 0) {
            EXPECT_TRUE(checkedAt(harness, now)) << tick;
        }
        if (tick % 10 == 5) {
            EXPECT_EQ(checkTime(harness), now - 5) << tick;
        }

        // ... and the save of remembered addresses.
        if (tick == 9) {
            EXPECT_FALSE(fileHas("later.test"));
        }
        if (tick == 10) {
            EXPECT_TRUE(eventually([&] { return fileHas("later.test"); }));
        }

        // Every 600 ticks the upkeep: only the sites' domains stay. No site's name is asked of
        // the machine's resolver (it would show on the local network).
        if (tick == 599) {
            EXPECT_EQ(remembers("192.0.2.99"), "gone.test");
            EXPECT_EQ(remembers("192.0.2.7"), std::nullopt);
        }
        if (tick == 600) {
            EXPECT_EQ(remembers("192.0.2.99"), std::nullopt);
            EXPECT_EQ(remembers("192.0.2.50"), std::nullopt);
        }
        if (tick == 1199) {
            EXPECT_EQ(remembers("192.0.2.51"), "again.test");
        }
        if (tick == 1200) {
            EXPECT_EQ(remembers("192.0.2.51"), std::nullopt);
        }
    }
    // No site was ever resolved, pinned, direct or a zone.
    EXPECT_EQ(remembers("192.0.2.7"), std::nullopt);
    EXPECT_EQ(remembers("192.0.2.8"), std::nullopt);
    EXPECT_EQ(remembers("192.0.2.9"), std::nullopt);
    EXPECT_EQ(remembers("192.0.2.10"), std::nullopt);
}

TEST(EngineTimerTest, AfterTheMachineSleptTheProxiesAreCheckedAgain) {
    ProviderHarness harness;
    EngineState state;
    state.profile.proxies = {proxyAt(1, 1)};
    state.profile.routes = {AppRoute::make(id(2), applicationAt("/usr/bin/curl"), AppMode::proxy, id(1))};
    ASSERT_EQ(harness.start(), std::nullopt);
    ASSERT_EQ(harness.send(EngineRequest(EngineRequest::Command::apply, state)).error, std::nullopt);
    ASSERT_TRUE(checkedAt(harness, kStart));

    auto second = [&](double slept) {
        harness.clock.advance(1 + slept);
        harness.uptime.store(harness.uptime.load() + 1);
        harness.sinceBoot.store(harness.sinceBoot.load() + 1 + slept);
        harness.queue.tick();
    };
    second(0);
    second(0);
    second(4);  // a late tick is no sleep
    EXPECT_EQ(checkTime(harness), kStart);
    second(300);  // slept for five minutes
    EXPECT_TRUE(checkedAt(harness, kStart + 308));
}

// Around the VPN without a physical interface: unavailable, unless a success over it lies less
// than ten minutes back; absent once no rule goes around the VPN.
TEST(EngineTimerTest, AroundVPNAvailability) {
    ProviderHarness harness;
    ASSERT_EQ(harness.start(), std::nullopt);
    EngineState around;
    around.profile.routes = {AppRoute::make(id(2), applicationAt("/usr/bin/curl"), AppMode::bypass)};
    auto bypassAfterChecks = [&](const EngineState& state) {
        const auto before = harness.status();
        EXPECT_EQ(harness.send(EngineRequest(EngineRequest::Command::apply, state)).error, std::nullopt);
        std::pair<std::optional<bool>, std::optional<std::string>> seen;
        // The check waits about a second for an interface report that never comes.
        eventually([&] {
            const auto status = harness.status();
            seen = {status.bypassAvailable, status.bypassError};
            return seen != std::pair(before.bypassAvailable, before.bypassError);
        });
        return seen;
    };
    const std::string noInterface = "no Wi\u2011Fi or Ethernet";
    EXPECT_EQ(bypassAfterChecks(around), std::pair(std::optional(false), std::optional(noInterface)));

    // An around-VPN connection that opens counts at once, before any check.
    harness.physical.markSuccess();
    EXPECT_EQ(harness.status().bypassAvailable, true);
    EXPECT_EQ(harness.status().bypassError, std::nullopt);
    harness.clock.advance(300);
    around.profile.routes[0].language = "de";  // a new state, checked again
    EXPECT_EQ(bypassAfterChecks(around), std::pair(std::optional(true), std::optional<std::string>()));

    harness.clock.advance(301);
    around.profile.routes[0].language = "fr";
    EXPECT_EQ(bypassAfterChecks(around), std::pair(std::optional(false), std::optional(noInterface)));

    EngineState direct = around;
    direct.profile.routes[0].mode = AppMode::direct;
    EXPECT_EQ(bypassAfterChecks(direct), std::pair(std::optional<bool>(), std::optional<std::string>()));
    EXPECT_EQ(harness.routing.installs, 0);
}

// An app whose folder is replaced by a link to a new version after the apply: once a tick's
// look at the path (on the user's worker: a tick never waits for it) has seen the link, its
// processes in the new version are routed by its rule again.
TEST(EngineTimerTest, AnAppFolderReplacedByALinkIsFollowedByTheTicks) {
    namespace fs = std::filesystem;
    testing::ScriptedProcessTable processes;
    HarnessOptions options;
    options.processes = &processes;
    IOThread io;
    ProviderHarness harness(options);
    const std::string bundle = harness.folder.file("apps/Mail"), newVersion = harness.folder.file("apps/Mail-2.0");
    fs::create_directories(bundle);
    fs::create_directories(newVersion);
    std::ofstream(newVersion + "/mail") << "#!/bin/sh\n";
    processes.processes[201] = {1, canonicalPath(newVersion + "/mail")};
    ASSERT_EQ(harness.start(), std::nullopt);
    EngineState state;
    state.profile.proxies = {proxyAt(1, 1)};
    state.profile.routes = {AppRoute::make(id(2), applicationAt(bundle), AppMode::proxy, id(1))};
    ASSERT_EQ(harness.send(EngineRequest(EngineRequest::Command::apply, state)).error, std::nullopt);

    fs::rename(bundle, harness.folder.file("apps/Mail-1.0"));
    fs::create_directory_symlink(newVersion, bundle);
    EXPECT_TRUE(eventually([&] {
        harness.queue.tick();
        const auto rules = harness.provider().routingOf(kRoot).applied().snapshot()->rules;
        return rules->application("mail", canonicalPath(newVersion + "/mail")).decision == ApplicationDecision::proxy;
    }));
    auto flow = std::make_shared<TestTCPFlow>(io.executor(), HostEndpoint{"192.0.2.1", "22"},
                                              FlowMetadata{"mail", platform::ProcessToken::encode({201, 1}), std::nullopt, false});
    EXPECT_TRUE(harness.provider().handleNewFlow(flow));  // the app's: relayed through its proxy
    harness.stopAndRelease(10s);
}

platform::InterfaceInfo wired(const std::string& name) { return {name, 2, platform::InterfaceType::wired}; }

// The scoped route's log lines say what happened: installed at the first check (the daemon's
// start, say), restored at a later one that found it gone.
TEST(EngineTimerTest, TheScopedRouteIsLoggedAsInstalledOrRestored) {
    ProviderHarness harness;
    harness.routing.installResult = 0;
    harness.physical.start();
    harness.physicalMonitor.handler({wired("lo")});
    ASSERT_EQ(harness.start(), std::nullopt);
    EngineState around;
    around.profile.routes = {AppRoute::make(id(2), applicationAt("/usr/bin/curl"), AppMode::bypass)};
    const std::string installed = "installed a default route scoped to lo via 127.0.0.1 for traffic around the VPN";
    const std::string restored = "restored the default route scoped to lo via 127.0.0.1: it had been removed since it "
                                 "was installed (a VPN does that)";
    around.profile.routes[0].language = "de";
    ASSERT_EQ(harness.send(EngineRequest(EngineRequest::Command::apply, around)).error, std::nullopt);
    // The check ends with the probe's failure (nothing listens where it connects).
    EXPECT_TRUE(eventually([&] { return harness.log.count(installed) == 1 && harness.status().bypassError; }));
    EXPECT_EQ(harness.log.count(restored), 0u);

    // The route went missing meanwhile: the next check puts it back and says so.
    around.profile.routes[0].language = "fr";  // a new state, checked again
    ASSERT_EQ(harness.send(EngineRequest(EngineRequest::Command::apply, around)).error, std::nullopt);
    EXPECT_TRUE(eventually([&] { return harness.log.count(restored) == 1; }));
    EXPECT_EQ(harness.log.count(installed), 1u);
}

TEST(EngineTimerTest, APathChangeChecksTheProxiesTwoSecondsLater) {
    ProviderHarness harness;
    EngineState state;
    state.profile.proxies = {proxyAt(1, 1)};
    state.profile.routes = {AppRoute::make(id(2), applicationAt("/usr/bin/curl"), AppMode::proxy, id(1))};
    ASSERT_EQ(harness.start(), std::nullopt);
    ASSERT_EQ(harness.send(EngineRequest(EngineRequest::Command::apply, state)).error, std::nullopt);
    ASSERT_TRUE(checkedAt(harness, kStart));

    auto report = [&](std::vector<platform::InterfaceInfo> available) {
        harness.pathMonitor.handler(available);
        ASSERT_TRUE(harness.queue.runPosted());
    };
    using std::chrono::milliseconds;
    report({wired("eth0")});
    EXPECT_TRUE(harness.queue.delays().empty()) << "the first report only sets the path";
    report({wired("eth0")});
    EXPECT_TRUE(harness.queue.delays().empty());
    report({wired("eth1")});  // the same status, another interface
    EXPECT_EQ(harness.queue.delays(), std::vector<milliseconds>{milliseconds(2000)});
    report({});  // no interface at all: another status
    EXPECT_EQ(harness.queue.delays(), (std::vector<milliseconds>{milliseconds(2000), milliseconds(2000)}));

    harness.clock.advance(2);
    harness.queue.runDelayed();
    EXPECT_TRUE(checkedAt(harness, kStart + 2));
}

}  // namespace
}  // namespace vorlane
