// The protection watch and its sounds, pause and resume, removal, and proxy checks.
#include <gtest/gtest.h>

#include "app/testing/ModelHarness.h"

namespace vorlane::testing {
namespace {

using Kind = FakeEngineClient::Request::Kind;
using K = EngineAvailability::Kind;

class EngineOperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        model = harness.make();
        RoutingProfile profile;
        profile.routes = {AppRoute::make(Uuid::random(), ApplicationRule{"/opt/A", "A", "a", {"a"}}, AppMode::direct)};
        model->profile.set(profile);
    }
    void become(EngineAvailability availability) {
        model->availability.set(std::move(availability));
    }
    ModelHarness harness;
    std::unique_ptr<AppModel> model;
};

TEST_F(EngineOperationsTest, SoundsFollowTheVerdict) {
    struct Step {
        EngineAvailability availability;
        bool stale;  // the engine kept its old build: a warning line
        std::optional<SoundEvent> sound;
    };
    harness.clock.advance(30);
    const std::vector<Step> steps{
        {K::running, false, SoundEvent::welcome},  // first verdict: protected
        {K::running, false, std::nullopt},
        {EngineAvailability::failed("x"), false, SoundEvent::lost},
        {EngineAvailability::failed("x"), false, std::nullopt},
        {K::running, false, SoundEvent::restored},
        {K::running, true, SoundEvent::attention},  // a warning item appears
        {K::running, true, std::nullopt},
        {K::running, false, std::nullopt},          // the warning went away
        {K::running, true, SoundEvent::attention},  // and came back
        {K::paused, true, SoundEvent::lost},        // paused is not protected
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        become(steps[i].availability);
        model->staleEngine.set(steps[i].stale);
        harness.sounds.played.clear();
        model->protection().watchProtection();
        if (steps[i].sound) {
            EXPECT_EQ(harness.sounds.played, std::vector<SoundEvent>{*steps[i].sound}) << "step " << i;
        } else {
            EXPECT_TRUE(harness.sounds.played.empty()) << "step " << i;
        }
    }
}

TEST_F(EngineOperationsTest, NoFirstVerdictWhileStartingInTheFirstTwentySeconds) {
    become(K::starting);
    harness.clock.advance(5);
    model->protection().watchProtection();
    EXPECT_TRUE(harness.sounds.played.empty());
    harness.clock.advance(20);
    model->protection().watchProtection();
    EXPECT_EQ(harness.sounds.played, std::vector<SoundEvent>{SoundEvent::lost});
}

TEST_F(EngineOperationsTest, AnEmptyListForgetsTheVerdict) {
    harness.clock.advance(30);
    become(K::running);
    model->protection().watchProtection();
    model->profile.set(RoutingProfile{});
    model->protection().watchProtection();
    EXPECT_FALSE(model->protection().soundProtected());
}

TEST_F(EngineOperationsTest, PausingAsksAndWritesTheJournal) {
    become(K::running);
    harness.prompts->answer = false;
    model->engineControl().setPaused(true);
    EXPECT_EQ(harness.prompts->asked, std::vector<std::string>{"pause"});
    EXPECT_TRUE(harness.engine->pauses.empty());
    EXPECT_TRUE(model->history().journal().empty());

    harness.prompts->answer = true;
    model->engineControl().setPaused(true);
    EXPECT_EQ(harness.engine->pauses, std::vector<bool>{true});
    ASSERT_EQ(model->history().journal().size(), 1u);
    EXPECT_EQ(model->history().journal()[0].kind, JournalEntry::Kind::warning);
    EXPECT_EQ(model->availability(), EngineAvailability(K::running));  // the client reports the change
}

TEST_F(EngineOperationsTest, ResumingWhileRunningOnlyMovesTheLastGap) {
    become(K::running);
    model->engineControl().setPaused(false);
    EXPECT_EQ(model->protection().lastGap(), harness.clock.now());
    EXPECT_TRUE(harness.engine->pauses.empty());
}

