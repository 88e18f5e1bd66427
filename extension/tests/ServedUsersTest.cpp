// Each served user's rules on an in-process provider: an apply of one user changes nothing of
// another's, each status is its asker's own (so two users' apps settle), every served user's
// saved state is routed from the start, and the earlier layout's one state goes to the user it
// belonged to.
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "extension/tests/ProviderHarness.h"
#include "extension/tests/TestStates.h"
#include "platform/AtomicFile.h"

namespace vorlane {
namespace {

using namespace testsupport;

constexpr uid_t kAlice = 1001, kBob = 1002, kCarol = 1003;

// Alice's rules: curl through her proxy (nothing listens at its port: its checks fail).
EngineState alicesState() {
    EngineState state;
    state.profile.proxies = {proxyAt(1, 1)};
    state.secrets[id(1).text()] = "alice's password";
    state.profile.routes = {AppRoute::make(id(2), applicationAt("/usr/bin/curl"), AppMode::proxy, id(1))};
    return state;
}

// Bob's rules name the same identifiers for other things: a proxy elsewhere, curl direct, and a
// blocked site.
EngineState bobsState() {
    EngineState state;
    state.profile.proxies = {proxyAt(1, 2)};
    state.profile.routes = {AppRoute::make(id(2), applicationAt("/usr/bin/curl"), AppMode::direct),
                            AppRoute::make(id(3), applicationAt("/usr/bin/wget"), AppMode::proxy, id(1))};
    state.profile.sites = {siteRule(4, "blocked.test", AppMode::blocked)};
    return state;
}

// How many lines the log holds that begin with `start`.
std::size_t linesBeginning(const testkit::RecordingLogger& log, const std::string& start) {
    std::size_t count = 0;
    for (const auto& line : log.lines()) count += line.message.starts_with(start) ? 1 : 0;
    return count;
}

std::vector<Uuid> routeIDs(const EngineStatus& status) {
    std::vector<Uuid> ids;
    for (const auto& route : status.routes) ids.push_back(route.id);
    return ids;
}

// Two users' apps, each pushing its state whenever the status's digest is not the one its own
// apply was answered with (as the app's engine sync does), polled in turn: each pushes once and
// then settles, whatever the other applies meanwhile.
TEST(ServedUsersTest, TwoUsersAppsPollingInTurnEachPushOnceAndSettle) {
    ProviderHarness harness;
    harness.flows.mode = ScriptedFlowSource::Start::hold;  // no checks
    harness.provider().start({});
    struct App {
        uid_t user;
        EngineState state;
        std::optional<std::string> applied;  // the digest its apply's reply carried
        int pushes = 0;
    };
    std::vector<App> apps{{kAlice, alicesState(), {}, 0}, {kBob, bobsState(), {}, 0}};
    for (int poll = 0; poll < 5; ++poll) {
        for (auto& app : apps) {
            const auto seen = harness.status(app.user).stateDigest;
            if (app.applied && seen == app.applied) continue;
            const auto reply = harness.send(EngineRequest(EngineRequest::Command::apply, app.state), app.user);
            ASSERT_EQ(reply.error, std::nullopt);
            app.applied = reply.status->stateDigest;
            ++app.pushes;
        }
    }
    for (const auto& app : apps) {
        SCOPED_TRACE(app.user);
        EXPECT_EQ(app.pushes, 1);
        EXPECT_EQ(app.applied, harness.provider().stateDigest(app.state));
    }
    EXPECT_EQ(linesBeginning(harness.log, "applied "), 2u) << harness.log.text();
    EXPECT_EQ(routeIDs(harness.status(kAlice)), std::vector<Uuid>{id(2)});
    EXPECT_EQ(routeIDs(harness.status(kBob)), (std::vector<Uuid>{id(2), id(3)}));
}

// Bob's applies (of rules that even share Alice's identifiers) leave Alice's proxy health, her
// open sessions and her routes' last errors as they were.
TEST(ServedUsersTest, AnApplyOfOneUserLeavesEveryOtherUsersRoutingAsItWas) {
    ProviderHarness harness;
    ASSERT_EQ(harness.start(), std::nullopt);
    const EngineState alice = alicesState();
    ASSERT_EQ(harness.send(EngineRequest(EngineRequest::Command::apply, alice), kAlice).error, std::nullopt);
    ProxyHealth checked;
    ASSERT_TRUE(eventually([&] {
        checked = harness.status(kAlice).proxies.at(0);
        return checked.state == ProxyCheck::failed && !checked.busy;
    }));
    ServedUser& routing = harness.provider().routingOf(kAlice);
    auto session = std::make_shared<RecordingSession>();
    ASSERT_TRUE(routing.sessions().add(id(50), session, id(2), alice.ruleSignatures().at(id(2))));
    routing.events().noteError(id(2), "alice's error");

    EngineState bob = bobsState();
    for (int change = 0; change < 2; ++change) {
        SCOPED_TRACE(change);
        if (change == 1) bob.profile.sites.push_back(siteRule(5, "another.test", AppMode::direct));
        ASSERT_EQ(harness.send(EngineRequest(EngineRequest::Command::apply, bob), kBob).error, std::nullopt);
        const EngineStatus status = harness.status(kAlice);
        EXPECT_EQ(status.proxies, std::vector<ProxyHealth>{checked});
        EXPECT_EQ(status.activeConnections, 1);
        EXPECT_TRUE(session->closes().empty());
        ASSERT_EQ(status.routes.size(), 1u);
        EXPECT_EQ(status.routes[0].lastError, "alice's error");
        EXPECT_EQ(status.stateDigest, harness.provider().stateDigest(alice));
    }
    EXPECT_EQ(harness.status(kBob).activeConnections, 0);
}

// A user without rules reads the empty state; root is told how many others have rules, and
// no one else is; each reads their own rules.
TEST(ServedUsersTest, AStatusIsItsAskersOwnAndRootsCountsTheOthers) {
    ProviderHarness harness;
    harness.flows.mode = ScriptedFlowSource::Start::hold;
    harness.provider().start({});
    ASSERT_EQ(harness.send(EngineRequest(EngineRequest::Command::apply, alicesState()), kAlice).error, std::nullopt);
    ASSERT_EQ(harness.send(EngineRequest(EngineRequest::Command::apply, bobsState()), kBob).error, std::nullopt);
    ASSERT_EQ(harness.send(EngineRequest(EngineRequest::Command::apply, EngineState{}), kCarol).error, std::nullopt);

    const EngineStatus nobodys = harness.status(4242);
    EXPECT_EQ(nobodys.stateDigest, harness.provider().stateDigest(EngineState{}));
    EXPECT_TRUE(nobodys.routes.empty());
    EXPECT_TRUE(nobodys.proxies.empty());
    EXPECT_EQ(nobodys.otherUsers, std::nullopt);
    EXPECT_EQ(harness.status(kRoot).otherUsers, 2);  // Carol's rules are none
    EXPECT_EQ(harness.status(kAlice).otherUsers, std::nullopt);

    const auto rules = harness.send(EngineRequest(EngineRequest::Command::rules), kBob).rules;
    ASSERT_TRUE(rules);
    EXPECT_EQ(*rules, bobsState().profile);
    EXPECT_EQ(harness.send(EngineRequest(EngineRequest::Command::rules), kRoot).rules, RoutingProfile{});

    // A check of a user's proxies is of theirs alone; one of a user without rules answers at once.
    EXPECT_EQ(harness.send(EngineRequest(EngineRequest::Command::check, std::nullopt, std::nullopt, false), 4242).error,
              std::nullopt);
    const auto checked = harness.send(EngineRequest(EngineRequest::Command::check, std::nullopt, std::nullopt, false), kAlice);
    ASSERT_TRUE(checked.status);
    EXPECT_EQ(checked.status->proxies.at(0).state, ProxyCheck::failed);
}

// At the start, each served user's saved state is routed, in their own folder, before any app
// speaks; a user the configuration no longer serves is not routed by theirs.
TEST(ServedUsersTest, EveryServedUsersSavedStateIsRoutedFromTheStart) {
    ProviderHarness harness({.adjust = [](ProviderSettings& settings) { settings.configuration.allowedUids = {kAlice}; }});
    harness.writeUserFile("engine-state.json", json::encodeText(alicesState()), kAlice);
    harness.writeUserFile("engine-state.json", json::encodeText(bobsState()), kBob);
    harness.flows.mode = ScriptedFlowSource::Start::ready;
    ASSERT_EQ(harness.start(), std::nullopt);

    EXPECT_EQ(harness.status(kAlice).stateDigest, harness.provider().stateDigest(alicesState()));
    EXPECT_EQ(harness.status(kBob).stateDigest, harness.provider().stateDigest(EngineState{}));
    EXPECT_EQ(harness.log.count("user 1002 is not served: their saved rules are not routed"), 1u);
    const auto claims = harness.flows.claims();
    ASSERT_TRUE(claims);
    EXPECT_EQ(claims->bundles, (std::vector<ClaimedBundle>{{canonicalPath("/usr/bin/curl"), kAlice}}));
    EXPECT_EQ(harness.log.count("engine started with 1 applications"), 1u);
}

// Addresses an earlier version remembered for every user together, in the engine's own folder,
// are each the remembered addresses of the users whose proxied or blocked site they were
// remembered for (both, where both have such a rule); an address of no user's such site is
// dropped, and so is the file.
TEST(ServedUsersTest, AddressesRememberedForEveryoneBecomeEachSitesUsersOwn) {
    ProviderHarness harness(
        {.adjust = [](ProviderSettings& settings) { settings.configuration.allowedUids = {kAlice, kBob}; }});
    EngineState alices = alicesState();
    alices.profile.sites = {siteRule(5, "proxied.test", AppMode::proxy, id(1)), siteRule(6, "blocked.test", AppMode::blocked)};
    harness.writeUserFile("engine-state.json", json::encodeText(alices), kAlice);
    harness.writeUserFile("engine-state.json", json::encodeText(bobsState()), kBob);
    const std::string shared = harness.settings().stateFolder + "/engine-pinned.json";
    const double seen = harness.clock.now().secondsSinceReference - 60;
    platform::writeFileAtomically(shared,
                                  "{\"192.0.2.1\": {\"domain\": \"proxied.test\", \"seen\": " + std::to_string(seen) +
                                      "}, \"192.0.2.2\": {\"domain\": \"blocked.test\", \"seen\": " +
                                      std::to_string(seen) + "}, \"192.0.2.3\": {\"domain\": \"nobodys.test\", "
                                      "\"seen\": " + std::to_string(seen) + "}}",
                                  0600);
    harness.flows.mode = ScriptedFlowSource::Start::ready;
    ASSERT_EQ(harness.start(), std::nullopt);
    const Date now = harness.clock.now();
    auto& alice = harness.provider().routingOf(kAlice).pinned();
    auto& bob = harness.provider().routingOf(kBob).pinned();
    EXPECT_EQ(alice.domain("192.0.2.1", now), "proxied.test");
    EXPECT_EQ(bob.domain("192.0.2.1", now), std::nullopt);
    EXPECT_EQ(alice.domain("192.0.2.2", now), "blocked.test");
    EXPECT_EQ(bob.domain("192.0.2.2", now), "blocked.test");
    EXPECT_EQ(alice.size() + bob.size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(shared));
    const auto claims = harness.flows.claims();
    ASSERT_TRUE(claims);
    EXPECT_EQ(claims->addresses, (std::vector<ClaimedAddress>{{"192.0.2.1", kAlice, 604740},
                                                              {"192.0.2.2", kAlice, 604740},
                                                              {"192.0.2.2", kBob, 604740}}));
}

// The earlier layout's one state, in the engine's folder itself, goes to the user it belonged
// to: the one user besides root the configuration serves, or root where it serves no one else.
// Where it serves several, whose it was cannot be told: it is kept aside and routes no one. A
// user who already has a state of their own keeps it, and the older one goes.
TEST(ServedUsersTest, TheEarlierLayoutsStateIsTheUsersItBelongedTo) {
    const EngineState earlier = alicesState();
    const EngineState newer = bobsState();
    struct Row {
        const char* what;
        std::set<uid_t> allowed;
        std::optional<uid_t> owner;
        bool ownState = false;  // the owner's folder holds a state already
    };
    const Row rows[] = {
        {"only root is served", {}, kRoot},
        {"root and the app's user", {kAlice}, kAlice},
        {"the app's user, and root named too", {kRoot, kAlice}, kAlice},
        {"several users", {kAlice, kBob}, std::nullopt},
        {"the owner has a newer state", {kAlice}, kAlice, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ProviderHarness harness({.adjust = [&row](ProviderSettings& settings) {
            settings.configuration.allowedUids = row.allowed;
        }});
        const std::string folder = harness.settings().stateFolder;
        createStateFolder(folder);
        platform::writeFileAtomically(folder + "/engine-state.json", json::encodeText(earlier), 0600);
        platform::writeFileAtomically(folder + "/engine-state.previous.json", json::encodeText(earlier), 0600);
        if (row.ownState && row.owner) harness.writeUserFile("engine-state.json", json::encodeText(newer), *row.owner);
        harness.flows.mode = ScriptedFlowSource::Start::hold;
        harness.provider().start({});

        for (const uid_t user : {kRoot, kAlice, kBob}) {
            const EngineState expected = user != row.owner ? EngineState{} : row.ownState ? newer : earlier;
            EXPECT_EQ(harness.status(user).stateDigest, harness.provider().stateDigest(expected)) << "user " << user;
        }
        EXPECT_FALSE(std::filesystem::exists(folder + "/engine-state.json"));
        EXPECT_FALSE(std::filesystem::exists(folder + "/engine-state.previous.json"));
        std::size_t aside = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            aside += entry.path().filename().string().find(".unassigned-") != std::string::npos ? 1 : 0;
        EXPECT_EQ(aside, row.owner ? 0u : 2u);
        if (row.owner) {
            EXPECT_EQ(json::decodeText<EngineState>(platform::readFile(harness.userFile("engine-state.json", *row.owner))),
                      row.ownState ? newer : earlier);
        } else {
            EXPECT_EQ(linesBeginning(harness.log, "the saved state of the earlier version cannot be told to be any one user's"),
                      1u);
        }
    }
}

}  // namespace
}  // namespace vorlane
