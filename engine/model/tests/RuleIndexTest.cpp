// The indexed rule engine must give exactly the answers of the straightforward walk over the
// lists. Random profiles from a small vocabulary make matches, ties, nested bundles, duplicate
// domains and dangling proxies common.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "engine/model/PinnedAddresses.h"
#include "engine/model/RuleIndex.h"
#include "engine/model/tests/LinearRules.h"
#include "ProfileFixtures.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

using fixtures::id;

const Date kNow{800000000.0};

class RandomProfiles {
public:
    explicit RandomProfiles(unsigned seed) : random_(seed) {}

    template <class T>
    const T& pick(const std::vector<T>& items) {
        return items[std::uniform_int_distribution<std::size_t>(0, items.size() - 1)(random_)];
    }
    bool chance(double p) { return std::bernoulli_distribution(p)(random_); }
    int number(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    std::string domain(int most = 3) {
        static const std::vector<std::string> labels{"alpha", "beta", "shop", "a", "b", "www", "x-y", "de", "com"};
        std::string out = pick(labels);
        for (int n = number(0, most); n > 0; --n) out = pick(labels) + "." + out;
        return out;
    }
    std::string host() {
        // Now and then more labels than the index hashes in one pass.
        std::string out = chance(0.05) ? domain(20) : domain();
        if (chance(0.1)) out = "." + out + ".";
        if (chance(0.1)) out[0] = static_cast<char>(std::toupper(out[0]));
        return out;
    }
    std::string bundle() {
        static const std::vector<std::string> parts{"opt", "App", "bin", "lib", "Helper"};
        std::string out = "/vorlane-test";
        for (int n = number(1, 3); n > 0; --n) out += "/" + pick(parts);
        return out;
    }
    AppMode mode() { return kAllAppModes[static_cast<std::size_t>(number(0, 3))]; }
    std::optional<Uuid> proxyID() { return chance(0.8) ? std::optional(id(number(1, 4))) : std::nullopt; }

    EngineState state() {
        EngineState state;
        for (int i = 1; i <= 3; ++i) {
            state.profile.proxies.push_back(ProxyProfile{id(i), "P" + std::to_string(i), "p" + std::to_string(i), 1080,
                                                         i == 2 ? "user" : "", ProxyKind::socks5});
        }
        if (chance(0.5)) state.secrets[id(2).text()] = "pw";
        for (int i = 0, n = number(0, 6); i < n; ++i) {
            auto route = AppRoute::make(id(100 + i), ApplicationRule{bundle(), "app", "id" + std::to_string(i % 3), {"id" + std::to_string(i % 3)}},
                                        mode(), proxyID());
            for (int k = 0, m = number(0, 3); k < m; ++k) route.sites.push_back(SiteRule{id(500 + 10 * i + k), domain(), mode(), proxyID(), {}});
            state.profile.routes.push_back(route);
        }
        for (int i = 0, n = number(0, 40); i < n; ++i) {
            // Now and then a rule for one of the flows' addresses, or for a text some of them end with.
            const std::string name = chance(0.1) ? pick(std::vector<std::string>{"192.0.2.1", "192.0.2.2", "2.2"}) : domain();
            state.profile.sites.push_back(SiteRule{id(1000 + i), name, mode(), proxyID(), {}});
        }
        return state;
    }

    FlowFacts flow() {
        FlowFacts flow;
        flow.kind = pick(std::vector<FlowKind>{FlowKind::tcp, FlowKind::udp, FlowKind::dns});
        flow.address = chance(0.9) ? std::optional(pick(std::vector<std::string>{"192.0.2.1", "192.0.2.2", "198.18.64.1", "2001:db8::1"})) : std::nullopt;
        flow.addressIsPlaceholder = flow.address == "198.18.64.1";
        flow.port = chance(0.9) ? std::optional(pick(std::vector<std::uint16_t>{53, 80, 443, 8443, 5000})) : std::nullopt;
        flow.hostName = chance(0.7) ? std::optional(chance(0.1) ? std::string("192.0.2.9") : host()) : std::nullopt;
        flow.signingID = pick(std::vector<std::string>{"id0", "id1", "id2", "other", "chromium"});
        flow.path = chance(0.8) ? std::optional(bundle() + (chance(0.5) ? "/exe" : "")) : std::nullopt;
        return flow;
    }

private:
    std::mt19937 random_;
};

TEST(RuleIndexTest, GivesTheAnswersOfTheLinearRulesOnRandomProfiles) {
    RandomProfiles random(20261214);
    PinnedAddresses pinned;
    for (int round = 0; round < 300; ++round) {
        const EngineState state = random.state();
        const RuleIndex index(state);
        pinned.record("192.0.2.1", random.domain(), kNow);
        pinned.record("192.0.2.2", random.domain(), kNow);
        for (int i = 0; i < 100; ++i) {
            const FlowFacts flow = random.flow();
            ASSERT_EQ(index.plan(flow, pinned, kNow), Engine::plan(state, flow, pinned, kNow)) << "round " << round;
            const bool hidden = random.chance(0.2);
            ASSERT_EQ(index.siteMatch(flow.hostName, flow.address.value_or(""), hidden, flow.path, pinned, kNow),
                      Engine::siteMatch(state, flow.hostName, flow.address.value_or(""), hidden, flow.path, pinned, kNow));
            const auto host = random.host();
            ASSERT_EQ(index.siteRule(host), Engine::siteRule(host, state.profile.sites)) << host;
            const auto routeID = id(100 + random.number(0, 6));
            ASSERT_EQ(index.gatewayDecision(routeID, host), Engine::gatewayDecision(state, routeID, host));
            const auto address = random.pick(std::vector<std::string>{"192.0.2.1", "192.0.2.2", "192.0.2.9"});
            ASSERT_EQ(index.gatewayAddressDecision(routeID, host, address),
                      Engine::gatewayAddressDecision(state, routeID, host, address));
        }
    }
}

// Thousands of rules fill the index's tables far beyond the random profiles above: long probe
// runs, wrapped-around slots, domains that share most of their text.
TEST(RuleIndexTest, GivesTheSiteRulesOfTheLinearRulesOnALargeProfile) {
    RandomProfiles random(4096);
    EngineState state;
    for (int i = 0; i < 10000; ++i) {
        // GCC 12 at -O3 takes this concatenation for an overlapping memcpy of about 2^63 bytes
        // (-Wrestrict on operator+ of a literal and a string, GCC bug 105651); the operands are
        // distinct strings.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
        const std::string domain = random.chance(0.7) ? "s" + std::to_string(random.number(0, 6000)) + "." + random.domain()
                                                      : random.domain(5);
#pragma GCC diagnostic pop
        state.profile.sites.push_back(SiteRule{id(1000 + i), domain, random.mode(), random.proxyID(), {}});
    }
    const RuleIndex index(state);
    for (int i = 0; i < 1000; ++i) {
        const auto host = (random.chance(0.5) ? "www.s" + std::to_string(random.number(0, 6000)) + "." : "") + random.host();
        ASSERT_EQ(index.siteRule(host), Engine::siteRule(host, state.profile.sites)) << host;
    }
}

// The index keeps an app rule's links resolved as they were when it was built. When the app's
// folder is then replaced by a link to a new version, it still plans by the old folder, while
// the rules as written follow the link: it says so, and an index built again agrees with them.
TEST(RuleIndexTest, TellsWhenAnAppFolderNowLeadsElsewhere) {
    namespace fs = std::filesystem;
    testkit::TemporaryFolder folder;
    const std::string bundle = folder.file("Mail"), newVersion = folder.file("Mail-2.0");
    fs::create_directories(bundle);
    fs::create_directories(newVersion);
    std::ofstream(newVersion + "/mail") << "#!/bin/sh\n";
    EngineState state;
    state.profile.proxies = {ProxyProfile{id(1), "P", "p.alpha", 1080, "", ProxyKind::socks5}};
    state.profile.routes = {fixtures::route(2, bundle, AppMode::proxy, id(1))};
    const RuleIndex index(state);
    EXPECT_FALSE(index.bundlesMoved());

    fs::rename(bundle, folder.file("Mail-1.0"));
    fs::create_directory_symlink(newVersion, bundle);
    FlowFacts flow;
    flow.kind = FlowKind::tcp;
    flow.address = "192.0.2.1";
    flow.port = 22;
    flow.signingID = "mail";
    flow.path = canonicalPath(newVersion + "/mail");
    const PinnedAddresses pinned;
    ASSERT_NE(index.plan(flow, pinned, kNow), Engine::plan(state, flow, pinned, kNow));
    EXPECT_TRUE(index.bundlesMoved());
    const RuleIndex rebuilt(state);
    EXPECT_FALSE(rebuilt.bundlesMoved());
    EXPECT_EQ(rebuilt.plan(flow, pinned, kNow), Engine::plan(state, flow, pinned, kNow));
}

}  // namespace
}  // namespace vorlane
