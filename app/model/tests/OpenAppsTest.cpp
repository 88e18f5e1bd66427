// Running pinned apps and why one should be relaunched; opening, closing and relaunching apps,
// the automatic relaunch of an app started some other way, and the app relaunching itself. The
// processes live in the fake workspace; the fake launcher puts each process it starts there.
#include <QSignalSpy>

#include "app/model/ModelLog.h"
#include "app/model/StoredSettings.h"
#include "app/model/tests/EditingFixture.h"
#include "testkit/RecordingLogger.h"

namespace vorlane::testing {
namespace {

constexpr const char* kBeforeProtection =
    "Running since before protection: its open connections keep their old route. Relaunch it.";
constexpr const char* kOutside = "Opened outside Vorlane: no time zone or WebRTC protection";
constexpr const char* kZone = "Relaunch to apply the time zone";
constexpr const char* kLanguage = "Relaunch to apply the language";

class OpenAppsTest : public EditingFixture {
public:
    void SetUp() override {
        EditingFixture::SetUp();
        notesProgram = folder.write("apps/Notes/notes", "#!/bin/true\n", std::filesystem::perms::owner_all);
        notes = app("Notes", folder.file("apps/Notes"), AppMode::proxy, p1.id);
        notes.application.mainSigningID = "notes";
        notes.application.signingIDs = {"notes"};
        model->profile.mutate([this](RoutingProfile& p) { p.routes.push_back(notes); });
        // What the launcher starts runs from then on, as the user's own process.
        harness.launcher.started = [this](const LaunchRequest& request, std::int32_t pid) {
            harness.workspace.apps.push_back(process(pid, canonicalPath(request.executable), harness.clock.now()));
        };
        settle();
    }

    // A model as new, over a workspace and launcher that have seen nothing yet.
    void fresh() {
        harness.workspace.apps.clear();
        harness.workspace.sent.clear();
        harness.workspace.activated.clear();
        harness.workspace.ignoresTerminate.clear();
        harness.launcher.launched.clear();
        harness.launcher.failure.reset();
        SetUp();
    }

    RunningApp process(std::int32_t pid, const std::string& executable, Date started, std::int32_t parent = 1) const {
        return RunningApp{pid, parent, harness.workspace.selfUid, executable, started, true, 'S'};
    }
    // The rule's app, started some other way `age` seconds ago.
    RunningApp startOutside(std::int32_t pid, double age) {
        auto started = process(pid, notesProgram, harness.clock.now() - age);
        harness.workspace.apps.push_back(started);
        return started;
    }
    void change(const std::function<void(AppRoute&)>& edit) {
        model->profile.mutate([&](RoutingProfile& p) {
            for (auto& rule : p.routes)
                if (rule.id == notes.id) edit(rule);
        });
    }
    AppRoute current() const { return *model->list().route(notes.id); }
    std::optional<std::int32_t> runningPid(const Uuid& id) const {
        const auto it = model->running().find(id);
        return it == model->running().end() ? std::nullopt : std::optional<std::int32_t>(it->second.pid);
    }
    std::size_t terminations() const {
        return static_cast<std::size_t>(std::count_if(harness.workspace.sent.begin(), harness.workspace.sent.end(),
                                                      [](const auto& sent) { return sent.second == ProcessSignal::terminate; }));
    }