// The journal records what happened: a pause or resume the system refused (the password dialog
// cancelled, the service not starting) writes no line and is told as a notice; one that went
// through writes its line and no notice.
TEST_F(EngineOperationsTest, OnlyAPauseOrResumeThatHappenedIsJournalled) {
    struct Case {
        bool pause;
        std::optional<std::string> error;
        std::optional<JournalEntry::Kind> line;
    };
    const std::vector<Case> cases{
        {true, "Vorlane could not pause: Request dismissed", std::nullopt},
        {false, "Vorlane could not resume: could not start", std::nullopt},
        {true, std::nullopt, JournalEntry::Kind::warning},
        {false, std::nullopt, JournalEntry::Kind::info},
    };
    for (const auto& c : cases) {
        model = harness.make();
        harness.engine->pauses.clear();
        harness.engine->pauseError = c.error;
        harness.prompts->answer = true;
        become(c.pause ? K::running : K::paused);
        const std::size_t before = model->history().journal().size();
        model->engineControl().setPaused(c.pause);
        EXPECT_EQ(harness.engine->pauses, std::vector<bool>{c.pause});
        const auto& journal = model->history().journal();
        ASSERT_EQ(journal.size(), before + (c.line ? 1u : 0u)) << c.error.value_or("no error");
        if (c.line) {
            EXPECT_EQ(journal.back().kind, *c.line);
        }
        EXPECT_EQ(model->notice(), c.error);
    }
}

TEST_F(EngineOperationsTest, RemovalDeletesPasswordsUnregistersNamesTheProgramAndQuits) {
    ProxyProfile proxy;
    proxy.id = Uuid::random();
    proxy.host = "h";
    proxy.port = 1;
    model->profile.mutate([&](RoutingProfile& p) { p.proxies = {proxy}; });
    ProxyCredentialStore(harness.secrets).save("pw", proxy);
    harness.environment.executable = "/usr/bin/vorlane";
    model = harness.make();
    model->profile.mutate([&](RoutingProfile& p) { p.proxies = {proxy}; });
    harness.loginItems.enabled = true;
    std::optional<std::optional<std::string>> text;
    model->uninstall([&text](std::optional<std::string> result) { text = result; });
    ASSERT_TRUE(text);
    EXPECT_FALSE(*text);
    EXPECT_TRUE(harness.secrets.items.empty());
    EXPECT_FALSE(model->launchAtLogin());
    EXPECT_TRUE(harness.urls.revealed.empty()) << "a program in a system folder is not shown in a file manager";
    EXPECT_EQ(harness.prompts->asked, std::vector<std::string>{"removeData keeping /usr/bin/vorlane"});
    EXPECT_EQ(harness.quits, 1);
}

TEST_F(EngineOperationsTest, AFailedRemovalChangesNothing) {
    harness.engine->uninstallError = "not allowed";
    std::optional<std::optional<std::string>> text;
    model->uninstall([&text](std::optional<std::string> result) { text = result; });
    ASSERT_TRUE(text && *text);
    EXPECT_EQ(**text, "Couldn't remove the Vorlane service: not allowed");
    EXPECT_EQ(harness.quits, 0);
}

