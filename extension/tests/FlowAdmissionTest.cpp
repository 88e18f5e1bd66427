// Flow admission on the test flow source: the whole decision table (handed back, refused,
// relayed, sniffed, answered) with real rules, a scripted process table and a recording
// upstream, and what each case books.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "engine/traffic/tests/ScriptedProcessTable.h"
#include "extension/tests/FlowTestSupport.h"
#include "extension/tests/ProviderHarness.h"
#include "extension/tests/TestFlows.h"
#include "extension/tests/TestStates.h"
#include "testkit/ClientHelloBuilder.h"
#include "platform/ProcessTable.h"

namespace vorlane {
namespace {

using namespace testsupport;

enum App { proxied = 101, blocked = 102, direct = 103, around = 104, unknown = 199, nobody = 0 };

std::string describe(const UpstreamTarget& target) {
    return std::visit(
        [](const auto& value) {
            using Case = std::decay_t<decltype(value)>;
            const char* kind = std::is_same_v<Case, UpstreamTarget::Proxy>    ? "proxy "
                               : std::is_same_v<Case, UpstreamTarget::Direct> ? "direct "
                                                                               : "bypass ";
            return kind + value.host + ":" + std::to_string(value.port);
        },
        target.value);
}

class FlowAdmissionTest : public ::testing::Test {
protected:
    FlowAdmissionTest() : harness(optionsFor(processes)) {
        for (const auto& [pid, name] : std::vector<std::pair<int, std::string>>{
                 {proxied, "proxied"}, {blocked, "blocked"}, {direct, "direct"}, {around, "around"}, {unknown, "other"}}) {
            const std::string path = harness.folder.file("apps/" + name + "/" + name);
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            std::ofstream(path) << "#!/bin/sh\n";
            processes.processes[pid] = {1, path};
            paths[pid] = path;
        }
        // Sessions record where they would connect and then wait for good.
        harness.sessionUpstream = [this](UpstreamTarget target) -> asio::awaitable<std::shared_ptr<StreamConnection>> {
            {
                const std::lock_guard guard(lock);
                targets.push_back(describe(target));
            }
            auto body = [this](FlowCall::Completion done) {
                const std::lock_guard guard(lock);
                if (!released) held.push_back(std::move(done));
            };
            co_await FlowCall::run(body);
            throw ProxyError("released");
        };
    }
    // The provider stops and lets go while the flows' I/O thread still runs, so its sessions
    // finish their calls on those flows instead of being dropped with the thread. Sessions
    // waiting upstream resume with their completion dropped, and so does any that gets there
    // later: none is kept past the harness.
    ~FlowAdmissionTest() override {
        harness.provider().stop();
        std::vector<FlowCall::Completion> dropped;
        const std::lock_guard guard(lock);
        released = true;
        dropped.swap(held);
    }

    static HarnessOptions optionsFor(testing::ScriptedProcessTable& table) {
        HarnessOptions options;
        options.processes = &table;
        return options;
    }

    EngineState rules() {
        EngineState state;
        state.profile.proxies = {proxyAt(1, 1080)};
        state.profile.routes = {AppRoute::make(id(11), applicationAt(paths[proxied]), AppMode::proxy, id(1)),
                                AppRoute::make(id(12), applicationAt(paths[blocked]), AppMode::blocked),
                                AppRoute::make(id(13), applicationAt(paths[direct]), AppMode::direct),
                                AppRoute::make(id(14), applicationAt(paths[around]), AppMode::bypass)};
        state.profile.sites = {siteRule(21, "proxied.test", AppMode::proxy, id(1)),
                               siteRule(22, "blocked.test", AppMode::blocked)};
        return state;
    }
    void apply(const EngineState& state, uid_t user = kRoot) {
        harness.flows.mode = ScriptedFlowSource::Start::hold;  // no checks
        ASSERT_EQ(harness.send(EngineRequest(EngineRequest::Command::apply, state), user).error, std::nullopt);
    }

    FlowMetadata metadataOf(int app) {
        if (app == nobody) return {};
        return {std::filesystem::path(paths[app]).filename(),
                platform::ProcessToken::encode({static_cast<std::int32_t>(app), 1}), std::nullopt, false};
    }
    std::shared_ptr<TestTCPFlow> tcp(int app, std::string host, std::string port,
                                     std::optional<std::string> hostname = std::nullopt) {
        return std::make_shared<TestTCPFlow>(io.executor(), HostEndpoint{std::move(host), std::move(port)},
                                             metadataOf(app), std::move(hostname));
    }
    std::shared_ptr<TestUDPFlow> udp(int app) { return std::make_shared<TestUDPFlow>(io.executor(), metadataOf(app)); }

