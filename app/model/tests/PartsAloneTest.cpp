// Rule edits, the setup, the engine's sync and the protection, each built with only the parts it
// takes (no model): one real behaviour of each, which fails if the part is wired to the wrong
// collaborator (the edits to another window or proxy list, the setup to another removal, the sync
// to another client or links, the protection's buttons to other parts), and the shared set of
// rules waiting for a proxy between edits and proxies.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/model/tests/PartsAlone.h"

namespace vorlane::testing {
namespace {

using Kind = FakeEngineClient::Request::Kind;
using Names = std::vector<std::string>;

ProxyProfile aloneProxy(const std::string& name) {
    return ProxyProfile{Uuid::random(), name, name + ".example.net", 1080, "", ProxyKind::socks5};
}

AppRoute aloneApp(const std::string& name, AppMode mode, std::optional<Uuid> proxyID = std::nullopt) {
    return AppRoute::make(Uuid::random(), ApplicationRule{"/opt/" + name, name, name, {name}}, mode, proxyID);
}

class PartsAloneTest : public ::testing::Test {
protected:
    void profile(std::vector<ProxyProfile> proxies, std::vector<AppRoute> routes, std::vector<SiteRule> sites = {}) {
        RoutingProfile made;
        made.proxies = std::move(proxies);
        made.routes = std::move(routes);
        made.sites = std::move(sites);
        parts.store.profile.setSilently(std::move(made));
    }

