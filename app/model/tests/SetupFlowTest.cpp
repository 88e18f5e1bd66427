// The setup wizard's model: Next and Back over the stages with the commit on leaving the apps
// stage, the stage counter, the seeding of picks from rules and suggestions (on a temporary XDG
// tree), running setup again without losing rules, the picks the user adds and removes, and
// the done stage's summary.
#include <QSignalSpy>

#include "app/model/SetupSuggestions.h"
#include "app/model/SetupSummary.h"
#include "app/model/tests/EditingFixture.h"

namespace vorlane::testing {
namespace {

namespace fs = std::filesystem;
using ItemKind = SetupPick::Item::Kind;
using Goals = std::set<SetupGoal>;

// A pick as the tables write it: "app:/path" or "site:domain", its goal, whether suggested.
struct PickRow {
    std::string id;
    SetupGoal goal;
    bool suggested;
    friend bool operator==(const PickRow&, const PickRow&) = default;
    friend std::ostream& operator<<(std::ostream& out, const PickRow& row) {
        return out << row.id << "/" << rawValue(row.goal) << (row.suggested ? "/suggested" : "");
    }
};

// A model over an empty profile, with a temporary XDG tree of installed apps.
class SetupFlowTest : public EditingFixture {
public:
    SetupFlowTest() {
        user = folder.file("home/.local/share/applications");
        system = folder.file("usr/share/applications");
        harness.environment.applicationFolders = {user, system};
    }
    void SetUp() override {
        EditingFixture::SetUp();
        model->profile.set(RoutingProfile{});
        settle();
    }

