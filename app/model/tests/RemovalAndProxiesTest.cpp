// Removing rules and proxies, adding pasted proxies, and committing setup picks.
#include <QSignalSpy>

#include "app/model/tests/EditingFixture.h"

namespace vorlane::testing {
namespace {

using Names = std::vector<std::string>;

class RemovalTest : public EditingFixture {};

TEST_F(RemovalTest, RemovingItemsTakesTheirTraces) {
    model->list().setNote("group note", group.id);
    model->list().setNote("member note", video.id);
    model->edits().setAwaitingProxy({player.id, shop.id});
    model->launches.set({{player.id, LaunchRecord{42, harness.clock.now(), {}, {}}}});
    model->removal().requestRemoval({group.id, player.id});
    EXPECT_FALSE(model->list().group(group.id));
    EXPECT_FALSE(model->list().site(video.id));
    EXPECT_FALSE(model->list().route(player.id));
    EXPECT_EQ(model->list().note(group.id), "");
    EXPECT_EQ(model->list().note(video.id), "member note");  // kept under the member's own id
    EXPECT_EQ(model->edits().awaitingProxy(), std::set<Uuid>{shop.id});
    EXPECT_TRUE(model->launches().empty());
    EXPECT_TRUE(newJournal().empty());
    EXPECT_TRUE(harness.sounds.played.empty());
    EXPECT_EQ(saved(), model->profile());
}

TEST_F(RemovalTest, IdsOfNothingChangeNothing) {
    const auto requests = harness.engine->requests.size();
    std::filesystem::remove(profileFile());
    model->removal().requestRemoval({Uuid::random()});
    model->removal().removeRule(Uuid::random());
    EXPECT_TRUE(newJournal().empty());
    EXPECT_TRUE(harness.sounds.played.empty());
    harness.scheduler.advance(1.0);
    EXPECT_FALSE(std::filesystem::exists(profileFile()));  // not saved again
    EXPECT_EQ(harness.engine->requests.size(), requests);  // nothing pushed
    EXPECT_EQ(model->profile().routes.size(), 3u);
    EXPECT_EQ(model->profile().sites.size(), 4u);
}

TEST_F(RemovalTest, SelectionAfterRemoval) {
    const struct {
        const char* name;
        std::vector<Uuid> selected;
        Uuid shown;
        std::vector<Uuid> removed;
        std::optional<Uuid> shownAfter;
    } cases[] = {
        {"three selected, three removed", {mail.id, player.id, news.id}, mail.id, {mail.id, player.id, news.id}, browser.id},
        {"an unselected line while two are selected", {mail.id, player.id}, mail.id, {news.id}, browser.id},
        {"an unselected line while one is shown", {mail.id}, mail.id, {news.id}, mail.id},
    };
    const auto original = model->profile();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model->profile.set(original);
        model->selectedRoute.set(c.shown);
        model->selection.set(std::set<Uuid>(c.selected.begin(), c.selected.end()));
        model->removal().removeItems(c.removed);
        EXPECT_EQ(model->selectedRoute(), c.shownAfter);
        EXPECT_EQ(model->selection().size(), 1u);
    }
    model->removal().removeItems({browser.id, mail.id, player.id, news.id, shop.id, group.id});
    EXPECT_FALSE(model->selectedRoute());
}

TEST_F(RemovalTest, BrowsersStartedByTheAppAreQuitFirst) {
    model->profile.mutate([](RoutingProfile& p) { p.routes[0].browser = BrowserProfile{47100}; });
    const auto original = model->profile();
    const Date started = harness.clock.now() - 30;
    harness.workspace.apps = {RunningApp{501, 1, harness.workspace.selfUid, "/opt/browser/browser", started, true, 'S'},
                              RunningApp{502, 501, harness.workspace.selfUid, "/opt/browser/browser", started, true, 'S'}};
    model->apps().refreshRunning();
    ASSERT_TRUE(model->running().contains(browser.id));

    // Opened outside the app (no matching record): removed at once, left running.
    model->removal().removeItems({});
    harness.prompts->answer = false;
    model->removal().requestRemoval({browser.id});
    EXPECT_TRUE(harness.prompts->asked.empty());
    EXPECT_FALSE(model->list().route(browser.id));
    EXPECT_EQ(harness.workspace.apps.size(), 2u);

    // Started by the app: asked; declining removes nothing at all.
    model->profile.set(original);
    model->launches.set({{browser.id, LaunchRecord{501, started, {}, {}}}});
    model->apps().refreshRunning();
    harness.prompts->answer = false;
    model->removal().requestRemoval({browser.id, news.id});
    EXPECT_EQ(harness.prompts->asked, Names{"quitAndRemove Browser"});
    EXPECT_TRUE(model->list().route(browser.id));
    EXPECT_TRUE(model->list().site(news.id));

    // Accepted: the browser is asked to quit, then both go.
    harness.prompts->answer = true;
    model->removal().requestRemoval({browser.id, news.id});
    EXPECT_TRUE(model->list().route(browser.id));  // still quitting
    harness.scheduler.advance(1.0);
    EXPECT_FALSE(model->list().route(browser.id));
    EXPECT_FALSE(model->list().site(news.id));
    EXPECT_EQ(harness.workspace.sent.front(), (std::pair<std::int32_t, ProcessSignal>{501, ProcessSignal::terminate}));

    // One that will not quit: its text as the notice, nothing removed.
    model->profile.set(original);
    harness.workspace.apps = {RunningApp{601, 1, harness.workspace.selfUid, "/opt/browser/browser", started, true, 'S'}};
    harness.workspace.ignoresTerminate = {601};
    model->launches.set({{browser.id, LaunchRecord{601, started, {}, {}}}});
    model->apps().refreshRunning();
    model->apps().launcher().quitPollLimit = 5;
    model->removal().requestRemoval({browser.id, news.id});
    harness.scheduler.advance(1.0);
    EXPECT_EQ(model->notice(), "Browser didn't quit. Quit it with Ctrl+Q and open it again from Vorlane");
    EXPECT_TRUE(model->list().route(browser.id));
    EXPECT_TRUE(model->list().site(news.id));
}

TEST_F(RemovalTest, RemovingEveryRuleKeepsProxiesAndComments) {
    model->list().setNote("keep me", news.id);
    model->passwords.set({{p1.id, "secret"}});
    model->setupPicks.set({SetupPick{{SetupPick::Item::Kind::site, "a.example"}, SetupGoal::block, false}});
    model->setupGoals.set(std::set<SetupGoal>{SetupGoal::block});
    model->setup().commitPicks();
    ASSERT_EQ(model->setup().committed().size(), 1u);
    model->removal().removeAllRules();
    EXPECT_TRUE(model->profile().routes.empty() && model->profile().sites.empty() && model->profile().groups.empty());
    EXPECT_EQ(model->profile().proxies.size(), 2u);
    EXPECT_EQ(model->passwords().size(), 1u);
    EXPECT_EQ(model->list().note(news.id), "keep me");
    EXPECT_TRUE(model->setupPicks().empty());
    EXPECT_TRUE(model->setup().committed().empty());
    EXPECT_FALSE(model->selectedRoute());
}

class ProxyListTest : public EditingFixture {};

TEST_F(ProxyListTest, AddingPastedProxies) {
    const std::vector<ProxyImport> imports = {
        {ProxyKind::http, "new.example", 8080, "ann", "pw1"},
        {ProxyKind::socks5, "new.example", 8080, "ann", "pw2"},  // the same server again
        {ProxyKind::socks5, "NEW.example", 8080, "ann", ""},     // letter case counts
        {ProxyKind::socks5, "de.example.net", 1080, "", "x"},    // stored already
    };
    EXPECT_EQ(model->proxies().addProxies(imports), 2u);
    const auto& proxies = model->profile().proxies;
    ASSERT_EQ(proxies.size(), 4u);
    EXPECT_EQ(proxies[2].kind, ProxyKind::http);
    EXPECT_EQ(proxies[2].name, "new.example");
    EXPECT_EQ(model->passwords().at(proxies[2].id), "pw1");
    EXPECT_FALSE(model->passwords().contains(proxies[3].id));
    EXPECT_EQ(model->selectedProxy(), proxies[2].id);
    EXPECT_EQ(model->proxies().addProxies({imports[0]}), 0u);
}

TEST_F(ProxyListTest, TheFirstProxiesGoToTheRulesThatWait) {
    model->profile.mutate([](RoutingProfile& p) {
        p.proxies.clear();
        for (auto& r : p.routes) r.proxyID.reset();
        for (auto& s : p.sites) s.proxyID.reset();
    });
    model->profile.mutate([&](RoutingProfile& p) { p.routes[2].mode = AppMode::direct; });
    model->edits().setAwaitingProxy({player.id, shop.id, news.id});  // news is in proxy mode already: left
    model->proxies().addProxies({{ProxyKind::socks5, "first.example", 1080, "", ""}});
    const Uuid first = model->profile().proxies.front().id;
    EXPECT_EQ(model->list().route(browser.id)->proxyID, first);  // proxy mode without a proxy
    EXPECT_EQ(model->list().route(player.id)->mode, AppMode::proxy);
    EXPECT_EQ(model->list().site(shop.id)->proxyID, first);
    EXPECT_EQ(model->list().route(mail.id)->mode, AppMode::direct);  // direct, not waiting
    EXPECT_TRUE(model->edits().awaitingProxy().empty());
    EXPECT_EQ(harness.settings.value("awaitingProxy"), Json::array());
}

TEST_F(ProxyListTest, DeletingAProxyBlocksItsRules) {
    model->selectedProxy.set(p2.id);
    harness.prompts->answer = false;
    model->proxies().requestRemoveProxy(p2.id);
    EXPECT_EQ(harness.prompts->asked, Names{"deleteProxy Tokyo"});
    EXPECT_EQ(model->profile().proxies.size(), 2u);
    model->edits().setMode(AppMode::proxy, mail.id);  // mail goes to p2 again
    settle();
    model->proxies().removeProxy(p2.id);
    EXPECT_EQ(model->list().route(mail.id)->mode, AppMode::blocked);
    EXPECT_EQ(model->list().site(video.id)->mode, AppMode::blocked);
    EXPECT_EQ(model->list().group(group.id)->mode, AppMode::blocked);  // through tidying
    const auto lines = newJournal();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (std::pair<std::optional<Uuid>, std::string>{mail.id, "Proxy deleted: this app stays offline until you pick another"}));
    EXPECT_EQ(lines[1], (std::pair<std::optional<Uuid>, std::string>{video.id, "Proxy deleted: this site stays blocked until you pick another"}));
    EXPECT_EQ(model->selectedProxy(), p1.id);
    model->proxies().removeAllProxies();
    EXPECT_FALSE(model->selectedProxy());
    EXPECT_EQ(model->list().route(browser.id)->mode, AppMode::blocked);
}