    std::string notesProgram;
    AppRoute notes;
};

TEST_F(OpenAppsTest, OneRunningInstancePerRuleAndTheOneInFront) {
    const Date started = harness.clock.now() - 30;
    const auto self = harness.workspace.selfPid;
    const struct {
        const char* name;
        std::vector<RunningApp> apps;
        std::optional<std::int32_t> front;
        std::map<std::string, std::int32_t> running;  // rule name -> pid
        std::optional<std::string> frontmost;
    } cases[] = {
        {"the first listed", {process(501, "/opt/browser/browser", started), process(502, "/opt/browser/browser", started)},
         std::nullopt, {{"Browser", 501}}, std::nullopt},
        {"the active one", {process(501, "/opt/browser/browser", started), process(502, "/opt/browser/browser", started)},
         502, {{"Browser", 502}}, "Browser"},
        {"helpers are no instances",
         {process(502, "/opt/browser/helper", started, 501), process(501, "/opt/browser/browser", started)}, 502,
         {{"Browser", 501}}, std::nullopt},
        {"ended, another user's and the app's own",
         {RunningApp{503, 1, harness.workspace.selfUid, "/opt/mail/mail", started, true, 'Z'},
          RunningApp{504, 1, harness.workspace.selfUid + 1, "/opt/mail/mail", started, true, 'S'},
          process(self, "/opt/mail/mail", started), process(505, "/opt/player/player", started)},
         505, {{"Player", 505}}, "Player"},
        {"a neighbouring folder", {process(506, "/opt/browser-beta/browser", started)}, 506, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        harness.workspace.apps = c.apps;
        harness.workspace.frontmost = c.front;
        model->apps().refreshRunning();
        std::map<std::string, std::int32_t> running;
        for (const auto& [id, app] : model->running()) running[model->list().route(id)->application.name] = app.pid;
        EXPECT_EQ(running, c.running);
        EXPECT_EQ(model->frontmost(), c.frontmost ? std::optional<Uuid>(routeNamed(*c.frontmost).id) : std::nullopt);
    }

    // Nothing changed: nobody is told.
    QSignalSpy runningChanges(model.get(), &AppModel::runningChanged);
    QSignalSpy frontChanges(model.get(), &AppModel::frontmostChanged);
    model->apps().refreshRunning();
    EXPECT_EQ(runningChanges.count(), 0);
    EXPECT_EQ(frontChanges.count(), 0);
}

TEST_F(OpenAppsTest, RelaunchReasons) {
    const Date started = harness.clock.now() - 30;
    const struct {
        const char* name;
        bool runs;
        std::function<void(AppRoute&)> rule;
        std::optional<LaunchRecord> record;
        std::function<void(AppModel&, const Uuid&)> state;
        std::optional<std::string> reason;
        bool openedOutside;
    } cases[] = {
        {"not running", false, [](AppRoute& r) { r.timezone = "Asia/Tokyo"; }, LaunchRecord{600, started, {}, {}}, {},
         std::nullopt, false},
        {"being opened", true, [](AppRoute& r) { r.timezone = "Asia/Tokyo"; }, std::nullopt,
         [](AppModel& m, const Uuid& id) { m.apps().open(id); }, std::nullopt, true},
        {"started before its rule", true, {}, std::nullopt,
         [&](AppModel& m, const Uuid& id) { m.apps().markProtected(id, started + 5); }, kBeforeProtection, true},
        {"started before its rule, direct", true, [](AppRoute& r) { r.mode = AppMode::direct; }, std::nullopt,
         [&](AppModel& m, const Uuid& id) { m.apps().markProtected(id, started + 5); }, std::nullopt, true},
        {"started before protection resumed", true, {}, LaunchRecord{600, started, {}, {}},
         [&](AppModel& m, const Uuid&) { m.protection().noteGap(started + 1); }, kBeforeProtection, false},
        {"started after both", true, {}, std::nullopt,
         [&](AppModel& m, const Uuid& id) {
             m.apps().markProtected(id, started - 60);
             m.protection().noteGap(started - 1);
         },
         std::nullopt, true},
        {"browser opened outside", true, [](AppRoute& r) { r.browser = BrowserProfile{47100}; }, std::nullopt, {},
         kOutside, true},
        {"browser opened outside, direct", true,
         [](AppRoute& r) {
             r.browser = BrowserProfile{47100};
             r.mode = AppMode::direct;
         },
         std::nullopt, {}, std::nullopt, true},
        {"browser launched by the app", true, [](AppRoute& r) { r.browser = BrowserProfile{47100}; },
         LaunchRecord{600, started, {}, {}}, {}, std::nullopt, false},
        {"launched with its language", true, [](AppRoute& r) { r.language = "de"; },
         LaunchRecord{600, started + 9.9, {}, "de"}, {}, std::nullopt, false},
        {"language changed since", true, [](AppRoute& r) { r.language = "fr"; }, LaunchRecord{600, started, {}, "de"},
         {}, kLanguage, false},
        {"zone given since", true, [](AppRoute& r) { r.timezone = "Asia/Tokyo"; }, LaunchRecord{600, started, {}, {}},
         {}, kZone, false},
        {"zone taken away since", true, {}, LaunchRecord{600, started, "Asia/Tokyo", {}}, {}, kZone, false},
        {"zone before language", true,
         [](AppRoute& r) {
             r.timezone = "Asia/Tokyo";
             r.language = "fr";
         },
         std::nullopt, {}, kZone, true},
        {"record of an earlier start", true, [](AppRoute& r) { r.language = "de"; },
         LaunchRecord{600, started - 10, {}, "de"}, {}, kLanguage, true},
        {"record of another process", true, [](AppRoute& r) { r.language = "de"; },
         LaunchRecord{601, started, {}, "de"}, {}, kLanguage, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        if (c.rule) change(c.rule);
        if (c.runs) harness.workspace.apps.push_back(process(600, notesProgram, started));
        if (c.record) model->launches.set({{notes.id, *c.record}});
        if (c.state) c.state(*model, notes.id);
        model->apps().refreshRunning();
        EXPECT_EQ(model->apps().relaunchReason(current()), c.reason);
        EXPECT_EQ(model->apps().openedOutside(notes.id), c.openedOutside);
    }
}

TEST_F(OpenAppsTest, LaunchRecordsMatchTheirProcessAndAreKept) {
    const Date started = harness.clock.now();
    const LaunchRecord record{600, started, std::nullopt, std::nullopt};
    const struct {
        const char* name;
        RunningApp app;
        bool matches;
    } cases[] = {
        {"same start", process(600, notesProgram, started), true},
        {"9.9 s apart", process(600, notesProgram, started - 9.9), true},
        {"10 s apart", process(600, notesProgram, started + 10), false},
        {"no launch date", RunningApp{600, 1, 0, notesProgram, std::nullopt, true, 'S'}, true},
        {"another pid", process(601, notesProgram, started), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(record.matches(c.app), c.matches);
    }

    // Without zone and language the stored form leaves both out, and a new model reads it back.
    model->launches.set({{notes.id, record}, {mail.id, LaunchRecord{601, started, "Asia/Tokyo", "de"}}});
    model->apps().saveLaunches();
    const std::string stored = json::dump(*harness.settings.value(StoredSettings::kLaunches));
    auto count = [&stored](const std::string& key) {
        std::size_t n = 0;
        for (auto at = stored.find(key); at != std::string::npos; at = stored.find(key, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("\"timezone\""), 1u);  // the second record's only
    EXPECT_EQ(count("\"language\""), 1u);
    const auto again = harness.make();
    EXPECT_EQ(again->launches(), model->launches());
}

// The model's log lines, kept for the test to read (the log owns what it is given).
class ModelLogLines final : public platform::Logger {
public:
    explicit ModelLogLines(std::shared_ptr<testkit::RecordingLogger> lines) : lines_(std::move(lines)) {}
    void write(platform::LogLevel level, std::string_view message) override { lines_->write(level, message); }

private:
    std::shared_ptr<testkit::RecordingLogger> lines_;
};

TEST_F(OpenAppsTest, OpeningAPlainAppAndBringingItToTheFront) {
    const auto log = std::make_shared<testkit::RecordingLogger>();
    ModelLog::use(std::make_unique<ModelLogLines>(log));
    struct Restore {
        ~Restore() { ModelLog::use(nullptr); }
    } restore;
    model->launches.set({{notes.id, LaunchRecord{42, harness.clock.now() - 600, "Asia/Tokyo", {}}}});
    model->apps().open(notes.id);
    EXPECT_TRUE(model->apps().isLaunching(notes.id));
    EXPECT_TRUE(harness.launcher.launched.empty());  // from a later turn of the main loop
    model->apps().open(notes.id);                            // busy: ignored
    harness.scheduler.runPending();

    ASSERT_EQ(harness.launcher.launched.size(), 1u);
    EXPECT_EQ(harness.launcher.launched[0].executable, notesProgram);
    EXPECT_TRUE(harness.launcher.launched[0].arguments.empty());
    EXPECT_TRUE(harness.launcher.launched[0].environment.empty());
    EXPECT_FALSE(model->apps().isLaunching(notes.id));
    EXPECT_FALSE(model->launches().contains(notes.id));  // the old record goes with a plain start
    EXPECT_EQ(runningPid(notes.id), 5000);
    EXPECT_EQ(log->count("launched Notes: pid=5000"), 1u) << log->text();
    EXPECT_EQ(newJournal(), (std::vector<std::pair<std::optional<Uuid>, std::string>>{
                                {notes.id, "Notes opened through Vorlane"}}));

    // Running and nothing to apply: brought to the front, nothing else.
    settle();
    QSignalSpy busy(model.get(), &AppModel::launchingChanged);
    model->apps().open(notes.id);
    EXPECT_EQ(harness.workspace.activated, std::vector<std::int32_t>{5000});
    EXPECT_EQ(busy.count(), 0);
    EXPECT_EQ(harness.launcher.launched.size(), 1u);
    EXPECT_TRUE(newJournal().empty());
}

TEST_F(OpenAppsTest, RelaunchingForANewZoneQuitsFirstThenStartsWithIt) {
    startOutside(700, 600);
    model->apps().refreshRunning();
    model->options().setTimezone("Asia/Tokyo", notes.id);
    settle();
    ASSERT_EQ(model->apps().relaunchReason(current()), kZone);

    model->apps().open(notes.id);
    EXPECT_TRUE(model->apps().isLaunching(notes.id));
    EXPECT_FALSE(model->apps().relaunchReason(current()));  // none while busy
    EXPECT_EQ(terminations(), 1u);
    model->apps().open(notes.id);  // busy: ignored
    EXPECT_EQ(terminations(), 1u);
    harness.scheduler.advance(AppLauncher::kSettleAfterQuit - 0.01);
    EXPECT_TRUE(harness.launcher.launched.empty());  // the quit settles first
    harness.scheduler.advance(0.02);

    ASSERT_EQ(harness.launcher.launched.size(), 1u);
    EXPECT_EQ(harness.launcher.launched[0].environment.at("TZ"), "Asia/Tokyo");
    ASSERT_TRUE(model->launches().contains(notes.id));
    EXPECT_EQ(model->launches().at(notes.id),
              (LaunchRecord{5000, *harness.workspace.process(5000)->launchedAt, std::string("Asia/Tokyo"), std::nullopt}));
    EXPECT_EQ(runningPid(notes.id), 5000);
    EXPECT_FALSE(model->apps().relaunchReason(current()));
    EXPECT_FALSE(model->apps().isLaunching(notes.id));
    EXPECT_EQ(newJournal(), (std::vector<std::pair<std::optional<Uuid>, std::string>>{
                                {notes.id, "Notes opened through Vorlane, time zone Tokyo"}}));
}

// Quitting a running app can lose what the user has not saved in it: a relaunch the user asks
// for ("Show", "Relaunch through Vorlane") asks first; declined, the app is left alone.
TEST_F(OpenAppsTest, QuittingARunningAppToRelaunchItAsksFirst) {
    const struct {
        const char* name;
        bool running;
        bool confirmQuit;
        bool answer;
        std::vector<std::string> asked;
        bool relaunched;
    } cases[] = {
        {"confirmed", true, true, true, {"relaunch Notes"}, true},
        {"declined", true, true, false, {"relaunch Notes"}, false},
        {"automatic relaunch", true, false, false, {}, true},
        {"not running: nothing to quit", false, true, false, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        if (c.running) startOutside(700, 600);
        model->apps().refreshRunning();
        change([](AppRoute& r) { r.timezone = "Asia/Tokyo"; });
        settle();
        harness.prompts->asked.clear();
        harness.prompts->answer = c.answer;
        model->apps().open(notes.id, c.confirmQuit);
        harness.scheduler.advance(AppLauncher::kSettleAfterQuit + 0.1);
        EXPECT_EQ(harness.prompts->asked, c.asked);
        EXPECT_EQ(terminations(), c.relaunched && c.running ? 1u : 0u);
        EXPECT_EQ(harness.launcher.launched.size(), c.relaunched ? 1u : 0u);
        EXPECT_FALSE(model->apps().isLaunching(notes.id));
    }
}

TEST_F(OpenAppsTest, FailuresBecomeTheNoticeAndClearTheBusyMark) {
    const LaunchRecord old{42, harness.clock.now() - 600, "Europe/Paris", {}};
    const struct {
        const char* name;
        std::function<void(OpenAppsTest&)> arrange;
        std::string notice;
        std::size_t launches;  // attempts
    } cases[] = {
        {"an app that will not quit",
         [](OpenAppsTest& t) {
             t.startOutside(700, 600);
             t.harness.workspace.ignoresTerminate = {700};
             t.model->apps().launcher().quitPollLimit = 5;
         },
         "Notes didn't quit. Quit it with Ctrl+Q and open it again from Vorlane", 0},
        {"the launcher refuses", [](OpenAppsTest& t) { t.harness.launcher.failure = "Permission denied"; },
         "Permission denied", 1},
        {"the app is gone", [](OpenAppsTest& t) { std::filesystem::remove(t.notesProgram); }, "Notes not found", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        change([](AppRoute& r) { r.timezone = "Asia/Tokyo"; });
        model->launches.set({{notes.id, old}});
        c.arrange(*this);
        model->apps().refreshRunning();
        QSignalSpy busy(model.get(), &AppModel::launchingChanged);
        model->apps().open(notes.id);
        harness.scheduler.advance(2.0);
        EXPECT_EQ(model->notice(), c.notice);
        EXPECT_EQ(harness.launcher.launched.size(), c.launches);
        EXPECT_FALSE(model->apps().isLaunching(notes.id));
        EXPECT_EQ(busy.count(), 2);
        EXPECT_EQ(model->launches().at(notes.id), old);
        EXPECT_TRUE(newJournal().empty());
    }
}

TEST_F(OpenAppsTest, ClosingQuitsTheAppAndJournalsNothing) {
    model->apps().close(notes.id);  // not running: nothing at all
    EXPECT_FALSE(model->apps().isLaunching(notes.id));
    EXPECT_TRUE(harness.workspace.sent.empty());

    const LaunchRecord record{700, harness.clock.now() - 600, {}, {}};
    model->launches.set({{notes.id, record}});
    startOutside(700, 600);
    model->apps().refreshRunning();
    model->apps().close(notes.id);
    EXPECT_TRUE(model->apps().isLaunching(notes.id));
    EXPECT_EQ(harness.workspace.sent, (std::vector<std::pair<std::int32_t, ProcessSignal>>{{700, ProcessSignal::terminate}}));
    harness.scheduler.advance(1.0);
    EXPECT_FALSE(model->apps().isLaunching(notes.id));
    EXPECT_FALSE(model->running().contains(notes.id));
    EXPECT_EQ(model->launches().at(notes.id), record);
    EXPECT_TRUE(newJournal().empty());
    EXPECT_TRUE(harness.launcher.launched.empty());
}

TEST_F(OpenAppsTest, AnAppOpenedOutsideIsRelaunchedInItsZoneOnlyWhenAllowed) {
    const struct {
        const char* name;
        double age;  // of the process, in seconds
        std::function<void(OpenAppsTest&)> arrange;
        bool relaunched;
    } cases[] = {
        {"a moment ago", 1, {}, true},
        {"119 s ago", 119, {}, true},
        {"120 s ago", 120, {}, false},
        {"setting off", 1, [](OpenAppsTest& t) { t.model->autoRelaunch.set(false); }, false},
        {"nothing to apply", 1, [](OpenAppsTest& t) { t.change([](AppRoute& r) { r.timezone.reset(); }); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        change([](AppRoute& r) { r.timezone = "Asia/Tokyo"; });
        model->autoRelaunch.set(true);  // stored: an earlier row may have turned it off
        const auto outside = startOutside(700, c.age);
        model->apps().refreshRunning();
        if (c.arrange) c.arrange(*this);
        const Date asked = harness.clock.now();
        model->apps().relaunchIfOpenedOutside(outside);
        if (!c.relaunched) {
            harness.scheduler.advance(2.0);
            EXPECT_FALSE(model->notice());
            EXPECT_TRUE(harness.workspace.sent.empty());
            EXPECT_TRUE(harness.launcher.launched.empty());
            continue;
        }
        EXPECT_EQ(model->notice(), "Notes opened outside Vorlane, relaunching it in its time zone");
        EXPECT_EQ(model->apps().autoRelaunched().at(notes.id), asked);
        harness.scheduler.advance(0.49);
        EXPECT_TRUE(harness.workspace.sent.empty());  // it settles first
        harness.scheduler.advance(1.0);
        ASSERT_EQ(harness.launcher.launched.size(), 1u);
        EXPECT_EQ(harness.launcher.launched[0].environment.at("TZ"), "Asia/Tokyo");
        EXPECT_FALSE(model->apps().relaunchReason(current()));
    }

    // In demo mode nothing is relaunched; the reason still shows.
    harness.environment.variables["VORLANE_DEMO"] = "1";
    model = harness.make();
    model->profile.mutate([this](RoutingProfile& p) {
        p.routes.push_back(notes);
        p.routes.back().timezone = "Asia/Tokyo";
    });
    harness.workspace.apps = {process(800, notesProgram, harness.clock.now())};
    harness.launcher.launched.clear();
    model->apps().refreshRunning();
    model->apps().relaunchIfOpenedOutside(harness.workspace.apps[0]);
    harness.scheduler.advance(2.0);
    EXPECT_TRUE(harness.launcher.launched.empty());
    EXPECT_EQ(model->apps().relaunchReason(*model->list().route(notes.id)), kZone);
}

TEST_F(OpenAppsTest, TheWatcherRelaunchesALaunchSeenFromOutsideOncePerMinute) {
    change([](AppRoute& r) { r.timezone = "Asia/Tokyo"; });
    model->apps().watchWorkspace();
    startOutside(700, 0);
    harness.scheduler.advance(RunningApps::kWorkspacePollInterval);
    EXPECT_EQ(runningPid(notes.id), 700);
    EXPECT_TRUE(model->notice());
    harness.scheduler.advance(2.0);
    ASSERT_EQ(harness.launcher.launched.size(), 1u);
    EXPECT_EQ(runningPid(notes.id), 5000);

    // The user quits it and starts it the old way again within the minute: left alone.
    harness.workspace.apps.clear();
    harness.scheduler.advance(RunningApps::kWorkspacePollInterval);
    EXPECT_FALSE(model->running().contains(notes.id));
    startOutside(701, 0);
    harness.scheduler.advance(5.0);
    EXPECT_EQ(runningPid(notes.id), 701);
    EXPECT_EQ(harness.launcher.launched.size(), 1u);
    EXPECT_EQ(model->apps().relaunchReason(current()), kZone);

    // More than a minute after the last one, it is relaunched again.
    harness.workspace.apps.clear();
    harness.scheduler.advance(60.0);
    startOutside(702, 0);
    harness.scheduler.advance(RunningApps::kWorkspacePollInterval + 2.0);
    EXPECT_EQ(harness.launcher.launched.size(), 2u);
}

TEST_F(OpenAppsTest, AnAppBeingOpenedIsNotRelaunchedAgain) {
    change([](AppRoute& r) { r.timezone = "Asia/Tokyo"; });
    const auto outside = startOutside(700, 1);
    model->apps().refreshRunning();
    model->apps().open(notes.id, false);  // quit, then start again: under way
    ASSERT_TRUE(model->apps().isLaunching(notes.id));
    model->apps().relaunchIfOpenedOutside(outside);
    EXPECT_TRUE(model->apps().autoRelaunched().empty());
    EXPECT_FALSE(model->notice());
}

TEST_F(OpenAppsTest, AtStartOnlyARecentLaunchIsRelaunched) {
    RoutingProfile withZone = model->profile();
    for (auto& rule : withZone.routes)
        if (rule.id == notes.id) rule.timezone = "Asia/Tokyo";
    std::filesystem::create_directories(profileFile().parent_path());
    platform::writeFileAtomically(profileFile().string(), json::encodeText(withZone), 0600);
    for (const auto& [age, relaunched] : std::vector<std::pair<double, bool>>{{180, false}, {5, true}}) {
        SCOPED_TRACE(age);
        harness.workspace.apps = {process(700, notesProgram, harness.clock.now() - age)};
        harness.launcher.launched.clear();
        model = harness.make();
        harness.scheduler.advance(2.0);
        EXPECT_EQ(harness.launcher.launched.size(), relaunched ? 1u : 0u);
    }
}

TEST_F(OpenAppsTest, TheAppRelaunchesItselfAndQuitsOnlyOnceTheNewInstanceStarted) {
    harness.environment.executable = "/usr/bin/vorlane";
    model = harness.make();
    harness.launcher.started = nullptr;
    model->apps().relaunchSelf();
    ASSERT_EQ(harness.launcher.launched.size(), 1u);
    EXPECT_EQ(harness.launcher.launched[0].executable, "/usr/bin/vorlane");
    EXPECT_EQ(harness.launcher.launched[0].arguments, std::vector<std::string>{"--replacing=1000"});
    EXPECT_EQ(harness.quits, 0);  // from a later turn of the main loop
    harness.scheduler.runPending();
    EXPECT_EQ(harness.quits, 1);

    harness.launcher.failure = "No such file or directory";
    model->apps().relaunchSelf();
    harness.scheduler.advance(1.0);
    EXPECT_EQ(harness.quits, 1);
    EXPECT_EQ(model->notice(), "Couldn't restart Vorlane: No such file or directory");
}

}  // namespace
}  // namespace vorlane::testing