    // An installed app: its program in a folder of its own and its entry in the system folder.
    std::string install(const std::string& id, const std::string& name, const std::string& folderName) {
        const auto program = folder.write("opt/" + folderName + "/" + folderName, "#!/bin/sh\n", fs::perms::owner_all);
        return folder.write("usr/share/applications/" + id + ".desktop",
                            "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + program + " %U\n");
    }
    std::vector<PickRow> picks() const {
        std::vector<PickRow> out;
        for (const auto& pick : model->setupPicks()) out.push_back({pick.id(), pick.goal, pick.suggested});
        return out;
    }
    std::vector<std::string> siteIDs(const std::vector<std::string>& domains) const {
        std::vector<std::string> out;
        for (const auto& domain : domains) out.push_back("site:" + domain);
        return out;
    }
    void goTo(SetupStage stage, Goals goals) {
        model->setupGoals.set(goals);
        model->setupStage.set(stage);
    }

    std::string user, system;
};

TEST_F(SetupFlowTest, NextAndBackOverTheFiveStages) {
    using enum SetupStage;
    const struct {
        const char* name;
        Goals goals;
        SetupStage from;
        bool next;
        SetupStage to;
    } cases[] = {
        {"goals, next", {SetupGoal::oneCountry}, goals, true, engine},
        {"goals, back stays", {SetupGoal::oneCountry}, goals, false, goals},
        {"engine, back", {SetupGoal::oneCountry}, engine, false, goals},
        {"engine, next seeds", {SetupGoal::oneCountry}, engine, true, apps},
        {"apps, next with one-country picks", {SetupGoal::oneCountry}, apps, true, proxy},
        {"apps, next around the VPN only", {SetupGoal::aroundVPN}, apps, true, done},
        {"apps, back", {SetupGoal::oneCountry}, apps, false, engine},
        {"proxy, next", {SetupGoal::oneCountry}, proxy, true, done},
        {"proxy, back", {SetupGoal::oneCountry}, proxy, false, apps},
        {"done, back with a one-country pick", {SetupGoal::oneCountry}, done, false, proxy},
        {"done, back without", {SetupGoal::block}, done, false, apps},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model->setup().restartSetup();
        goTo(c.from, c.goals);
        if (c.from != goals && c.from != engine) model->setup().seedSetupPicks();
        if (c.next) model->setup().nextSetupStage();
        else model->setup().previousSetupStage();
        EXPECT_EQ(model->setupStage(), c.to);
        EXPECT_EQ(harness.settings.value("setupStage"), Json(std::string(rawValue(c.to))));
        EXPECT_EQ(model->section(), HubSection::setup);
        EXPECT_FALSE(model->setupDismissed());
    }
    // Finish on done: dismissed, the protection page, the stage kept.
    goTo(done, {SetupGoal::oneCountry});
    model->setup().nextSetupStage();
    EXPECT_TRUE(model->setupDismissed());
    EXPECT_EQ(harness.settings.value("setupDismissed"), Json(true));
    EXPECT_EQ(model->section(), HubSection::protection);
    EXPECT_EQ(model->setupStage(), done);
}

TEST_F(SetupFlowTest, LeavingTheAppsStageEitherWayCommitsThePicks) {
    for (const bool next : {true, false}) {
        SCOPED_TRACE(next ? "next" : "back");
        model->profile.set(RoutingProfile{});
        model->edits().setAwaitingProxy({});
        model->setup().restartSetup();
        model->setup().chooseSetupGoals({SetupGoal::oneCountry, SetupGoal::block});
        model->setup().nextSetupStage();  // engine to apps: the recommended sites
        ASSERT_EQ(model->setupStage(), SetupStage::apps);
        EXPECT_EQ(model->setupPicks().size(), RecommendedSites::all().size());
        EXPECT_FALSE(model->setup().addSitePick("ads.example", SetupGoal::block));
        EXPECT_TRUE(model->profile().sites.empty()) << "picks are no rules until the stage is left";
        if (next) model->setup().nextSetupStage();
        else model->setup().previousSetupStage();
        EXPECT_EQ(model->setupStage(), next ? SetupStage::proxy : SetupStage::engine);
        ASSERT_EQ(model->profile().sites.size(), RecommendedSites::all().size() + 1);
        EXPECT_EQ(model->profile().sites.back().domain, "ads.example");
        EXPECT_EQ(model->profile().sites.back().mode, AppMode::blocked);
        EXPECT_EQ(model->profile().sites.front().mode, AppMode::direct);  // no proxy yet: waits for one
        EXPECT_EQ(model->edits().awaitingProxy().size(), RecommendedSites::all().size());
    }
}

TEST_F(SetupFlowTest, TheStageCounter) {
    const struct {
        const char* name;
        std::optional<Goals> goals;
        bool seeded;
        std::vector<SetupGoal> picks;
        int steps;
    } cases[] = {
        {"no goals stored: one country", std::nullopt, false, {}, 4},
        {"an empty choice: one country", Goals{}, false, {}, 4},
        {"around the VPN", Goals{SetupGoal::aroundVPN}, false, {}, 3},
        {"one country, not seeded yet", Goals{SetupGoal::oneCountry}, false, {}, 4},
        {"one country, seeded with one of its picks", Goals{SetupGoal::oneCountry}, true, {SetupGoal::oneCountry}, 4},
        {"one country, seeded, none of its picks left", Goals{SetupGoal::oneCountry, SetupGoal::block}, true,
         {SetupGoal::block}, 3},
        {"block, seeded", Goals{SetupGoal::block}, true, {SetupGoal::block}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model->setupGoals.set(c.goals);
        model->setup().setSeeded(c.seeded);
        std::vector<SetupPick> picks;
        int n = 0;
        for (const auto goal : c.picks) picks.push_back({{ItemKind::site, "s" + std::to_string(n++) + ".example"}, goal, false});
        model->setupPicks.set(picks);
        EXPECT_EQ(model->setup().setupStepCount(), c.steps);
        EXPECT_EQ(model->setup().needsProxyStep(), c.steps == 4);
    }
}

TEST_F(SetupFlowTest, SeedingFromRulesOfTheChosenGoals) {
    const auto p = proxy("Berlin", "de.example.net");
    const auto proxied = app("Proxied", "/opt/proxied", AppMode::proxy, p.id);
    const auto blocked = app("Blocked", "/opt/blocked", AppMode::blocked);
    const auto around = app("Around", "/opt/around", AppMode::bypass);
    const auto plain = app("Plain", "/opt/plain", AppMode::direct);
    const auto waiting = app("Waiting", "/opt/waiting", AppMode::direct);
    const auto chat = site("chatgpt.com", AppMode::proxy, p.id);
    const auto shopRule = site("shop.example", AppMode::proxy, p.id);
    const auto ads = site("ads.example", AppMode::blocked);
    const auto local = site("router.lan", AppMode::bypass);
    const auto bank = site("bank.example", AppMode::direct);
    RoutingProfile profile;
    profile.proxies = {p};
    profile.routes = {proxied, blocked, around, plain, waiting};
    profile.sites = {chat, shopRule, ads, local, bank};
    const PickRow oneProxied{"app:/opt/proxied", SetupGoal::oneCountry, true};
    const PickRow oneWaiting{"app:/opt/waiting", SetupGoal::oneCountry, true};
    const PickRow blockedApp{"app:/opt/blocked", SetupGoal::block, false};
    const PickRow aroundApp{"app:/opt/around", SetupGoal::aroundVPN, false};
    const PickRow chatSite{"site:chatgpt.com", SetupGoal::oneCountry, true};  // a recommended site
    const PickRow shopSite{"site:shop.example", SetupGoal::oneCountry, false};
    const PickRow adsSite{"site:ads.example", SetupGoal::block, false};
    const PickRow localSite{"site:router.lan", SetupGoal::aroundVPN, false};
    const struct {
        const char* name;
        std::optional<Goals> goals;
        std::vector<PickRow> picks;
    } cases[] = {
        // Rules of goals not chosen are left out: leaving the stage must not touch them.
        {"one country (none stored)", std::nullopt, {oneProxied, oneWaiting, chatSite, shopSite}},
        {"block alone", Goals{SetupGoal::block}, {blockedApp, adsSite}},
        {"around the VPN and block", Goals{SetupGoal::aroundVPN, SetupGoal::block},
         {blockedApp, aroundApp, adsSite, localSite}},
        {"all three", Goals{SetupGoal::oneCountry, SetupGoal::aroundVPN, SetupGoal::block},
         {oneProxied, blockedApp, aroundApp, oneWaiting, chatSite, shopSite, adsSite, localSite}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model->profile.set(profile);
        model->edits().setAwaitingProxy({waiting.id});
        model->setup().restartSetup();
        model->setupGoals.set(c.goals);
        model->setup().seedSetupPicks();
        EXPECT_EQ(picks(), c.picks);  // no suggestions: the user has rules
        for (const auto& row : c.picks) EXPECT_TRUE(model->setup().committed().contains(row.id)) << row.id;
        EXPECT_EQ(model->setup().committed().size(), c.picks.size());
        model->setup().seedSetupPicks();  // once per run
        EXPECT_EQ(picks(), c.picks);
    }
}

TEST_F(SetupFlowTest, SuggestionsForAUserWithoutRules) {
    const auto telegram = install("org.telegram.desktop", "Telegram Desktop", "Telegram");
    const auto gemini = install("gemini-web", "Gemini", "Gemini");  // found by its name alone
    install("org.example.Editor", "Editor", "Editor");            // not recommended
    // Chrome's only entry is a link into the trash: no installed app.
    const auto trashed = install("chrome-trash", "Chrome", "Chrome");
    fs::create_directories(folder.file("home/.local/share/Trash/files"));
    fs::rename(trashed, folder.file("home/.local/share/Trash/files/google-chrome.desktop"));
    fs::create_directories(user);
    fs::create_symlink(folder.file("home/.local/share/Trash/files/google-chrome.desktop"), user + "/google-chrome.desktop");

    const struct {
        const char* name;
        RoutingProfile profile;
        std::optional<Goals> goals;
        std::vector<std::string> ids;
    } cases[] = {
        {"nothing pinned, one country", {}, Goals{SetupGoal::oneCountry},
         [&] {
             std::vector<std::string> ids{"app:" + gemini, "app:" + telegram};  // in the rows' order
             for (auto& each : siteIDs(RecommendedSites::all())) ids.push_back(each);
             return ids;
         }()},
        {"nothing pinned, around the VPN", {}, Goals{SetupGoal::aroundVPN}, {}},
        {"one app in direct mode", RoutingProfile{{}, {app("Plain", "/opt/plain", AppMode::direct)}, {}, {}},
         Goals{SetupGoal::oneCountry}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model->profile.set(c.profile);
        model->setup().restartSetup();
        model->setupGoals.set(c.goals);
        model->setup().seedSetupPicks();
        std::vector<std::string> ids;
        for (const auto& pick : model->setupPicks()) {
            ids.push_back(pick.id());
            EXPECT_TRUE(pick.suggested);
            EXPECT_EQ(pick.goal, SetupGoal::oneCountry);
        }
        EXPECT_EQ(ids, c.ids);
        EXPECT_TRUE(model->setup().committed().empty());
    }
    // The tiles' names come from the entries.
    EXPECT_EQ(model->setup().look({ItemKind::app, telegram}).name, "Telegram Desktop");
    EXPECT_EQ(model->setup().look({ItemKind::site, "okx.com"}).name, "okx.com");
}

TEST_F(SetupFlowTest, RunningSetupAgainLosesNoRule) {
    const auto p = proxy("Berlin", "de.example.net");
    const auto playerRoute = app("Player", "/opt/player", AppMode::blocked);
    const auto game = app("Game", "/opt/game", AppMode::bypass);
    const auto ads = site("ads.example", AppMode::blocked);
    const auto local = site("router.lan", AppMode::bypass);
    const auto chat = site("chatgpt.com", AppMode::proxy, p.id);
    model->profile.set(RoutingProfile{{p}, {playerRoute, game}, {ads, local, chat}, {}});
    const auto before = model->profile();

    // Again with one country only: the blocked and around-VPN rules are no picks, and stay.
    model->setup().restartSetup();
    model->setup().chooseSetupGoals({SetupGoal::oneCountry});
    model->setup().nextSetupStage();
    EXPECT_EQ(picks(), (std::vector<PickRow>{{"site:chatgpt.com", SetupGoal::oneCountry, true}}));
    model->setup().nextSetupStage();
    model->setup().previousSetupStage();
    model->setup().previousSetupStage();
    EXPECT_EQ(model->profile(), before);

    // With block chosen as well, then unticked on the way back: its picks go, its rules stay.
    model->setup().restartSetup();
    model->setup().chooseSetupGoals({SetupGoal::oneCountry, SetupGoal::block});
    model->setup().nextSetupStage();
    EXPECT_EQ(model->setup().picksForGoal(SetupGoal::block).size(), 2u);
    EXPECT_FALSE(model->setup().addSitePick("tracker.example", SetupGoal::block));  // made by this run
    model->setup().previousSetupStage();  // commits: tracker.example is a rule now
    model->setup().previousSetupStage();
    ASSERT_TRUE(model->list().site(model->setup().committed().at("site:tracker.example")));
    const auto tracker = model->setup().committed().at("site:tracker.example");
    model->setup().chooseSetupGoals({SetupGoal::oneCountry, SetupGoal::aroundVPN});
    model->setup().nextSetupStage();
    // The around-VPN rules came in with their goal.
    EXPECT_EQ(model->setup().picksForGoal(SetupGoal::aroundVPN).size(), 2u);
    model->setup().nextSetupStage();
    EXPECT_TRUE(model->setup().picksForGoal(SetupGoal::block).empty());
    EXPECT_FALSE(model->list().site(tracker)) << "a rule this run made goes with its goal";
    EXPECT_EQ(model->profile(), before) << "every rule from before the run is as it was";

    // Removing a tile is the user's own word: that rule goes, whoever made it.
    model->setup().removePick({ItemKind::site, "router.lan"});
    EXPECT_FALSE(model->list().site(local.id));
    EXPECT_TRUE(model->list().route(game.id));
}

TEST_F(SetupFlowTest, AddingSites) {
    model->setupPicks.set({{{ItemKind::site, "example.com"}, SetupGoal::block, true}});
    const std::string error = "Enter a domain, for example wikipedia.org";
    const struct {
        const char* typed;
        SetupGoal goal;
        std::optional<std::string> error;
        std::vector<PickRow> picks;
    } cases[] = {
        {"", SetupGoal::oneCountry, error, {{"site:example.com", SetupGoal::block, true}}},
        {"   ", SetupGoal::oneCountry, error, {{"site:example.com", SetupGoal::block, true}}},
        {"not a site", SetupGoal::oneCountry, error, {{"site:example.com", SetupGoal::block, true}}},
        {"localhost", SetupGoal::oneCountry, error, {{"site:example.com", SetupGoal::block, true}}},
        // The same site under another goal moves the pick; its "suggested" stays.
        {"https://WWW.Example.com/path?q=1", SetupGoal::aroundVPN, std::nullopt,
         {{"site:example.com", SetupGoal::aroundVPN, true}}},
        {" Bücher.de ", SetupGoal::oneCountry, std::nullopt,
         {{"site:example.com", SetupGoal::aroundVPN, true}, {"site:xn--bcher-kva.de", SetupGoal::oneCountry, false}}},
        {".de", SetupGoal::block, std::nullopt,
         {{"site:example.com", SetupGoal::aroundVPN, true}, {"site:xn--bcher-kva.de", SetupGoal::oneCountry, false},
          {"site:de", SetupGoal::block, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        QSignalSpy changes(model.get(), &AppModel::setupPicksChanged);
        EXPECT_EQ(model->setup().addSitePick(c.typed, c.goal), c.error);
        EXPECT_EQ(picks(), c.picks);
        EXPECT_EQ(changes.count(), c.error ? 0 : 1);
    }
}

TEST_F(SetupFlowTest, AddingAppsFromThePicker) {
    const auto notes = install("org.example.Notes", "Notes", "Notes");
    const auto own = folder.write("usr/share/applications/com.vorlane.app.desktop",
                                  "[Desktop Entry]\nType=Application\nName=Vorlane\nExec=" +
                                      folder.write("opt/Vorlane/vorlane", "#!/bin/sh\n", fs::perms::owner_all) + "\n");
    const auto stray = folder.write("Downloads/stray.desktop",
                                    "[Desktop Entry]\nType=Application\nName=Stray\nExec=/bin/true\n");
    const auto text = folder.write("notes.txt", "not an app");
    model->setup().addAppPicks({notes, own, stray, text}, SetupGoal::block);
    EXPECT_EQ(picks(), (std::vector<PickRow>{{"app:" + notes, SetupGoal::block, false}}));
    // The same app chosen through its folder moves the pick; nothing is added.
    model->setup().addAppPicks({folder.file("opt/Notes")}, SetupGoal::oneCountry);
    EXPECT_EQ(picks(), (std::vector<PickRow>{{"app:" + notes, SetupGoal::oneCountry, false}}));
    EXPECT_EQ(model->setup().look({ItemKind::app, notes}).name, "Notes");

    // Committed, then its tile removed: the rule goes with it.
    model->setup().commitPicks();
    ASSERT_EQ(model->profile().routes.size(), 1u);
    EXPECT_EQ(model->profile().routes.front().application.mainSigningID, "org.example.Notes");
    model->setup().removePick({ItemKind::app, notes});
    EXPECT_TRUE(model->profile().routes.empty());
    EXPECT_TRUE(model->setupPicks().empty());
}

TEST_F(SetupFlowTest, RestartStartsANewRunAndShowsTheWindow) {
    model->setupGoals.set(Goals{SetupGoal::block});
    model->setupDismissed.set(true);
    model->setupStage.set(SetupStage::done);
    model->setup().seedSetupPicks();
    model->setupPicks.set({{{ItemKind::site, "a.example"}, SetupGoal::block, false}});
    QSignalSpy shown(model.get(), &AppModel::mainWindowRequested);
    model->setup().restartSetup();
    EXPECT_TRUE(model->setupPicks().empty());
    EXPECT_FALSE(model->setup().seeded());
    EXPECT_FALSE(model->setupDismissed());
    EXPECT_EQ(model->setupStage(), SetupStage::goals);
    EXPECT_EQ(model->section(), HubSection::setup);
    EXPECT_EQ(model->setupGoals(), Goals{SetupGoal::block});  // the goals stay
    EXPECT_EQ(shown.count(), 1);
}

TEST_F(SetupFlowTest, TheDoneStageSummary) {
    const auto p = proxy("Berlin", "de.example.net");
    const auto pinned = app("Player", "/opt/player", AppMode::blocked);
    const auto plain = app("Plain", "/opt/plain", AppMode::direct);
    auto status = [](std::optional<bool> bypass) {
        EngineStatus s;
        s.bypassAvailable = bypass;
        return std::optional<EngineStatus>(s);
    };
    const struct {
        const char* name;
        EngineAvailability availability;
        Goals goals;
        bool withProxy;
        std::vector<SetupGoal> picks;
        std::optional<EngineStatus> status;
        bool engine, noProxy, killSwitch;
    } cases[] = {
        {"demo counts as running", EngineAvailability::Kind::demo, {SetupGoal::oneCountry}, true,
         {SetupGoal::oneCountry}, std::nullopt, false, false, false},
        {"needs approval", EngineAvailability::Kind::needsApproval, {SetupGoal::oneCountry}, true,
         {SetupGoal::oneCountry}, std::nullopt, true, false, false},
        {"one country without a proxy", EngineAvailability::Kind::running, {SetupGoal::oneCountry}, false,
         {SetupGoal::oneCountry}, std::nullopt, false, true, false},
        {"one-country picks all removed", EngineAvailability::Kind::running, {SetupGoal::oneCountry}, false, {},
         std::nullopt, false, false, false},
        {"no one country, no proxy", EngineAvailability::Kind::running, {SetupGoal::block}, false,
         {SetupGoal::block}, std::nullopt, false, false, false},
        {"around the VPN, no status yet", EngineAvailability::Kind::running, {SetupGoal::aroundVPN}, true,
         {SetupGoal::aroundVPN}, std::nullopt, false, false, false},
        {"around the VPN, status silent", EngineAvailability::Kind::running, {SetupGoal::aroundVPN}, true,
         {SetupGoal::aroundVPN}, status(std::nullopt), false, false, false},
        {"around the VPN blocked", EngineAvailability::Kind::running, {SetupGoal::aroundVPN}, true,
         {SetupGoal::aroundVPN}, status(false), false, false, true},
        {"around the VPN works", EngineAvailability::Kind::running, {SetupGoal::aroundVPN}, true,
         {SetupGoal::aroundVPN}, status(true), false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model->profile.set(RoutingProfile{c.withProxy ? std::vector<ProxyProfile>{p} : std::vector<ProxyProfile>{},
                                          {pinned, plain}, {}, {}});
        model->availability.set(c.availability);
        model->status.set(c.status);
        model->setupGoals.set(c.goals);
        model->setup().setSeeded(true);
        std::vector<SetupPick> list;
        int n = 0;
        for (const auto goal : c.picks) list.push_back({{ItemKind::site, "s" + std::to_string(n++) + ".example"}, goal, false});
        model->setupPicks.set(list);
        const auto summary = setupSummary(model->setupSummaryFacts());
        EXPECT_EQ(summary.pinned, 2u);
        EXPECT_EQ(summary.engineNotRunning, c.engine);
        EXPECT_EQ(summary.noProxy, c.noProxy);
        EXPECT_EQ(summary.killSwitch, c.killSwitch);
    }
}

TEST_F(SetupFlowTest, ServicesOfThePicksOnce) {
    install("chatgpt", "ChatGPT", "ChatGPT");
    model->setupGoals.set(Goals{SetupGoal::oneCountry, SetupGoal::block});
    model->setup().seedSetupPicks();  // ChatGPT's app and its site, among others
    model->setup().addSitePick("okx.com", SetupGoal::block);
    std::vector<std::string> ids;
    for (const auto& service : model->setup().servicesOfPicks()) ids.push_back(service.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"chatgpt", "claude", "gemini", "perplexity", "grok", "binance", "bybit"}));
}

}  // namespace
}  // namespace vorlane::testing