TEST_F(ProxyListTest, EditingAndOrder) {
    QSignalSpy changes(model.get(), &AppModel::profileChanged);
    model->proxies().updateProxy(p1, "");  // identical, no password before or after
    model->proxies().moveProxyToTop(p1.id);
    model->proxies().moveProxy(p1.id, Uuid::random());
    EXPECT_EQ(changes.count(), 0);
    auto renamed = p2;
    renamed.name = "Tokyo 2";
    model->proxies().updateProxy(renamed, "pw");
    EXPECT_EQ(model->profile().proxy(p2.id)->name, "Tokyo 2");
    EXPECT_EQ(model->passwords().at(p2.id), "pw");
    model->proxies().moveProxyToTop(p2.id);
    EXPECT_EQ(model->profile().proxies.front().id, p2.id);
    EXPECT_EQ(model->proxies().appsUsingProxy(p1.id), std::vector<AppRoute>{model->list().route(browser.id).value()});
}

// The keyring is written away from the main thread: the model knows a password at once, the
// keyring gets the changes later and in the order they were made, and a failure still reaches
// the user, unless the model is gone by then.
class KeyringWritesTest : public EditingFixture {
public:
    KeyringWritesTest() { harness.secretWrites = &held; }
    HeldWork held;
};

TEST_F(KeyringWritesTest, ChangesWaitAndKeepTheirOrder) {
    model->proxies().updateProxy(p2, "first");
    model->proxies().updateProxy(p2, "second");
    EXPECT_EQ(model->passwords().at(p2.id), "second");
    EXPECT_FALSE(model->credentials().password(p2));
    EXPECT_EQ(held.held.size(), 2u);
    held.runAll();
    EXPECT_EQ(model->credentials().password(p2), "second");
    model->proxies().removeProxy(p2.id);
    EXPECT_EQ(model->credentials().password(p2), "second");
    held.runAll();
    EXPECT_FALSE(model->credentials().password(p2));
}