    std::vector<std::string> takeTargets() {
        const std::lock_guard guard(lock);
        return std::exchange(targets, {});
    }
    std::optional<std::string> routeError(const Uuid& route) {
        for (const auto& status : harness.status().routes)
            if (status.id == route) return status.lastError;
        return std::nullopt;
    }
    // The route's counters of this minute.
    ActivityMinute counters(const Uuid& route) {
        const auto activity = harness.status().activity;
        if (activity)
            for (const auto& entry : *activity)
                if (entry.id == route && !entry.minutes.empty()) return entry.minutes.back();
        return {};
    }

    // Declared before the harness: the provider's sessions use the flows' I/O thread and the
    // recording below until the harness has stopped and released it.
    testing::ScriptedProcessTable processes;
    std::map<int, std::string> paths;
    std::mutex lock;
    std::vector<std::string> targets;
    std::vector<FlowCall::Completion> held;
    bool released = false;  // the test ended: completions are dropped, not held
    IOThread io;
    ProviderHarness harness;
};

TEST_F(FlowAdmissionTest, EachPlanIsActedOnAsTheTableSays) {
    apply(rules());
    Provider& provider = harness.provider();
    const std::string named = provider.dns().address("named.test");
    const std::string stale = "198.18.100.1";  // never handed out
    const std::string unknownType = "unknown connection type";

    struct Row {
        const char* what;
        std::shared_ptr<AppProxyFlow> flow;
        bool taken;
        std::optional<std::string> closedWith;  // none: not closed at admission
        std::optional<std::string> target;      // where its relay connects
        bool opened = false;                    // a DNS or sniffing session opened the flow
    };
    const std::vector<Row> rows = {
        {"loopback IPv4", tcp(proxied, "127.0.0.1", "80"), false, {}, {}},
        {"loopback IPv6", tcp(proxied, "::1", "80"), false, {}, {}},
        {"loopback mapped, bracketed", tcp(proxied, "[::ffff:127.0.0.1]", "80"), false, {}, {}},
        {"an app no rule names", tcp(unknown, "192.0.2.1", "22"), false, {}, {}},
        {"no metadata at all", tcp(nobody, "192.0.2.1", "22"), false, {}, {}},
        {"an app pinned to the proxy", tcp(proxied, "192.0.2.1", "22"), true, {}, "proxy 192.0.2.1:22"},
        {"its flow to a placeholder", tcp(proxied, named, "22"), true, {}, "proxy named.test:22"},
        {"its flow to a stale placeholder", tcp(proxied, stale, "22"), true, "stale DNS address; the app will retry", {}},
        {"a direct app", tcp(direct, "192.0.2.1", "22"), true, {}, "direct 192.0.2.1:22"},
        {"an app around the VPN", tcp(around, "192.0.2.1", "22"), true, {}, "bypass 192.0.2.1:22"},
        {"a blocked app", tcp(blocked, "192.0.2.1", "22"), true, "the app's network is off in Vorlane", {}},
        {"port \"http\" of a pinned app", tcp(proxied, "192.0.2.1", "http"), true, unknownType, {}},
        {"port \"70000\" of a pinned app", tcp(proxied, "192.0.2.1", "70000"), true, unknownType, {}},
        {"port \"http\" of an unknown app", tcp(unknown, "192.0.2.1", "http"), false, {}, {}},
        {"TCP DNS of a pinned app", tcp(proxied, "192.0.2.53", "53"), true, {}, {}, true},
        {"UDP of a pinned app", udp(proxied), true, {}, {}, true},
        {"UDP of a direct app", udp(direct), false, {}, {}},
        {"UDP of a blocked app", udp(blocked), true, "the app's network is off in Vorlane", {}},
        {"HTTPS to an address", tcp(unknown, "192.0.2.1", "443"), true, {}, {}, true},
        {"HTTPS to an address, port \"https\"", tcp(unknown, "192.0.2.1", "https"), false, {}, {}},
        {"a pinned site by name", tcp(unknown, "www.proxied.test", "443"), true, {}, "proxy www.proxied.test:443"},
        {"a pinned site named by the system", tcp(direct, "192.0.2.7", "443", "proxied.test"), true, {},
         "proxy proxied.test:443"},
        {"a blocked site", tcp(direct, "blocked.test", "443"), true, "blocked.test is set to No network", {}},
        {"a pinned app whose process cannot be found",
         std::make_shared<TestTCPFlow>(io.executor(), HostEndpoint{"192.0.2.1", "22"}, FlowMetadata{"proxied", {}, {}, false}), true,
         "could not identify the process of the chosen app", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_TRUE(takeTargets().empty()) << "a connection of the row before";
        const bool taken = provider.handleNewFlow(row.flow);
        EXPECT_EQ(taken, row.taken);
        auto* record = dynamic_cast<FlowRecord*>(row.flow.get());
        if (row.closedWith) {
            EXPECT_EQ(record->readClose(), *row.closedWith);
            EXPECT_EQ(record->writeClose(), *row.closedWith);
        } else {
            EXPECT_FALSE(record->readClose());
        }
        if (row.target) {
            std::vector<std::string> seen;
            EXPECT_TRUE(eventually([&] {
                auto more = takeTargets();
                seen.insert(seen.end(), more.begin(), more.end());
                return !seen.empty();
            }));
            EXPECT_EQ(seen, std::vector<std::string>{*row.target});
        }
        if (row.opened) {
            EXPECT_TRUE(record->waitUntil([&] { return record->opened(); }));
        } else {
            EXPECT_FALSE(record->opened());
        }
    }
}

TEST_F(FlowAdmissionTest, RefusalsAreBookedAsBlocksOrAsRefusedConnectionsWithRouteErrors) {
    apply(rules());
    Provider& provider = harness.provider();
    provider.handleNewFlow(tcp(blocked, "192.0.2.1", "22"));      // blocked app: a block
    provider.handleNewFlow(udp(blocked));                         // and again over UDP
    provider.handleNewFlow(tcp(direct, "blocked.test", "443"));   // blocked site: a block
    provider.handleNewFlow(tcp(proxied, "192.0.2.1", "http"));    // unknown type: an error only
    EXPECT_EQ(counters(id(12)).blocked, 2);
    EXPECT_EQ(counters(id(12)).refused, 0);
    EXPECT_EQ(counters(id(22)).blocked, 1);
    EXPECT_EQ(counters(id(11)).refused, 0);
    EXPECT_EQ(routeError(id(11)), "unknown connection type");
    EXPECT_EQ(routeError(id(12)), "the app's network is off in Vorlane");

    // A pinned app whose proxy cannot be used: a refused connection with an incident.
    EngineState broken = rules();
    broken.profile.proxies[0].host.clear();  // a proxy without its address
    apply(broken);
    const bool taken = provider.handleNewFlow(tcp(proxied, "192.0.2.1", "22"));
    EXPECT_TRUE(taken);
    EXPECT_EQ(counters(id(11)).refused, 1);
    EXPECT_TRUE(routeError(id(11)).has_value());
    bool incident = false;
    for (const auto& entry : harness.status().incidents.value_or(std::vector<Incident>{}))
        incident = incident || entry.route == id(11);
    EXPECT_TRUE(incident);
}

TEST_F(FlowAdmissionTest, QUICToAPinnedSiteIsRefusedAndCountedForTheSiteOnly) {
    apply(rules());
    Provider& provider = harness.provider();
    harness.root().pinned().record("192.0.2.80", "proxied.test", harness.clock.now());
    auto quic = udp(direct);
    EXPECT_TRUE(provider.handleNewUDPFlow(quic, HostEndpoint{"192.0.2.80", "443"}));
    EXPECT_EQ(quic->readClose(), "QUIC to a pinned site; the app retries over TCP");
    EXPECT_EQ(counters(id(21)).blocked, 1);
    EXPECT_EQ(routeError(id(13)), std::nullopt);

    // Any other UDP plan starts over without a destination: here the direct app's DNS goes back.
    auto other = udp(direct);
    EXPECT_FALSE(provider.handleNewUDPFlow(other, HostEndpoint{"192.0.2.81", "443"}));
    auto dns = udp(proxied);
    EXPECT_TRUE(provider.handleNewUDPFlow(dns, HostEndpoint{"192.0.2.53", "53"}));
    EXPECT_TRUE(dns->waitUntil([&] { return dns->opened(); }));
}

// A rule for an address holds on 443 and 80 too, where the flow is sniffed: whatever name the
// ClientHello or the Host line carries, when no rule governs that name.
TEST_F(FlowAdmissionTest, AnAddressRuleHoldsWhenTheSniffedNameHasNoRule) {
    EngineState state = rules();
    state.profile.sites.push_back(siteRule(23, "192.0.2.50", AppMode::blocked));
    state.profile.sites.push_back(siteRule(24, "192.0.2.51", AppMode::proxy, id(1)));
    apply(state);
    // GCC 12 at -O3 takes the builder's byte appends, inlined here, for writes into a region of
    // size 0 (-Wstringop-overflow); each one grows its vector first.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
    const Bytes helloBytes = testing::clientHello({{0, testing::serverNameData("cdn.other.example")}});
#pragma GCC diagnostic pop
    const std::string hello(helloBytes.begin(), helloBytes.end());
    const std::string head = "GET / HTTP/1.1\r\nHost: cdn.other.example\r\n\r\n";
    const struct {
        const char* what;
        std::string address;
        std::string port;
        std::string firstBytes;
        std::optional<std::string> closedWith;
        std::optional<std::string> target;
    } rows[] = {
        {"a blocked address, TLS", "192.0.2.50", "443", hello, "192.0.2.50 is set to No network", {}},
        {"a blocked address, HTTP", "192.0.2.50", "80", head, "192.0.2.50 is set to No network", {}},
        {"a proxied address, TLS", "192.0.2.51", "443", hello, {}, "proxy 192.0.2.51:443"},
        {"a proxied address, HTTP", "192.0.2.51", "80", head, {}, "proxy 192.0.2.51:80"},
        {"an address without a rule", "192.0.2.52", "443", hello, {}, "direct 192.0.2.52:443"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto flow = tcp(unknown, row.address, row.port);
        ASSERT_TRUE(harness.provider().handleNewFlow(flow));
        flow->appSends(row.firstBytes);
        if (row.closedWith) {
            ASSERT_TRUE(flow->waitClosed());
            EXPECT_EQ(flow->readClose(), *row.closedWith);
            EXPECT_TRUE(takeTargets().empty());
        } else {
            std::vector<std::string> seen;
            EXPECT_TRUE(eventually([&] {
                auto more = takeTargets();
                seen.insert(seen.end(), more.begin(), more.end());
                return !seen.empty();
            }));
            EXPECT_EQ(seen, std::vector<std::string>{*row.target});
        }
    }
    EXPECT_EQ(counters(id(23)).blocked, 2);
}

// An address is remembered for the user whose flow went a site's way there and named it (by its
// Host line, say): it pins that user's flows alone, and is claimed for that user's sockets alone,
// even where another user has a rule for the same site.
TEST_F(FlowAdmissionTest, AnAddressIsRememberedForTheUserWhoseFlowNamedIt) {
    constexpr uid_t kAlice = 1001, kBob = 1002;
    apply(rules(), kBob);
    apply(rules(), kAlice);
    Provider& provider = harness.provider();
    FlowMetadata bobs = metadataOf(unknown);
    bobs.sourceAppUser = kBob;
    auto named = std::make_shared<TestTCPFlow>(io.executor(), HostEndpoint{"192.0.2.60", "80"}, bobs);
    ASSERT_TRUE(provider.handleNewFlow(named));
    named->appSends("GET / HTTP/1.1\r\nHost: www.proxied.test\r\n\r\n");
    ASSERT_TRUE(eventually([&] { return takeTargets() == std::vector<std::string>{"proxy www.proxied.test:80"}; }));
    const Date now = harness.clock.now();
    EXPECT_EQ(provider.routingOf(kBob).pinned().domain("192.0.2.60", now), "proxied.test");
    EXPECT_EQ(provider.routingOf(kAlice).pinned().domain("192.0.2.60", now), std::nullopt);
    EXPECT_EQ(harness.root().pinned().domain("192.0.2.60", now), std::nullopt);
    ASSERT_TRUE(eventually([&] {
        const auto claims = harness.flows.claims();
        return claims && !claims->addresses.empty();
    }));
    const auto claims = harness.flows.claims();
    ASSERT_EQ(claims->addresses.size(), 1u);
    EXPECT_EQ(claims->addresses[0].address, "192.0.2.60");
    EXPECT_EQ(claims->addresses[0].user, kBob);
    // Each user's site names are claimed for that user's questions.
    EXPECT_EQ(claims->names, (std::vector<ClaimedName>{{"blocked.test", kAlice},
                                                       {"blocked.test", kBob},
                                                       {"proxied.test", kAlice},
                                                       {"proxied.test", kBob}}));

    // Alice's app, to the same address with no name, goes its own way (here sniffed and direct).
    FlowMetadata alices = metadataOf(unknown);
    alices.sourceAppUser = kAlice;
    auto bare = std::make_shared<TestTCPFlow>(io.executor(), HostEndpoint{"192.0.2.60", "80"}, alices);
    ASSERT_TRUE(provider.handleNewFlow(bare));
    bare->appSends("GET / HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(eventually([&] { return takeTargets() == std::vector<std::string>{"direct 192.0.2.60:80"}; }));
}

TEST_F(FlowAdmissionTest, WithoutRulesOnlyPlaceholderDestinationsAreTaken) {
    EngineState empty;
    empty.profile.proxies = {proxyAt(1, 1080)};
    apply(empty);
    Provider& provider = harness.provider();
    EXPECT_FALSE(provider.handleNewFlow(tcp(unknown, "192.0.2.1", "443")));
    EXPECT_FALSE(provider.handleNewFlow(udp(unknown)));
    const std::string named = provider.dns().address("named.test");
    EXPECT_FALSE(provider.handleNewFlow(tcp(unknown, "127.0.0.1", "80")));
    // An address no route was given: refused, never relayed to the site directly.
    auto placeholder = tcp(unknown, named, "443");
    EXPECT_TRUE(provider.handleNewFlow(placeholder));
    auto* record = dynamic_cast<FlowRecord*>(placeholder.get());
    EXPECT_EQ(record->readClose(), "stale DNS address; the app will retry");
    EXPECT_TRUE(takeTargets().empty());
}

// A placeholder address goes the way of the route whose lookup was answered with it, whoever
// connects to it: an owner that could not be told (its socket was gone) or one no rule names.
// An owner that could not be told is otherwise refused, never handed back.
TEST_F(FlowAdmissionTest, FlowsOfUnknownOwnersFollowThePlaceholdersRouteOrAreRefused) {
    apply(rules());
    Provider& provider = harness.provider();
    // The proxied app asks for a name over TCP DNS: its relay hands out the address for its route.
    auto lookup = tcp(proxied, "192.0.2.53", "53");
    ASSERT_TRUE(provider.handleNewFlow(lookup));
    auto* asking = dynamic_cast<TestTCPFlow*>(lookup.get());
    ASSERT_TRUE(asking->waitUntil([&] { return asking->opened(); }));
    const Bytes query = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 5, 'g', 'a', 'm', 'm', 'a', 4, 't', 'e', 's', 't', 0, 0, 1, 0, 1};
    Bytes framed = {0, static_cast<std::uint8_t>(query.size())};
    framed.insert(framed.end(), query.begin(), query.end());
    asking->appSends(framed);
    ASSERT_TRUE(asking->waitUntil([&] { return asking->written().size() > 2; }));
    const std::string given = provider.dns().address("gamma.test");
    EXPECT_EQ(provider.dns().given(given), (ProxyDNS::Given{kRoot, id(11)}));
    const std::string aroundGiven = provider.dns().address("delta.test", ProxyDNS::Asker{kRoot, id(14)});
    const std::string blockedGiven = provider.dns().address("epsilon.test", ProxyDNS::Asker{kRoot, id(12)});
    const std::string removedGiven = provider.dns().address("zeta.test", ProxyDNS::Asker{kRoot, id(19)});

    FlowMetadata gone;
    gone.ownerUnknown = true;
    auto flowOf = [&](const FlowMetadata& metadata, const std::string& host, const std::string& port) {
        return std::make_shared<TestTCPFlow>(io.executor(), HostEndpoint{host, port}, metadata);
    };
    struct Row {
        const char* what;
        std::shared_ptr<AppProxyFlow> flow;
        bool taken;
        std::optional<std::string> closedWith;
        std::optional<std::string> target;
    };
    const std::vector<Row> rows = {
        {"owner gone, the proxied app's placeholder", flowOf(gone, given, "443"), true, {}, "proxy gamma.test:443"},
        {"an app no rule names, the same placeholder", tcp(unknown, given, "8080"), true, {}, "proxy gamma.test:8080"},
        {"owner gone, the around-VPN app's placeholder", flowOf(gone, aroundGiven, "443"), true, {}, "bypass delta.test:443"},
        {"owner gone, the blocked app's placeholder", flowOf(gone, blockedGiven, "443"), true,
         "the app's network is off in Vorlane", {}},
        {"owner gone, a removed route's placeholder", flowOf(gone, removedGiven, "443"), true,
         "stale DNS address; the app will retry", {}},
        {"owner gone, to an address", flowOf(gone, "192.0.2.1", "22"), true, "could not identify the flow's app", {}},
        {"owner gone, DNS over TCP", flowOf(gone, "192.0.2.53", "53"), true, "could not identify the flow's app", {}},
        {"an app no rule names, to an address: handed back", tcp(unknown, "192.0.2.1", "22"), false, {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(provider.handleNewFlow(row.flow), row.taken);
        auto* record = dynamic_cast<FlowRecord*>(row.flow.get());
        if (row.closedWith) {
            EXPECT_EQ(record->readClose(), *row.closedWith);
        } else {
            EXPECT_FALSE(record->readClose());
        }
        if (row.target) {
            EXPECT_TRUE(eventually([&] { return takeTargets() == std::vector<std::string>{*row.target}; }));
        } else {
            EXPECT_TRUE(takeTargets().empty());
        }
    }
    // The blocked app's placeholder is booked for the blocked app's route.
    EXPECT_EQ(counters(id(12)).blocked, 1);

    // A flow of an owner that could not be told, to an address whose site its first bytes would
    // name, is refused at once, unread: whose site rules those would be cannot be told either.
    auto sniffed = flowOf(gone, "192.0.2.1", "443");
    ASSERT_TRUE(provider.handleNewFlow(sniffed));
    EXPECT_EQ(sniffed->readClose(), "could not identify the flow's app");
    EXPECT_FALSE(sniffed->opened());
    EXPECT_TRUE(takeTargets().empty());
}

// Each flow is decided by the rules of its user: Bob's rules never act on Alice's or root's
// processes, even of the program his rule names, and Alice's own rule for a program acts on
// hers alone. Bob's site rules claim his processes' flows, and his claimed names are answered
// with placeholders for his processes only. A placeholder given to Bob's route leads his
// processes, and a flow whose owner is gone, his route's way; anyone else's is stale. So does an
// address remembered for his proxied site lead a flow whose owner is gone: one remembered for a
// site of both users' leads it nowhere.
TEST_F(FlowAdmissionTest, EachFlowIsDecidedByItsOwnUsersRules) {
    constexpr uid_t kAlice = 1001, kBob = 1002;
    apply(rules(), kBob);
    EngineState alices;
    alices.profile.routes = {AppRoute::make(id(31), applicationAt(paths[blocked]), AppMode::direct)};
    alices.profile.sites = {siteRule(32, "blocked.test", AppMode::blocked)};
    apply(alices, kAlice);
    Provider& provider = harness.provider();
    const std::string bobs = provider.dns().address("bobs.test", ProxyDNS::Asker{kBob, id(11)});
    provider.routingOf(kBob).pinned().record("192.0.2.9", "proxied.test", harness.clock.now());
    for (const uid_t user : {kBob, kAlice})
        provider.routingOf(user).pinned().record("192.0.2.10", "blocked.test", harness.clock.now());
    auto as = [&](uid_t user, int app) {
        FlowMetadata metadata = metadataOf(app);
        metadata.sourceAppUser = user;
        return metadata;
    };
    auto flow = [&](const FlowMetadata& metadata, const std::string& host, const std::string& port) {
        return std::make_shared<TestTCPFlow>(io.executor(), HostEndpoint{host, port}, metadata);
    };
    FlowMetadata gone;
    gone.ownerUnknown = true;
    const std::string stale = "stale DNS address; the app will retry";
    struct Row {
        const char* what;
        std::shared_ptr<TestTCPFlow> flow;
        bool taken;
        std::optional<std::string> closedWith;
        std::optional<std::string> target;
    };
    const std::vector<Row> rows = {
        {"Bob's pinned program", flow(as(kBob, proxied), "192.0.2.1", "22"), true, {}, "proxy 192.0.2.1:22"},
        {"the same program, Alice's", flow(as(kAlice, proxied), "192.0.2.1", "22"), false, {}, {}},
        {"the same program, root's", flow(as(kRoot, proxied), "192.0.2.1", "22"), false, {}, {}},
        {"Bob's blocked program, his", flow(as(kBob, blocked), "192.0.2.1", "22"), true,
         "the app's network is off in Vorlane", {}},
        {"Bob's blocked program, Alice's, which her rule sends direct", flow(as(kAlice, blocked), "192.0.2.1", "22"),
         true, {}, "direct 192.0.2.1:22"},
        {"Bob's proxied site, his unpinned app's", flow(as(kBob, unknown), "www.proxied.test", "443"), true, {},
         "proxy www.proxied.test:443"},
        {"Bob's proxied site, Alice's unpinned app's", flow(as(kAlice, unknown), "www.proxied.test", "443"), false, {}, {}},
        {"Bob's blocked site, root's app's", flow(as(kRoot, direct), "blocked.test", "443"), false, {}, {}},
        {"Bob's route's placeholder, his unpinned app's", flow(as(kBob, unknown), bobs, "443"), true, {},
         "proxy bobs.test:443"},
        {"Bob's route's placeholder, Alice's", flow(as(kAlice, unknown), bobs, "443"), true, stale, {}},
        {"Bob's route's placeholder, root's", flow(as(kRoot, direct), bobs, "443"), true, stale, {}},
        {"Bob's route's placeholder, its owner gone", flow(gone, bobs, "443"), true, {}, "proxy bobs.test:443"},
        {"an address of Bob's proxied site, its owner gone", flow(gone, "192.0.2.9", "22"), true, {},
         "proxy 192.0.2.9:22"},
        {"an address of Bob's proxied site, his unpinned app's", flow(as(kBob, unknown), "192.0.2.9", "22"), true, {},
         "proxy 192.0.2.9:22"},
        {"an address of Bob's proxied site, Alice's unpinned app's", flow(as(kAlice, unknown), "192.0.2.9", "22"), false,
         {}, {}},
        {"an address of Bob's proxied site, root's app's", flow(as(kRoot, direct), "192.0.2.9", "22"), false, {}, {}},
        {"an address of a site of both, its owner gone", flow(gone, "192.0.2.10", "22"), true,
         "could not identify the flow's app", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(provider.handleNewFlow(row.flow), row.taken);
        EXPECT_EQ(row.flow->readClose(), row.closedWith);
        if (row.target) {
            EXPECT_TRUE(eventually([&] { return takeTargets() == std::vector<std::string>{*row.target}; }));
        } else {
            EXPECT_TRUE(takeTargets().empty());
        }
    }

    // A question for Bob's claimed name: answered with a placeholder (given to Bob) for his
    // unpinned app; root's, who has no rules, is handed back, and Alice's, whose relay answers
    // her own claimed names, is passed on as it was.
    const Bytes query = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 7, 'p', 'r', 'o', 'x', 'i', 'e', 'd',
                         4, 't', 'e', 's', 't', 0, 0, 1, 0, 1};
    const HostEndpoint server{"192.0.2.53", "53"};
    EXPECT_FALSE(provider.handleNewUDPFlow(std::make_shared<TestUDPFlow>(io.executor(), as(kRoot, unknown)), server));
    auto aliceAsks = std::make_shared<TestUDPFlow>(io.executor(), as(kAlice, unknown));
    ASSERT_TRUE(provider.handleNewUDPFlow(aliceAsks, server));
    aliceAsks->appSends(DatagramBatch{{query}, {server}});
    ASSERT_TRUE(aliceAsks->waitUntil([&] { return !aliceAsks->passedOn().empty(); }));
    EXPECT_EQ(aliceAsks->passedOn(), (std::vector<std::pair<Bytes, HostEndpoint>>{{query, server}}));
    EXPECT_TRUE(aliceAsks->writes().empty());
    auto bobAsks = std::make_shared<TestUDPFlow>(io.executor(), as(kBob, unknown));
    ASSERT_TRUE(provider.handleNewUDPFlow(bobAsks, server));
    bobAsks->appSends(DatagramBatch{{query}, {server}});
    ASSERT_TRUE(bobAsks->waitUntil([&] { return !bobAsks->writes().empty(); }));
    const std::string claimed = provider.dns().address("proxied.test");
    EXPECT_EQ(provider.dns().given(claimed), (ProxyDNS::Given{kBob, std::nullopt}));
}

// A route whose program the source cannot find (a folder the daemon may not search) says so
// in the status, and the status clears once it is found.
TEST_F(FlowAdmissionTest, ARouteWhoseAppCannotBeToldApartSaysSoInTheStatus) {
    const std::string bundle = canonicalPath(paths[proxied]);
    harness.flows.makeUnreadable({{bundle, "Permission denied"}});
    apply(rules());
    EXPECT_EQ(routeError(id(11)), "cannot identify the app's processes: " + bundle + " (Permission denied)");
    EXPECT_EQ(routeError(id(13)), std::nullopt);
    harness.flows.makeUnreadable({});
    harness.provider().claimFlows();
    EXPECT_TRUE(eventually([&] { return !routeError(id(11)).has_value(); }));
}

TEST_F(FlowAdmissionTest, TheRegistryRefusesSessionsBeyond4096AndUnderAChangedRule) {
    apply(rules());
    Provider& provider = harness.provider();
    std::vector<Uuid> open;
    for (int i = 0; i < 4096; ++i) {
        open.push_back(Uuid::random());
        ASSERT_TRUE(harness.root().sessions().add(open.back(), std::make_shared<RecordingSession>(), std::nullopt, std::nullopt));
    }
    for (auto flow : {tcp(proxied, "192.0.2.1", "22"), tcp(unknown, "192.0.2.1", "443"), tcp(proxied, "192.0.2.53", "53")}) {
        EXPECT_TRUE(provider.handleNewFlow(flow));
        EXPECT_EQ(flow->readClose(), "app mode changed");
        EXPECT_FALSE(flow->opened());
    }
    EXPECT_EQ(harness.status().activeConnections, 4096);

    // Once one has ended, a new one fits again.
    harness.root().sessions().remove(open.front());
    EXPECT_TRUE(harness.root().sessions().add(Uuid::random(), std::make_shared<RecordingSession>(), std::nullopt, std::nullopt));
    for (const auto& session : open) harness.root().sessions().remove(session);

    // A session planned under a rule that has changed since is refused; an unchanged rule's is not.
    const auto signatures = rules().ruleSignatures();
    EXPECT_TRUE(harness.root().sessions().add(Uuid::random(), std::make_shared<RecordingSession>(), id(13), signatures.at(id(13))));
    EngineState changed = rules();
    changed.profile.routes[0].mode = AppMode::blocked;
    changed.profile.routes.pop_back();  // the around-VPN app's rule is gone
    apply(changed);
    auto refused = std::make_shared<RecordingSession>();
    EXPECT_FALSE(harness.root().sessions().add(Uuid::random(), refused, id(11), signatures.at(id(11))));
    EXPECT_EQ(refused->closes(), std::vector<std::string>{"app mode changed"});
    EXPECT_FALSE(harness.root().sessions().add(Uuid::random(), std::make_shared<RecordingSession>(), id(14), signatures.at(id(14))));
    EXPECT_TRUE(harness.root().sessions().add(Uuid::random(), std::make_shared<RecordingSession>(), id(13), signatures.at(id(13))));
    EXPECT_TRUE(harness.root().sessions().add(Uuid::random(), std::make_shared<RecordingSession>(), id(99), std::nullopt));
}

// Two users with rules share the sessions: each may hold half of them, so one user's flows that
// fill their share never take the other's. A flow refused for want of room is closed with the
// registry's one text, and booked nowhere, as a refusal at the registry always is.
TEST_F(FlowAdmissionTest, EachUserHoldsTheirShareOfTheSessions) {
    constexpr uid_t kAlice = 1001, kBob = 1002;
    apply(rules(), kBob);
    apply(rules(), kAlice);
    Provider& provider = harness.provider();
    auto& bob = provider.routingOf(kBob);
    ASSERT_EQ(bob.sessions().share(), SessionRegistry::kMaximumSessions / 2);
    std::size_t bobs = 0;
    while (bob.sessions().add(Uuid::random(), std::make_shared<RecordingSession>(), std::nullopt, std::nullopt)) ++bobs;
    EXPECT_EQ(bobs, SessionRegistry::kMaximumSessions / 2);
    auto as = [&](uid_t user, int app) {
        FlowMetadata metadata = metadataOf(app);
        metadata.sourceAppUser = user;
        return metadata;
    };
    // Alice's proxied app still has her share.
    auto alices = std::make_shared<TestTCPFlow>(io.executor(), HostEndpoint{"192.0.2.1", "22"}, as(kAlice, proxied));
    EXPECT_TRUE(provider.handleNewFlow(alices));
    EXPECT_TRUE(eventually([&] { return takeTargets() == std::vector<std::string>{"proxy 192.0.2.1:22"}; }));
    EXPECT_EQ(alices->readClose(), std::nullopt);
    // Bob's next one is refused; neither status books it.
    auto bobsNext = std::make_shared<TestTCPFlow>(io.executor(), HostEndpoint{"192.0.2.1", "22"}, as(kBob, proxied));
    EXPECT_TRUE(provider.handleNewFlow(bobsNext));
    EXPECT_EQ(bobsNext->readClose(), "app mode changed");
    EXPECT_TRUE(takeTargets().empty());
    const auto lastError = [&](uid_t user) -> std::optional<std::string> {
        for (const auto& route : harness.status(user).routes)
            if (route.id == id(11)) return route.lastError;
        return std::nullopt;
    };
    EXPECT_EQ(lastError(kBob), std::nullopt);
    EXPECT_EQ(lastError(kAlice), std::nullopt);
    std::int64_t refused = 0;
    for (const auto& entry : harness.status(kBob).activity.value_or(std::vector<RouteActivity>{}))
        if (entry.id == id(11))
            for (const auto& minute : entry.minutes) refused += minute.refused;
    EXPECT_EQ(refused, 0);
}

}  // namespace
}  // namespace vorlane