    PartsAlone parts;
};

using RuleEditsAlone = PartsAloneTest;
using SetupFlowAlone = PartsAloneTest;
using EngineSyncAlone = PartsAloneTest;
using ProtectionAlone = PartsAloneTest;

TEST_F(RuleEditsAlone, AModeWithoutAProxyOpensTheProxiesPageOfItsWindow) {
    const AppRoute mail = aloneApp("Mail", AppMode::direct);
    profile({}, {mail});
    QSignalSpy shown(&parts.edits, &RuleEdits::mainWindowRequested);
    parts.edits.setMode(AppMode::proxy, mail.id);
    EXPECT_EQ(parts.notices.notice(), "Add a proxy first");
    EXPECT_EQ(parts.window.section(), HubSection::proxies);
    EXPECT_EQ(shown.count(), 1);
    EXPECT_EQ(parts.store.profile().routes.front().mode, AppMode::direct);
}

TEST_F(RuleEditsAlone, AMoveIsAskedWithTheExitTheEngineSawAndEndsInTheStoreAndTheJournal) {
    const ProxyProfile berlin = aloneProxy("Berlin");
    const ProxyProfile tokyo = aloneProxy("Tokyo");
    const AppRoute browser = aloneApp("Browser", AppMode::proxy, berlin.id);
    profile({berlin, tokyo}, {browser});
    EngineStatus status;
    status.proxies = {ProxyHealth(tokyo.id, ProxyCheck::ok, "203.0.113.7")};
    parts.proxyEngine.last = status;
    QSignalSpy zones(&parts.edits, &RuleEdits::appRoutesChanged);

    parts.edits.setProxy(tokyo.id, browser.id);
    EXPECT_EQ(parts.prompts.asked, Names{"switchProxy Browser Tokyo"});
    EXPECT_EQ(parts.prompts.exitIPs, std::vector<std::optional<std::string>>{"203.0.113.7"});
    EXPECT_EQ(parts.store.profile().routes.front().proxyID, tokyo.id);
    EXPECT_EQ(parts.history.journalOf(browser.id).size(), 1u);
    EXPECT_EQ(parts.sounds.played, std::vector<SoundEvent>{SoundEvent::route});
    EXPECT_EQ(zones.count(), 1);
}

TEST_F(RuleEditsAlone, TheFirstProxyGoesToTheRulesTheEditsLeftWaitingForIt) {
    const SiteRule shop{Uuid::random(), "shop.example", AppMode::direct, std::nullopt, std::nullopt};
    profile({}, {}, {shop});
    parts.edits.setAwaitingProxy({shop.id});
    QSignalSpy zones(&parts.proxies, &ProxyList::appRoutesChanged);

    EXPECT_EQ(parts.proxies.addProxies({ProxyImport{ProxyKind::socks5, "de.example.net", 1080, "", ""}}), 1u);
    const auto& site = parts.store.profile().sites.front();
    EXPECT_EQ(site.mode, AppMode::proxy);
    EXPECT_EQ(site.proxyID, parts.store.profile().proxies.front().id);
    EXPECT_TRUE(parts.edits.awaitingProxy().empty());
    EXPECT_EQ(parts.settings.value("awaitingProxy"), Json::array());
    EXPECT_EQ(zones.count(), 1);
}

TEST_F(SetupFlowAlone, ACommittedPickIsARuleAndRemovingItsTileRemovesTheRule) {
    const ProxyProfile berlin = aloneProxy("Berlin");
    profile({berlin}, {});
    parts.setup.setupGoals.set(std::set<SetupGoal>{SetupGoal::oneCountry});
    EXPECT_EQ(parts.setup.addSitePick("news.example", SetupGoal::oneCountry), std::nullopt);
    QSignalSpy zones(&parts.setup, &SetupFlow::appRoutesChanged);

    parts.setup.commitPicks();
    ASSERT_EQ(parts.store.profile().sites.size(), 1u);
    const SiteRule made = parts.store.profile().sites.front();
    EXPECT_EQ(made.domain, "news.example");
    EXPECT_EQ(made.mode, AppMode::proxy);
    EXPECT_EQ(made.proxyID, berlin.id);
    EXPECT_EQ(zones.count(), 1);

    parts.setup.removePick(parts.setup.setupPicks().front().item);
    EXPECT_TRUE(parts.setup.setupPicks().empty());
    EXPECT_TRUE(parts.store.profile().sites.empty());
}

TEST_F(SetupFlowAlone, ANewRunShowsTheSetupPageOfItsWindow) {
    parts.setup.setupDismissed.set(true);
    QSignalSpy shown(&parts.setup, &SetupFlow::mainWindowRequested);
    parts.setup.restartSetup();
    EXPECT_FALSE(parts.setup.setupDismissed());
    EXPECT_EQ(parts.setup.setupStage(), SetupStage::goals);
    EXPECT_EQ(parts.window.section(), HubSection::setup);
    EXPECT_EQ(shown.count(), 1);
}

TEST_F(EngineSyncAlone, AStatusOtherThanTheProfileBringsAPushAndThePollsFollowUps) {
    profile({aloneProxy("Berlin")}, {});
    parts.engine.start();
    parts.client.say(EngineAvailability::Kind::running);
    parts.scheduler.runPending();
    EXPECT_TRUE(parts.engine.availability().isRunning());
    // Running asks for a push at once.
    ASSERT_TRUE(parts.client.waiting(Kind::apply));
    EngineStatus same;
    same.stateDigest = parts.engine.engineSnapshot().digest();
    parts.client.answer(Kind::apply, Outcome<EngineStatus>::success(same));
    EXPECT_EQ(parts.engine.status(), same);

    parts.engine.refreshStatus();
    EngineStatus other;
    other.stateDigest = "another state";
    parts.client.answer(Kind::status, Outcome<EngineStatus>::success(other));
    EXPECT_EQ(parts.engine.status(), other);
    EXPECT_EQ(parts.engineLinks.polls, 1);
    EXPECT_EQ(parts.engineLinks.watches, 1);
    EXPECT_EQ(parts.engineLinks.diagnostics, 1);
    parts.scheduler.runPending();
    EXPECT_TRUE(parts.client.waiting(Kind::apply));
}

TEST_F(ProtectionAlone, TheSummaryReadsTheProfileAndEachButtonActsOnThePartItWasGiven) {
    const ProxyProfile berlin = aloneProxy("Berlin");
    const AppRoute mail = aloneApp("Mail", AppMode::proxy, berlin.id);
    profile({berlin}, {mail});
    EXPECT_EQ(parts.protection.pinSummary(), "Apps: 1 · Through proxy: 1");

    using Action = ProtectionAction::Kind;
    const struct {
        const char* name;
        ProtectionAction action;
        std::function<bool(PartsAlone&)> done;
    } cases[] = {
        {"show", {Action::show, mail.id, ""},
         [&](PartsAlone& p) { return p.list.selectedRoute() == mail.id && p.window.section() == HubSection::overview; }},
        {"add apps", {Action::addApps, std::nullopt, ""}, [](PartsAlone& p) { return p.window.showAppPicker(); }},
        {"ignore an outage", {Action::ignoreDown, berlin.id, ""},
         [&](PartsAlone& p) { return p.ignored.ids().contains(berlin.id); }},
        {"open a proxy", {Action::openProxy, berlin.id, ""},
         [&](PartsAlone& p) { return p.proxies.selectedProxy() == berlin.id && p.window.section() == HubSection::proxies; }},
        {"take the exit's zone", {Action::setZone, mail.id, ""},
         [&](PartsAlone& p) { return p.protectionLinks.asked == Names{"followExitZone " + mail.id.text()}; }},
        {"resume", {Action::resume, std::nullopt, ""},
         [](PartsAlone& p) { return p.protectionLinks.asked == Names{"resume"}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PartsAlone fresh;
        RoutingProfile made;
        made.proxies = {berlin};
        made.routes = {mail};
        fresh.store.profile.setSilently(made);
        fresh.protection.perform(c.action);
        EXPECT_TRUE(c.done(fresh));
    }
}

}  // namespace
}  // namespace vorlane::testing