TEST_F(KeyringWritesTest, AFailureIsToldOnceTheWriteFailedAndStaysUntilAWriteSucceeds) {
    harness.secrets.failWith = -1;
    model->proxies().updateProxy(p2, "pw");
    EXPECT_FALSE(model->notice());
    EXPECT_FALSE(model->keyringUnavailable());
    held.runAll();
    ASSERT_TRUE(model->notice());
    EXPECT_EQ(*model->notice(), "Password not saved: the keyring can't be reached") << "plain words, no store status";
    EXPECT_TRUE(model->keyringUnavailable());

    // Once the store answers again the next write clears it.
    harness.secrets.failWith.reset();
    model->proxies().updateProxy(p2, "again");
    held.runAll();
    EXPECT_FALSE(model->keyringUnavailable());
    harness.secrets.failWith = -1;

    model->proxies().updateProxy(p1, "later");
    model.reset();
    held.runAll();  // the write is still tried; nobody is told
}

TEST_F(KeyringWritesTest, TheStartAsksWhetherTheKeyringAnswers) {
    harness.secrets.failWith = -8;
    model->start();
    EXPECT_FALSE(model->keyringUnavailable()) << "known only once the check ran, off the main thread";
    held.runAll();
    EXPECT_TRUE(model->keyringUnavailable());
    EXPECT_NE(model->notice(), std::optional<std::string>("Password not saved: the keyring can't be reached"))
        << "the check alone says nothing in passing";
}