// Where the service stops with the app, quitting leaves what is pinned offline until the next
// start: the user is asked, and may turn routing off (a pause, journalled) before quitting.
// Nothing is asked where nothing would be held.
TEST_F(EngineOperationsTest, QuittingAsksWhereTheServiceStopsWithTheApp) {
    const auto site = [](AppMode mode) {
        SiteRule rule;
        rule.id = Uuid::random();
        rule.domain = "example.com";
        rule.mode = mode;
        return rule;
    };
    const auto status = [](std::optional<bool> diverting, std::vector<std::string> pinningErrors) {
        EngineStatus value;
        value.diverting = diverting;
        value.pinningErrors = std::move(pinningErrors);
        return value;
    };
    const struct {
        const char* name;
        bool outlives;         // the service keeps running after a quit
        EngineAvailability availability;
        std::optional<EngineStatus> status;
        bool apps;             // an app rule in the list
        std::optional<SiteRule> site;
        QuitChoice answer;
        std::optional<std::string> pauseError;
        std::vector<std::string> asked;
        int quits;
        std::vector<bool> pauses;
    } cases[] = {
        {"the installed service goes on", true, K::running, status(true, {}), true, {}, QuitChoice::cancel, {}, {}, 1, {}},
        {"quit", false, K::running, status(true, {}), true, {}, QuitChoice::quit, {}, {"quit held"}, 1, {}},
        {"cancel", false, K::running, status(true, {}), true, {}, QuitChoice::cancel, {}, {"quit held"}, 0, {}},
        {"routing off, then quit", false, K::running, status(true, {}), true, {}, QuitChoice::routingOffAndQuit, {},
         {"quit held"}, 1, {true}},
        {"routing off refused", false, K::running, status(true, {}), true, {}, QuitChoice::routingOffAndQuit,
         "Vorlane could not pause: no", {"quit held"}, 0, {true}},
        {"the guard is not there", false, K::running, status(true, {"no BPF file system at /sys/fs/bpf"}), true, {},
         QuitChoice::quit, {}, {"quit not held"}, 1, {}},
        {"no status yet", false, K::starting, std::nullopt, true, {}, QuitChoice::quit, {}, {"quit held"}, 1, {}},
        {"a proxied site only", false, K::running, status(true, {}), false, site(AppMode::proxy), QuitChoice::quit, {},
         {"quit held"}, 1, {}},
        {"a blocked site only", false, K::running, status(true, {}), false, site(AppMode::blocked), QuitChoice::quit,
         {}, {"quit held"}, 1, {}},
        {"a direct site only", false, K::running, status(true, {}), false, site(AppMode::direct), QuitChoice::cancel,
         {}, {}, 1, {}},
        {"paused", false, K::paused, status(true, {}), true, {}, QuitChoice::cancel, {}, {}, 1, {}},
        {"diverting nothing", false, K::running, status(false, {}), true, {}, QuitChoice::cancel, {}, {}, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        harness.environment.serviceOutlivesApp = c.outlives;
        harness.quits = 0;
        model = harness.make();
        harness.engine->pauseError = c.pauseError;
        harness.prompts->quitAnswer = c.answer;
        model->profile.mutate([&](RoutingProfile& p) {
            if (c.apps) p.routes = {AppRoute::make(Uuid::random(), ApplicationRule{"/opt/A", "A", "a", {"a"}}, AppMode::direct)};
            if (c.site) p.sites = {*c.site};
        });
        become(c.availability);
        model->status.set(c.status);
        const std::size_t journalled = model->history().journal().size();
        model->appQuit().request();
        EXPECT_EQ(harness.prompts->asked, c.asked);
        EXPECT_EQ(harness.quits, c.quits);
        EXPECT_EQ(harness.engine->pauses, c.pauses);
        // A pause that went through is in the journal; one refused is a notice.
        const bool paused = !c.pauses.empty() && !c.pauseError;
        EXPECT_EQ(model->history().journal().size(), journalled + (paused ? 1u : 0u));
        if (c.pauseError) {
            EXPECT_EQ(model->notice(), c.pauseError);
        }
    }
}

TEST_F(EngineOperationsTest, AProxyCheckGoesOnceThePushIsAnsweredAndPlaysItsSound) {
    const Uuid proxy = Uuid::random();
    model->proxies().checkProxy(proxy);
    harness.scheduler.runPending();
    EXPECT_EQ(harness.sounds.played, std::vector<SoundEvent>{SoundEvent::check});
    ASSERT_TRUE(harness.engine->waiting(Kind::apply));
    // The engine learns of a proxy added a moment ago before it is asked to check it.
    EXPECT_FALSE(harness.engine->waiting(Kind::check));
    EngineStatus applied;
    applied.stateDigest = model->engine().engineSnapshot().digest();
    harness.engine->answer(Kind::apply, Outcome<EngineStatus>::success(applied));
    ASSERT_TRUE(harness.engine->waiting(Kind::check));
    const auto check = harness.engine->answer(Kind::check, Outcome<EngineStatus>::failure("proxy refused"));
    EXPECT_EQ(check.proxyID, proxy);
    EXPECT_TRUE(check.lookup);
    EXPECT_EQ(model->notice(), "proxy refused");
    EXPECT_EQ(harness.sounds.faded, std::vector<SoundEvent>{SoundEvent::check});
    // The engine has this state now: the next check goes at once, with no push before it.
    model->proxies().checkProxy(proxy);
    harness.scheduler.runPending();
    EXPECT_FALSE(harness.engine->waiting(Kind::apply));
    EXPECT_TRUE(harness.engine->waiting(Kind::check));
}

TEST_F(EngineOperationsTest, LoginItemRegistrationOnceAndItsFailures) {
    model->start();
    EXPECT_EQ(harness.loginItems.registrations, 1);
    EXPECT_TRUE(model->launchAtLogin());
    EXPECT_EQ(model->notice(), "Vorlane will start when you log in. Settings can turn this off.");
    auto again = harness.make();
    again->start();
    EXPECT_EQ(harness.loginItems.registrations, 1);
    harness.loginItems.error = "read-only";
    again->engineControl().registerLoginItem(false);
    EXPECT_EQ(again->notice(), "Launch at login: read-only");
    EXPECT_TRUE(again->launchAtLogin());
}

// A program run from its build folder starts nothing at login on its own, and says nothing;
// installed later, its first start registers it.
TEST_F(EngineOperationsTest, ADevelopmentBuildRegistersNoLoginItem) {
    harness.environment.installed = false;
    auto development = harness.make();
    development->start();
    EXPECT_EQ(harness.loginItems.registrations, 0);
    EXPECT_FALSE(development->launchAtLogin());
    EXPECT_FALSE(development->notice());
    harness.environment.installed = true;
    auto installed = harness.make();
    installed->start();
    EXPECT_EQ(harness.loginItems.registrations, 1);
}

TEST_F(EngineOperationsTest, AffectedItemsAreThePinnedAppsThatRanAndSitesWhenAnyAppRan) {
    const Date gapEnd = harness.clock.now();
    RoutingProfile profile;
    profile.routes = {AppRoute::make(Uuid::random(), ApplicationRule{"/opt/A", "A", "a", {"a"}}, AppMode::proxy),
                      AppRoute::make(Uuid::random(), ApplicationRule{"/opt/B", "B", "b", {"b"}}, AppMode::proxy)};
    const Uuid group = Uuid::random();
    profile.sites = {SiteRule{Uuid::random(), "a.example", AppMode::proxy, std::nullopt, std::nullopt},
                     SiteRule{Uuid::random(), "b.example", AppMode::direct, std::nullopt, std::nullopt},
                     SiteRule{Uuid::random(), "c.example", AppMode::blocked, std::nullopt, group}};
    profile.groups = {SiteGroup{group, "G", SiteGroup::Kind::sites, AppMode::blocked, std::nullopt}};
    model->profile.set(profile);
    RunningApp early;
    early.pid = 50;
    early.uid = 1000;
    early.executable = "/opt/A/a";
    early.launchedAt = gapEnd - 60;
    early.regular = false;
    RunningApp late = early;
    late.pid = 51;
    late.executable = "/opt/B/b";
    late.launchedAt = gapEnd + 1;
    late.regular = true;
    harness.workspace.apps = {early, late};
    EXPECT_EQ(model->recorder().affectedItems(gapEnd), std::set<Uuid>{profile.routes[0].id});
    harness.workspace.apps[0].regular = true;
    EXPECT_EQ(model->recorder().affectedItems(gapEnd), (std::set<Uuid>{profile.routes[0].id, profile.sites[0].id, group}));
}

}  // namespace
}  // namespace vorlane::testing