TEST_F(KeyringWritesTest, AnAnsweringKeyringWithoutItemsIsNoProblem) {
    model->start();
    held.runAll();
    EXPECT_FALSE(model->keyringUnavailable());
}

class SetupCommitTest : public EditingFixture {
public:
    SetupPick sitePick(const std::string& domain, SetupGoal goal) {
        return SetupPick{{SetupPick::Item::Kind::site, domain}, goal, false};
    }
};

TEST_F(SetupCommitTest, PicksBecomeRulesOnceAndKeepTheirProxy) {
    model->setupGoals.set(std::set<SetupGoal>{SetupGoal::oneCountry, SetupGoal::block});
    model->edits().setMode(AppMode::blocked, shop.id);
    model->setupPicks.set({sitePick("xn--bcher-kva.de", SetupGoal::oneCountry), sitePick("ads.example", SetupGoal::block)});
    model->setup().commitPicks();
    EXPECT_EQ(model->list().site(shop.id)->mode, AppMode::proxy);  // taken over, not made twice
    EXPECT_EQ(model->list().site(shop.id)->proxyID, p1.id);
    const auto sitesAfterFirst = model->profile().sites.size();

    // The user moves the rule to another proxy; committing again keeps it there.
    model->edits().setProxy(p2.id, shop.id);
    model->edits().setMode(AppMode::direct, shop.id);
    model->edits().setMode(AppMode::proxy, shop.id);
    model->setup().commitPicks();
    EXPECT_EQ(model->profile().sites.size(), sitesAfterFirst);
    EXPECT_EQ(model->list().site(shop.id)->proxyID, p1.id);  // a site loses its proxy outside proxy mode

    model->edits().setProxy(p2.id, shop.id);
    model->edits().setMode(AppMode::blocked, shop.id);  // a site rule forgets p2 here; an app rule would not
    model->setup().commitPicks();
    EXPECT_EQ(model->list().site(shop.id)->mode, AppMode::proxy);

    // Deselecting a goal removes its picks and the rules made for them.
    const auto ads = model->setup().committed().at("site:ads.example");
    model->setupGoals.set(std::set<SetupGoal>{SetupGoal::oneCountry});
    model->setup().commitPicks();
    EXPECT_FALSE(model->list().site(ads));
    EXPECT_EQ(model->setupPicks().size(), 1u);
}

TEST_F(SetupCommitTest, AnAppRuleKeepsTheProxyTheUserGaveIt) {
    testkit::TemporaryFolder apps;
    std::filesystem::create_directories(std::filesystem::path(apps.path()) / "Tool");
    const auto tool = apps.write("Tool/tool", "#!/bin/true\n", std::filesystem::perms::owner_all);
    std::filesystem::create_symlink(std::filesystem::path(apps.path()) / "Tool", std::filesystem::path(apps.path()) / "Link");
    model->setupPicks.set({SetupPick{{SetupPick::Item::Kind::app, apps.file("Link")}, SetupGoal::oneCountry, false}});
    model->setup().commitPicks();
    const auto id = model->setup().committed().at("app:" + apps.file("Link"));
    const auto routes = model->profile().routes.size();
    model->edits().setProxy(p2.id, id);
    model->edits().setMode(AppMode::direct, id);  // an app rule keeps p2 in every mode
    model->setup().commitPicks();
    // As after a restart: the picks again, nothing remembered of what was made for them.
    const auto picks = model->setupPicks();
    model = harness.make();
    model->setupPicks.set(picks);
    model->setup().commitPicks();
    EXPECT_EQ(model->profile().routes.size(), routes);  // the link names the same app: not added again
    EXPECT_EQ(model->list().route(id)->mode, AppMode::proxy);
    EXPECT_EQ(model->list().route(id)->proxyID, p2.id);
    (void)tool;
}

TEST_F(SetupCommitTest, WithoutProxiesPicksWait) {
    model->profile.mutate([](RoutingProfile& p) { p.proxies.clear(); });
    model->setupPicks.set({sitePick("wait.example", SetupGoal::oneCountry), sitePick("vpn.example", SetupGoal::aroundVPN)});
    model->setupGoals.set(std::set<SetupGoal>{SetupGoal::oneCountry, SetupGoal::aroundVPN});
    model->setup().commitPicks();
    const auto waiting = model->setup().committed().at("site:wait.example");
    const auto around = model->setup().committed().at("site:vpn.example");
    EXPECT_EQ(model->list().site(waiting)->mode, AppMode::direct);
    EXPECT_EQ(model->list().site(around)->mode, AppMode::bypass);
    EXPECT_EQ(model->edits().awaitingProxy(), std::set<Uuid>{waiting});
}

}  // namespace
}  // namespace vorlane::testing
