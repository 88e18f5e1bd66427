// The protection checklist: the engine and pins lines, every line the checks find with its
// level, texts and buttons, their order, the verdict over them, what each button does, and the
// online services closed or limited where their traffic leaves.
#include <QSignalSpy>

#include "app/model/ProtectionChecklist.h"
#include "app/model/ServiceExposures.h"
#include "app/model/tests/EditingFixture.h"
#include "app/services/Texts.h"

namespace vorlane::testing {
namespace {

using Level = ProtectionItem::Level;
using ActionKind = ProtectionAction::Kind;

// An item written compactly: id, level, title, detail.
struct Line {
    std::string id;
    Level level;
    std::string title;
    std::string detail;
    friend bool operator==(const Line&, const Line&) = default;
};
std::ostream& operator<<(std::ostream& out, const Line& line) {
    return out << "{" << line.id << ", " << static_cast<int>(line.level) << ", " << line.title << ", " << line.detail << "}";
}

std::vector<Line> lines(const std::vector<ProtectionItem>& items) {
    std::vector<Line> out;
    for (const auto& item : items) out.push_back({item.id, item.level, item.title, item.detail});
    return out;
}

ProtectionItem itemWithID(const std::vector<ProtectionItem>& items, const std::string& id) {
    for (const auto& item : items)
        if (item.id == id) return item;
    throw std::runtime_error("no item " + id);
}

class ProtectionChecklistTest : public EditingFixture {
public:
    void SetUp() override {
        // Lists and country names in English.
        TextCatalog::install(nullptr, QLocale(QLocale::English, QLocale::UnitedStates));
        EditingFixture::SetUp();
        model->availability.set(EngineAvailability::Kind::running);
        harness.environment.timeZone = "Europe/Berlin";
    }
    void TearDown() override { TextCatalog::install(nullptr, QLocale::c()); }
    std::vector<ProtectionItem> checks() const { return model->protection().protectionChecks(); }
    void proxies(std::vector<ProxyHealth> healths, std::optional<bool> bypass = {}) {
        EngineStatus status;
        status.proxies = std::move(healths);
        status.bypassAvailable = bypass;
        model->status.set(status);
    }
    static ExitReport report(const std::string& ip, std::optional<std::string> country, std::optional<std::string> zone) {
        ExitReport out;
        out.ip = ip;
        out.country = std::move(country);
        out.timezone = std::move(zone);
        return out;
    }
    static ProxyHealth ok(const Uuid& id, const std::string& ip, std::optional<ExitReport> exit = {}) {
        return ProxyHealth(id, ProxyCheck::ok, ip, 80, {}, {}, std::move(exit));
    }
    static ProxyHealth down(const Uuid& id) { return ProxyHealth(id, ProxyCheck::failed, {}, {}, "timed out"); }
};

TEST_F(ProtectionChecklistTest, EngineAndPinsLines) {
    using Availability = EngineAvailability::Kind;
    const struct {
        EngineAvailability availability;
        Line line;
        std::optional<ProtectionAction> action;
        std::optional<std::string> actionTitle;
    } cases[] = {
        {Availability::paused, {"engine", Level::bad, "Vorlane is paused", "Apps connect as if Vorlane weren’t running"},
         ProtectionAction::of(ActionKind::resume), "Resume"},
        {Availability::running, {"engine", Level::ok, "The Vorlane service is running", ""}, {}, {}},
        {Availability::demo, {"engine", Level::ok, "The Vorlane service is running", ""}, {}, {}},
        {Availability::needsApproval, {"engine", Level::bad, "The Vorlane service isn’t running", "Allow it when the system asks for your password"},
         ProtectionAction::of(ActionKind::openSystemSettings), "Ask for the password again"},
        {EngineAvailability::failed("the daemon exited (status 1)"),
         {"engine", Level::bad, "The Vorlane service isn’t running", "the daemon exited (status 1)"},
         ProtectionAction::of(ActionKind::retry), "Retry"},
        {Availability::installing, {"engine", Level::bad, "The Vorlane service isn’t running", "Installing…"}, {}, {}},
        {Availability::starting, {"engine", Level::bad, "The Vorlane service isn’t running", "Starting…"}, {}, {}},
        {Availability::unknown, {"engine", Level::bad, "The Vorlane service isn’t running", "Starting…"}, {}, {}},
    };
    for (const auto& c : cases) {
        model->availability.set(c.availability);
        const auto items = model->protection().engineAndPinItems();
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(lines({items[0]})[0], c.line);
        EXPECT_EQ(items[0].action, c.action);
        EXPECT_EQ(items[0].actionTitle, c.actionTitle);
        EXPECT_EQ(lines({items[1]})[0], (Line{"apps", Level::ok, "Pinned: 6", ""}));  // 3 apps, 2 sites alone, 1 group
    }
    // The service answers but diverts nothing: it runs, and protects nothing.
    model->availability.set(Availability::running);
    EngineStatus status;
    status.diverting = false;
    model->status.set(status);
    EXPECT_EQ(lines({model->protection().engineAndPinItems()[0]})[0],
              (Line{"engine", Level::bad, "Vorlane is not routing",
                    "The Vorlane service runs, but no traffic of this computer reaches it"}));
    status.diverting = true;
    model->status.set(status);
    EXPECT_EQ(model->protection().engineAndPinItems()[0].title, "The Vorlane service is running");

    // Nothing pinned: a problem, with the first step as its button.
    model->profile.set(RoutingProfile{});
    const auto pins = model->protection().engineAndPinItems()[1];
    EXPECT_EQ(lines({pins})[0], (Line{"apps", Level::bad, "Nothing pinned", ""}));
    EXPECT_EQ(pins.action, ProtectionAction::of(ActionKind::addApps));
    EXPECT_EQ(pins.actionTitle, "Choose");
}

TEST_F(ProtectionChecklistTest, NothingPinnedNothingTraced) {
    model->profile.set(RoutingProfile{});
    EXPECT_EQ(lines(checks()), (std::vector<Line>{{"rest", Level::ok, "Other apps and sites use the regular network",
                                                   "Through your VPN or directly"}}));
    EXPECT_EQ(model->protection().protectionVerdict(), ProtectionVerdict::notProtected(1));
}

TEST_F(ProtectionChecklistTest, AServiceThatDivertsNothingProtectsNothing) {
    proxies({ok(p1.id, "203.0.113.5"), ok(p2.id, "203.0.113.6")});
    ASSERT_EQ(model->protection().protectionVerdict(), ProtectionVerdict::protectedWith(0));
    ASSERT_EQ(model->protection().menuBarState(), MenuBarState::ok);

    auto status = *model->status();
    status.diverting = false;
    model->status.set(status);
    const auto& protection = model->protection();
    EXPECT_TRUE(protection.notRouting());
    EXPECT_EQ(protection.protectionVerdict(), ProtectionVerdict::notProtected(1));
    EXPECT_EQ(protection.menuBarState(), MenuBarState::off);
    const RouteState app = protection.routeState(routeNamed("Browser"));
    EXPECT_EQ(app.title, "Not routing");
    EXPECT_EQ(app.tone, Tone::warning);
    EXPECT_EQ(protection.siteState(news).title, "Not routing");
    // Its proxies still work: their lines stay what they are.
    EXPECT_EQ(itemWithID(checks(), "proxy|" + p1.id.text()).level, Level::ok);
}

TEST_F(ProtectionChecklistTest, LinesOfEveryKindAndTheirOrder) {
    // Berlin carries the browser and the news site; Tokyo the group of video and music (which
    // is in proxy mode only through video); a third proxy is used by nothing.
    const auto unused = proxy("Spare", "");
    const auto bypassed = app("Terminal", "/opt/terminal", AppMode::bypass);
    model->profile.mutate([&](RoutingProfile& p) {
        p.proxies.push_back(unused);
        p.routes.push_back(bypassed);
    });
    model->staleEngine.set(true);
    model->networkSeen.set(NetworkSeen{NetworkSeen::Seen{"198.51.100.7", "NL"}, NetworkSeen::Seen{"192.0.2.8", "ID"}, {}});
    proxies({ok(p1.id, "203.0.113.5", report("203.0.113.5", "DE", "Europe/Berlin")), down(p2.id), down(unused.id)}, false);

    const std::vector<Line> expected{
        {"proxy|" + p1.id.text(), Level::ok, "Through proxy Berlin, Germany, time zone Berlin", "Browser and news.example"},
        {"bypass", Level::ok, "Around the VPN, seen as Indonesia", "Terminal"},
        {"blocked", Level::ok, "No network access", "Player"},
        {"rest", Level::ok, "Other apps and sites are seen as Netherlands", "Through your VPN or directly"},
        {"down|" + p2.id.text(), Level::bad, "Proxy Tokyo isn’t responding", "No network until it’s back: Streaming"},
        {"killswitch", Level::bad, "Around VPN gets no answer",
         "Nothing answers over Wi‑Fi or Ethernet without the VPN: the VPN kill switch or the network itself blocks it. "
         "No network meanwhile: Terminal"},
        {"stale", Level::warning, "The Vorlane service wasn’t updated",
         "Vorlane was updated, but the previous Vorlane service is still running. Restart Vorlane to finish the update"},
    };
    EXPECT_EQ(lines(checks()), expected);

    const auto items = checks();
    const auto stale = itemWithID(items, "stale");
    EXPECT_EQ(stale.action, ProtectionAction::of(ActionKind::restartApp));
    EXPECT_EQ(stale.actionTitle, "Restart Vorlane");
    const auto outage = itemWithID(items, "down|" + p2.id.text());
    EXPECT_EQ(outage.action, ProtectionAction::on(ActionKind::openProxy, p2.id));
    EXPECT_EQ(outage.actionTitle, "Open");
    EXPECT_EQ(outage.secondary, ProtectionAction::on(ActionKind::ignoreDown, p2.id));
    EXPECT_EQ(outage.secondaryTitle, "Ignore");
    EXPECT_FALSE(outage.ignored);
    EXPECT_FALSE(itemWithID(items, "killswitch").hasAction());
    EXPECT_EQ(model->protection().protectionVerdict(), ProtectionVerdict::notProtected(2));

    // Ignored, the outage drops below the warning and stops counting.
    model->protection().perform(ProtectionAction::on(ActionKind::ignoreDown, p2.id));
    model->status.set(model->status());  // the next poll keeps it ignored while the proxy is down
    const auto after = checks();
    EXPECT_EQ(after.back().id, "down|" + p2.id.text());
    EXPECT_EQ(after.back().level, Level::unknown);
    EXPECT_TRUE(after.back().ignored);
    EXPECT_EQ(after.back().detail, "Ignored until it’s back. No network meanwhile: Streaming");
    EXPECT_FALSE(after.back().hasSecondary());
    EXPECT_EQ(model->protection().protectionVerdict(), ProtectionVerdict::notProtected(1));  // the kill switch
}

TEST_F(ProtectionChecklistTest, ALoginWithoutAPasswordIsJudgedAsTheEngineUsesIt) {
    using SentKind = FakeEngineClient::Request::Kind;
    // Everything the user is told about the browser's proxy while the engine reports it working.
    const auto told = [this] {
        proxies({ok(p1.id, "203.0.113.5"), ok(p2.id, "203.0.113.6")});
        const auto& protection = model->protection();
        return std::tuple{protection.routeState(routeNamed("Browser")), protection.siteState(news), lines(checks()),
                          protection.protectionVerdict(), protection.menuBarState()};
    };
    const auto withoutLogin = told();
    ASSERT_EQ(std::get<0>(withoutLogin).tone, Tone::proxy);

    // The proxy form takes a login with an empty password; no password is stored for it.
    QSignalSpy profiles(model.get(), &AppModel::profileChanged);
    ProxyProfile edited = p1;
    edited.username = "me";
    model->proxies().updateProxy(edited, "");
    EXPECT_EQ(profiles.count(), 1);
    EXPECT_FALSE(model->passwords().contains(p1.id));

    // The engine gets the login without a password and logs in with an empty one.
    QSignalSpy statuses(model.get(), &AppModel::statusChanged);
    harness.scheduler.advance(1.0);
    ASSERT_TRUE(harness.engine->waiting(SentKind::apply));
    const auto pushed = harness.engine->answer(SentKind::apply, Outcome<EngineStatus>::success(EngineStatus{}));
    ASSERT_TRUE(pushed.state);
    EXPECT_FALSE(pushed.state->secrets.contains(p1.id.text()));
    const SettingsOutcome used = pushed.state->proxySettings(p1.id);
    ASSERT_TRUE(std::holds_alternative<ProxySettings>(used)) << std::get<Refusal>(used).text;
    EXPECT_EQ(std::get<ProxySettings>(used).username, "me");
    EXPECT_EQ(std::get<ProxySettings>(used).password, "");
    EXPECT_GE(statuses.count(), 1) << "the engine's answer reached the model";

    // The app agrees: the route works, nothing needs setting up, the tray is calm.
    EXPECT_EQ(told(), withoutLogin);
}

TEST_F(ProtectionChecklistTest, ProxyLines) {
    const struct {
        const char* name;
        std::function<void(ProtectionChecklistTest&)> prepare;
        std::vector<Line> berlin;  // the lines of Berlin, the proxy of the browser and news.example
    } cases[] = {
        {"not reported yet", [](auto&) {},
         {{"proxy|", Level::ok, "Through proxy Berlin", "Browser and news.example"}}},
        {"a report of an earlier address",
         [](auto& t) { t.proxies({ok(t.p1.id, "203.0.113.5", report("203.0.113.99", "DE", "Europe/Berlin"))}); },
         {{"proxy|", Level::ok, "Through proxy Berlin", "Browser and news.example"}}},
        {"a country and a zone the system does not know",
         [](auto& t) { t.proxies({ok(t.p1.id, "203.0.113.5", report("203.0.113.5", "JP", "Mars/Olympus"))}); },
         {{"proxy|", Level::ok, "Through proxy Berlin, Japan", "Browser and news.example"}}},
        {"a zone without a country",
         [](auto& t) { t.proxies({ok(t.p1.id, "203.0.113.5", report("203.0.113.5", {}, "Asia/Tokyo"))}); },
         {{"proxy|", Level::ok, "Through proxy Berlin", "Browser and news.example"}}},
        {"a login without a password: the engine logs in with an empty one",
         [](auto& t) {
             t.model->profile.mutate([](RoutingProfile& p) { p.proxies[0].username = "me"; });
             t.proxies({ok(t.p1.id, "203.0.113.5")});
         },
         {{"proxy|", Level::ok, "Through proxy Berlin", "Browser and news.example"}}},
        {"a login without a password that the proxy refuses: the missing password, said as such",
         [](auto& t) {
             t.model->profile.mutate([](RoutingProfile& p) { p.proxies[0].username = "me"; });
             t.proxies({down(t.p1.id)});
         },
         {{"password|", Level::bad, "Proxy Berlin has no password",
           "Its password isn’t in the keyring, and the proxy lets nothing through without it. No network until you "
           "type it: Browser and news.example"}}},
        {"the same while the keyring can't be reached: that is why",
         [](auto& t) {
             t.model->profile.mutate([](RoutingProfile& p) { p.proxies[0].username = "me"; });
             t.model->keyringUnavailable.set(true);
             t.proxies({down(t.p1.id)});
         },
         {{"password|", Level::bad, "Proxy Berlin has no password",
           "The keyring can’t be reached, so Vorlane couldn’t read its password. No network until you type it: "
           "Browser and news.example"}}},
        {"a login with its password, refused: not responding",
         [](auto& t) {
             t.model->profile.mutate([](RoutingProfile& p) { p.proxies[0].username = "me"; });
             t.model->passwords.set({{t.p1.id, "secret"}});
             t.proxies({down(t.p1.id)});
         },
         {{"down|", Level::bad, "Proxy Berlin isn’t responding", "No network until it’s back: Browser and news.example"}}},
        {"not set up wins over down",
         [](auto& t) {
             t.model->profile.mutate([](RoutingProfile& p) { p.proxies[0].port = 0; });
             t.proxies({down(t.p1.id)});
         },
         {{"setup|", Level::bad, "Proxy Berlin isn’t set up",
           "No server or password. No network until it’s fixed: Browser and news.example"}}},
        {"unused by anything: no line, down or not",
         [](auto& t) {
             t.model->profile.mutate([](RoutingProfile& p) {
                 p.routes[0].mode = AppMode::direct;
                 p.sites[0].mode = AppMode::blocked;
             });
             t.proxies({down(t.p1.id)});
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.prepare(*this);
        std::vector<Line> berlin;
        for (auto line : lines(checks())) {
            if (line.id.ends_with(p1.id.text())) {
                line.id.resize(line.id.size() - p1.id.text().size());
                berlin.push_back(line);
            }
        }
        EXPECT_EQ(berlin, c.berlin);
    }
    // The missing password's line offers to type it.
    SetUp();
    model->profile.mutate([](RoutingProfile& p) { p.proxies[0].username = "me"; });
    model->passwords.set({});
    proxies({down(p1.id)});
    const auto password = itemWithID(checks(), "password|" + p1.id.text());
    EXPECT_EQ(password.action, ProtectionAction::on(ActionKind::typePassword, p1.id));
    EXPECT_EQ(password.actionTitle, "Type password");
    EXPECT_FALSE(password.hasSecondary());
    // The group's three sites are named once, by the group.
    model->profile.mutate([this](RoutingProfile& p) {
        p.sites.push_back(site("clips.example", AppMode::proxy, p2.id, group.id));
        p.sites.push_back(site("live.example", AppMode::proxy, p2.id, group.id));
    });
    EXPECT_EQ(itemWithID(checks(), "proxy|" + p2.id.text()).detail, "Streaming");
    // Identifiers are written in upper case.
    EXPECT_EQ(p2.id.text(), QString::fromStdString(p2.id.text()).toUpper().toStdString());
}

TEST_F(ProtectionChecklistTest, RulesWaitingForAProxy) {
    model->edits().setAwaitingProxy({mail.id, player.id, video.id, music.id, news.id});
    const auto line = itemWithID(checks(), "noproxy");
    EXPECT_EQ(lines({line})[0], (Line{"noproxy", Level::bad, "No proxy yet",
                                      "These should keep one country but use the regular network for now: Mail, "
                                      "Player, news.example, and Streaming"}));
    EXPECT_EQ(line.action, ProtectionAction::of(ActionKind::addProxy));
    EXPECT_EQ(line.actionTitle, "Add");
}

TEST_F(ProtectionChecklistTest, TimeZoneAgainstTheExit) {
    // Berlin's exit is in Paris (the same offset as Berlin all year); Tokyo's in Tokyo.
    proxies({ok(p1.id, "203.0.113.5", report("203.0.113.5", "FR", "Europe/Paris")),
             ok(p2.id, "203.0.113.6", report("203.0.113.6", "JP", "Asia/Tokyo"))});
    const struct {
        const char* name;
        std::optional<Uuid> proxy;
        std::optional<std::string> zone;
        std::string machine;
        std::optional<Line> line;
    } cases[] = {
        {"same offset, other zone", p1.id, "Europe/Berlin", "Asia/Tokyo", std::nullopt},
        {"no zone: the machine's is compared", p1.id, std::nullopt, "Asia/Tokyo",
         Line{"zone|", Level::bad, "Browser goes through proxy France with time zone Tokyo",
              "Change the proxy or pick the matching time zone"}},
        {"a zone the system does not know: the machine's", p2.id, "Mars/Olympus", "Asia/Tokyo", std::nullopt},
        {"no report of the exit", Uuid::random(), "America/New_York", "Asia/Tokyo", std::nullopt},
        {"a rule's own zone", p2.id, "America/New_York", "Asia/Tokyo",
         Line{"zone|", Level::bad, "Browser goes through proxy Japan with time zone New York",
              "Change the proxy or pick the matching time zone"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        harness.environment.timeZone = c.machine;
        model = harness.make();
        RoutingProfile p;
        p.proxies = {p1, p2};
        auto rule = browser;
        rule.proxyID = c.proxy;
        rule.timezone = c.zone;
        // A rule that follows its exit takes the exit's zone by itself.
        rule.timezoneFollowsExit = false;
        p.routes = {rule};
        model->profile.set(p);
        model->availability.set(EngineAvailability::Kind::running);
        proxies({ok(p1.id, "203.0.113.5", report("203.0.113.5", "FR", "Europe/Paris")),
                 ok(p2.id, "203.0.113.6", report("203.0.113.6", "JP", "Asia/Tokyo"))});
        std::optional<Line> found;
        for (const auto& item : checks()) {
            if (!item.id.starts_with("zone|")) continue;
            EXPECT_EQ(item.id, "zone|" + rule.id.text());
            found = Line{"zone|", item.level, item.title, item.detail};
            const std::string exitZone = c.proxy == p1.id ? "Europe/Paris" : "Asia/Tokyo";
            EXPECT_EQ(item.action, ProtectionAction::setZone(rule.id, exitZone));
            EXPECT_EQ(item.actionTitle, c.proxy == p1.id ? "Set Paris" : "Set Tokyo");
        }
        EXPECT_EQ(found, c.line);
    }
    // Without a country the proxy's name stands in (the last case's rule).
    proxies({ok(p2.id, "203.0.113.6", report("203.0.113.6", {}, "Asia/Tokyo"))});
    EXPECT_EQ(itemWithID(checks(), "zone|" + model->profile().routes[0].id.text()).title,
              "Browser goes through proxy Tokyo with time zone New York");
}

TEST_F(ProtectionChecklistTest, RelaunchLines) {
    const std::string program = folder.write("apps/Notes/notes", "#!/bin/true\n", std::filesystem::perms::owner_all);
    auto rule = app("Notes", folder.file("apps/Notes"), AppMode::blocked);
    rule.application.mainSigningID = "notes";
    rule.application.signingIDs = {"notes"};
    const struct {
        const char* name;
        AppMode mode;
        std::function<void(AppRoute&, ProtectionChecklistTest&)> prepare;
        std::optional<Level> level;
    } cases[] = {
        {"a language to apply", AppMode::blocked, [](AppRoute& r, auto&) { r.language = "fr"; }, Level::warning},
        {"around the VPN too", AppMode::bypass, [](AppRoute& r, auto&) { r.timezone = "Asia/Tokyo"; }, Level::warning},
        {"never for a direct rule", AppMode::direct, [](AppRoute& r, auto&) { r.timezone = "Asia/Tokyo"; }, std::nullopt},
        {"running since before protection", AppMode::blocked,
         [](AppRoute&, auto& t) { t.model->protection().noteGap(t.harness.clock.now() - 1); }, Level::bad},
        {"a browser opened outside", AppMode::proxy, [](AppRoute& r, auto&) { r.browser = BrowserProfile{47102}; },
         Level::bad},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Started long enough ago not to be relaunched by itself.
        harness.workspace.apps = {RunningApp{4200, 1, harness.workspace.selfUid, program, harness.clock.now() - 300, true, 'S'}};
        SetUp();
        auto each = rule;
        each.mode = c.mode;
        each.proxyID = c.mode == AppMode::proxy ? std::optional(p1.id) : std::nullopt;
        c.prepare(each, *this);
        model->profile.mutate([&each](RoutingProfile& p) { p.routes.push_back(each); });
        model->apps().refreshRunning();
        std::optional<Level> level;
        for (const auto& item : checks()) {
            if (item.id != "relaunch|" + each.id.text()) continue;
            level = item.level;
            EXPECT_EQ(item.title, "Notes: relaunch needed");
            EXPECT_EQ(item.detail, model->apps().relaunchReason(each).value_or("?"));
            EXPECT_EQ(item.action, ProtectionAction::on(ActionKind::relaunch, each.id));
            EXPECT_EQ(item.actionTitle, "Relaunch");
        }
        EXPECT_EQ(level, c.level);
    }
}

// What the service says of its own hold on the pinned apps (its kernel records kept while it is
// away, every pinned process and socket recorded) is a warning in its own words; nothing said,
// no line.
TEST_F(ProtectionChecklistTest, TheServicesReportsOnItsHoldOnPinnedAppsAreAWarning) {
    EngineStatus status;
    status.proxies = {ok(p1.id, "203.0.113.5"), ok(p2.id, "203.0.113.6")};
    status.pinningErrors = std::vector<std::string>{};
    model->status.set(status);
    for (const auto& item : checks()) EXPECT_NE(item.id, "pinning");
    EXPECT_EQ(model->protection().protectionVerdict(), ProtectionVerdict::protectedWith(0));

    status.pinningErrors = std::vector<std::string>{"cannot keep pinned apps offline while the daemon is away (no BPF)",
                                                    "the kernel could not note 3 pinned processes"};
    model->status.set(status);
    const auto pinning = itemWithID(checks(), "pinning");
    EXPECT_EQ(pinning.level, Level::warning);
    EXPECT_EQ(pinning.title, "Some pinned apps may connect directly");
    EXPECT_EQ(pinning.detail,
              "The Vorlane service reports: cannot keep pinned apps offline while the daemon is away (no BPF); "
              "the kernel could not note 3 pinned processes");
    EXPECT_FALSE(pinning.hasAction());
    EXPECT_EQ(model->protection().protectionVerdict(), ProtectionVerdict::protectedWith(1));
}

// What the service reports of its hold on pinned apps for the app to word: each reason its guard
// does not hold them (or the proxied and blocked sites) while it is away in plain words, with
// its own words only where they name what to act on, and what the system could not note as
// counts. Each is a warning; everything held, no line.
TEST_F(ProtectionChecklistTest, TheServicesHoldOnPinnedAppsIsSaidInPlainWords) {
    using Guard = PinningReport::Guard;
    struct Row {
        const char* what;
        PinningReport report;
        const char* guardTitle;   // null: no "guard" line
        const char* guardDetail;
        const char* pinningDetail;  // null: no "pinning" line
    };
    const Row rows[] = {
        {"everything held", PinningReport{Guard::held, {}, 0, 0, {}}, nullptr, nullptr, nullptr},
        {"no BPF file system", PinningReport{Guard::noFileSystem, "no BPF file system at /sys/fs/bpf", 0, 0, {}},
         "Pinned apps aren’t kept offline while the Vorlane service is away",
         "This system has no BPF file system for the Vorlane service, so if the service stops or crashes, pinned apps "
         "can connect directly until it’s back",
         nullptr},
        {"a folder another user made",
         PinningReport{Guard::folderRefused,
                       "the pin folder is not the daemon's own: owned by another user: /sys/fs/bpf/vorlane", 0, 0, {}},
         "Pinned apps aren’t kept offline while the Vorlane service is away",
         "Another user made or opened the folder where the Vorlane service keeps pinned apps offline, so it doesn’t "
         "trust it. Remove that folder and restart the service (the pin folder is not the daemon's own: owned by "
         "another user: /sys/fs/bpf/vorlane)",
         nullptr},
        {"kernel programs that cannot be pinned",
         PinningReport{Guard::unavailable, "cannot load the BPF programs: Operation not permitted", 0, 0, {}},
         "Pinned apps aren’t kept offline while the Vorlane service is away",
         "This system doesn’t let the Vorlane service keep pinned apps offline when it stops, so if it stops or crashes "
         "they can connect directly until it’s back (cannot load the BPF programs: Operation not permitted)",
         nullptr},
        {"lookups of sites not held", PinningReport{Guard::appsOnly, "cannot tell DNS questions apart", 0, 0, {}},
         "Proxied and blocked sites aren’t held while the Vorlane service is away",
         "This system can’t tell DNS lookups apart by name, so if the Vorlane service stops or crashes, other apps can "
         "look up proxied or blocked sites and reach them directly until it’s back",
         nullptr},
        {"processes and connections not noted", PinningReport{Guard::held, {}, 3, 2, {}}, nullptr, nullptr,
         "The system couldn’t follow 3 processes of pinned apps (too many at once): their connections weren’t routed "
         "by their rules. Vorlane couldn’t tell which pinned app opened 2 connections: they were refused, or may have "
         "gone out directly."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EngineStatus status;
        status.proxies = {ok(p1.id, "203.0.113.5"), ok(p2.id, "203.0.113.6")};
        status.pinningErrors = std::vector<std::string>{"the service's own words"};
        status.pinning = row.report;
        model->status.set(status);
        const auto items = checks();
        const auto has = [&](const char* id) {
            return std::any_of(items.begin(), items.end(), [&](const ProtectionItem& item) { return item.id == id; });
        };
        ASSERT_EQ(has("guard"), row.guardTitle != nullptr);
        if (row.guardTitle) {
            const auto guard = itemWithID(items, "guard");
            EXPECT_EQ(guard.level, Level::warning);
            EXPECT_EQ(guard.title, row.guardTitle);
            EXPECT_EQ(guard.detail, row.guardDetail);
        }
        ASSERT_EQ(has("pinning"), row.pinningDetail != nullptr);
        if (row.pinningDetail) {
            const auto pinning = itemWithID(items, "pinning");
            EXPECT_EQ(pinning.level, Level::warning);
            EXPECT_EQ(pinning.title, "Some pinned apps may have connected directly");
            EXPECT_EQ(pinning.detail, row.pinningDetail);
        }
        for (const auto& item : items) EXPECT_EQ(item.detail.find("the service's own words"), std::string::npos);
    }
}

TEST_F(ProtectionChecklistTest, VerdictCountsBadLinesElseWarnings) {
    const struct {
        const char* name;
        std::function<void(ProtectionChecklistTest&)> prepare;
        ProtectionVerdict verdict;
    } cases[] = {
        {"nothing wrong", [](auto& t) { t.proxies({ok(t.p1.id, "203.0.113.5"), ok(t.p2.id, "203.0.113.6")}); },
         ProtectionVerdict::protectedWith(0)},
        {"one warning",
         [](auto& t) {
             t.proxies({ok(t.p1.id, "203.0.113.5"), ok(t.p2.id, "203.0.113.6")});
             t.model->staleEngine.set(true);
         },
         ProtectionVerdict::protectedWith(1)},
        {"one bad line among warnings: warnings not counted",
         [](auto& t) {
             t.proxies({ok(t.p1.id, "203.0.113.5"), down(t.p2.id)});
             t.model->staleEngine.set(true);
         },
         ProtectionVerdict::notProtected(1)},
        {"an ignored outage no longer counts",
         [](auto& t) {
             t.proxies({ok(t.p1.id, "203.0.113.5"), down(t.p2.id)});
             t.model->protection().perform(ProtectionAction::on(ActionKind::ignoreDown, t.p2.id));
         },
         ProtectionVerdict::protectedWith(0)},
        {"paused", [](auto& t) { t.model->availability.set(EngineAvailability::Kind::paused); },
         ProtectionVerdict::notProtected(1)},
        {"nothing pinned", [](auto& t) { t.model->profile.set(RoutingProfile{}); },
         ProtectionVerdict::notProtected(1)},
        {"nothing pinned, with a warning: warnings not counted",
         [](auto& t) {
             t.model->profile.set(RoutingProfile{});
             t.model->staleEngine.set(true);
         },
         ProtectionVerdict::notProtected(1)},
        {"nothing pinned, and the engine not running: two problems",
         [](auto& t) {
             t.model->profile.set(RoutingProfile{});
             t.model->availability.set(EngineAvailability::Kind::starting);
         },
         ProtectionVerdict::notProtected(2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.prepare(*this);
        EXPECT_EQ(model->protection().protectionVerdict(), c.verdict);
    }
}

TEST_F(ProtectionChecklistTest, EachActionDoesItsOneThing) {
    const std::string program = folder.write("apps/Notes/notes", "#!/bin/true\n", std::filesystem::perms::owner_all);
    auto notes = app("Notes", folder.file("apps/Notes"), AppMode::proxy, p2.id);
    notes.application.mainSigningID = "notes";
    notes.application.signingIDs = {"notes"};
    notes.timezoneFollowsExit = false;
    harness.environment.executable = "/usr/bin/vorlane";
    const struct {
        const char* name;
        std::function<ProtectionAction(ProtectionChecklistTest&, const AppRoute&)> action;
        std::function<void(ProtectionChecklistTest&, const AppRoute&)> check;
        bool bringsWindow;
    } cases[] = {
        {"openProxy", [](auto& t, auto&) { return ProtectionAction::on(ActionKind::openProxy, t.p2.id); },
         [](auto& t, auto&) {
             EXPECT_EQ(t.model->section(), HubSection::proxies);
             EXPECT_EQ(t.model->selectedProxy(), t.p2.id);
         },
         true},
        {"setZone: the rule follows its exit, the zone named is not used",
         [](auto&, auto& r) { return ProtectionAction::setZone(r.id, "Pacific/Fiji"); },
         [](auto& t, auto& r) {
             EXPECT_TRUE(t.model->list().route(r.id)->timezoneFollowsExit);
             EXPECT_NE(t.model->list().route(r.id)->timezone, "Pacific/Fiji");
         },
         false},
        {"relaunch opens the app", [](auto&, auto& r) { return ProtectionAction::on(ActionKind::relaunch, r.id); },
         [](auto& t, auto&) {
             t.harness.scheduler.advance(0.1);
             ASSERT_EQ(t.harness.launcher.launched.size(), 1u);
             EXPECT_NE(t.harness.launcher.launched[0].executable.find("notes"), std::string::npos);
         },
         false},
        {"ignoreDown changes the set alone", [](auto& t, auto&) { return ProtectionAction::on(ActionKind::ignoreDown, t.p2.id); },
         [](auto& t, auto&) {
             EXPECT_EQ(t.model->ignoredDown(), std::set<Uuid>{t.p2.id});
             EXPECT_EQ(t.model->section(), HubSection::protection);
         },
         false},
        {"show selects on the overview, the window stays where it is",
         [](auto& t, auto&) { return ProtectionAction::on(ActionKind::show, t.group.id); },
         [](auto& t, auto&) {
             EXPECT_EQ(t.model->selectedRoute(), t.group.id);
             EXPECT_EQ(t.model->selection(), std::set<Uuid>{t.group.id});
             EXPECT_EQ(t.model->section(), HubSection::overview);
         },
         false},
        {"openSystemSettings: the installer's approval step", [](auto&, auto&) { return ProtectionAction::of(ActionKind::openSystemSettings); },
         [](auto& t, auto&) { EXPECT_EQ(t.harness.engine->reactivations, 1); }, false},
        {"retry", [](auto&, auto&) { return ProtectionAction::of(ActionKind::retry); },
         [](auto& t, auto&) { EXPECT_EQ(t.harness.engine->reactivations, 1); }, false},
        {"resume",
         [](auto& t, auto&) {
             t.model->availability.set(EngineAvailability::Kind::paused);
             return ProtectionAction::of(ActionKind::resume);
         },
         [](auto& t, auto&) { EXPECT_EQ(t.harness.engine->pauses, std::vector<bool>{false}); }, false},
        {"addProxy: the selected proxy, else the first",
         [](auto&, auto&) { return ProtectionAction::of(ActionKind::addProxy); },
         [](auto& t, auto&) {
             EXPECT_EQ(t.model->section(), HubSection::proxies);
             EXPECT_EQ(t.model->selectedProxy(), t.p1.id);
         },
         true},
        {"typePassword: the proxy's edit sheet",
         [](auto& t, auto&) { return ProtectionAction::on(ActionKind::typePassword, t.p2.id); },
         [](auto& t, auto&) {
             EXPECT_EQ(t.model->section(), HubSection::proxies);
             EXPECT_EQ(t.model->selectedProxy(), t.p2.id);
             EXPECT_EQ(t.model->editingProxy(), t.p2.id);
         },
         true},
        {"addApps", [](auto&, auto&) { return ProtectionAction::of(ActionKind::addApps); },
         [](auto& t, auto&) { EXPECT_TRUE(t.model->showAppPicker()); }, false},
        {"restartApp", [](auto&, auto&) { return ProtectionAction::of(ActionKind::restartApp); },
         [](auto& t, auto&) {
             ASSERT_EQ(t.harness.launcher.launched.size(), 1u);
             EXPECT_EQ(t.harness.launcher.launched[0].executable, "/usr/bin/vorlane");
             t.harness.scheduler.advance(0.1);
             EXPECT_EQ(t.harness.quits, 1);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        harness.launcher.launched.clear();
        harness.quits = 0;
        SetUp();
        model->profile.mutate([&notes](RoutingProfile& p) { p.routes.push_back(notes); });
        EngineStatus status;
        status.proxies = {down(p2.id)};
        model->status.set(status);
        settle();
        const RoutingProfile before = model->profile();
        QSignalSpy window(model.get(), &AppModel::mainWindowRequested);
        const ProtectionAction action = c.action(*this, notes);
        model->protection().perform(action);
        c.check(*this, notes);
        EXPECT_EQ(window.size(), c.bringsWindow ? 1 : 0);
        if (action.kind != ActionKind::setZone) {
            EXPECT_EQ(model->profile(), before);
        }
    }
}

// --- online services -----------------------------------------------------------------------

class ServiceLinesTest : public ProtectionChecklistTest {
public:
    void SetUp() override {
        ProtectionChecklistTest::SetUp();
        ServiceInfo exchange;
        exchange.id = "exch";
        exchange.name = "Exch";
        exchange.apps = {"Exch Desktop", "Exch Pro"};
        exchange.domains = {"exch.example"};
        exchange.notServed = {"US", "DE"};
        exchange.limited = std::vector<std::string>{"GB", "US"};
        ServiceInfo chat;
        chat.id = "chat";
        chat.name = "Chat";
        chat.apps = {"Chat"};
        chat.domains = {"chat.example"};
        chat.notServed = {"CN"};
        model->services.set({exchange, chat});
        model->networkSeen.set(NetworkSeen{NetworkSeen::Seen{"198.51.100.7", "GB"}, NetworkSeen::Seen{"192.0.2.8", "CN"}, {}});
        proxies({ok(p1.id, "203.0.113.5", report("203.0.113.5", "DE", {})), ok(p2.id, "203.0.113.6")});
    }
    void rules(std::vector<AppRoute> routes, std::vector<SiteRule> sites, std::vector<SiteGroup> groups = {}) {
        RoutingProfile p;
        p.proxies = {p1, p2};
        p.routes = std::move(routes);
        p.sites = std::move(sites);
        p.groups = std::move(groups);
        model->profile.set(p);
    }
    std::vector<std::tuple<std::string, SeenThrough::Kind, std::string, std::optional<Uuid>>> exposures() const {
        std::vector<std::tuple<std::string, SeenThrough::Kind, std::string, std::optional<Uuid>>> out;
        for (const auto& e : model->protection().checklist().services().exposures())
            out.emplace_back(e.service.id, e.through.kind, e.country, e.rule);
        return out;
    }
};

TEST_F(ServiceLinesTest, WhereEachServiceLeaves) {
    using T = SeenThrough::Kind;
    const auto exchApp = app("Exch Desktop", "/opt/exch", AppMode::proxy, p1.id);
    const auto exchPro = app("Exch Pro", "/opt/exchpro", AppMode::direct);
    const auto exchSite = site("www.exch.example", AppMode::bypass);
    const auto chatApp = app("Chat", "/opt/chat", AppMode::blocked);
    const auto chatSite = site("chat.example", AppMode::bypass);
    const auto unreported = app("Exch Desktop", "/opt/exch2", AppMode::proxy, p2.id);
    const SiteGroup g{Uuid::random(), "Work", SiteGroup::Kind::sites, AppMode::bypass, std::nullopt};
    const auto grouped = site("api.chat.example", AppMode::bypass, {}, g.id);
    const struct {
        const char* name;
        std::vector<AppRoute> routes;
        std::vector<SiteRule> sites;
        std::vector<SiteGroup> groups;
        std::set<std::string> installed;
        std::vector<std::tuple<std::string, SeenThrough::Kind, std::string, std::optional<Uuid>>> exposures;
    } cases[] = {
        {"an app rule wins over a site rule", {exchApp}, {exchSite}, {}, {},
         {{"exch", T::proxy, "DE", exchApp.id}}},
        {"of two app rules the first that knows a country", {unreported, exchPro}, {}, {}, {},
         {{"exch", T::regular, "GB", exchPro.id}}},
        {"a blocked rule adds nothing, a later site can", {chatApp}, {chatSite}, {}, {},
         {{"chat", T::around, "CN", chatSite.id}}},
        {"a proxy without an exit report adds nothing", {unreported}, {}, {}, {}, {}},
        {"a site in a group names the group", {}, {grouped}, {g}, {}, {{"chat", T::around, "CN", g.id}}},
        {"an installed app: the normal route, no rule", {}, {}, {}, {"Exch Pro"}, {{"exch", T::regular, "GB", std::nullopt}}},
        {"an installed app of a service already listed", {chatApp}, {chatSite}, {}, {"Chat"},
         {{"chat", T::around, "CN", chatSite.id}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        harness.installed.names = c.installed;
        rules(c.routes, c.sites, c.groups);
        EXPECT_EQ(exposures(), c.exposures);
    }
    // Before the trace knows a country, the direct rule and the installed app see nothing.
    harness.installed.names = {"Exch Pro"};
    rules({exchPro}, {});
    model->networkSeen.set(NetworkSeen{});
    EXPECT_TRUE(exposures().empty());
}

TEST_F(ServiceLinesTest, LinesOfClosedAndLimitedCountries) {
    const auto exchApp = app("Exch Desktop", "/opt/exch", AppMode::proxy, p1.id);
    const auto chatSite = site("chat.example", AppMode::bypass);
    const auto exchDirect = app("Exch Pro", "/opt/exchpro", AppMode::direct);
    const struct {
        const char* name;
        std::vector<AppRoute> routes;
        std::vector<SiteRule> sites;
        std::set<std::string> installed;
        std::optional<std::string> seenRegular;
        std::vector<Line> lines;
        std::vector<std::optional<ProtectionAction>> actions;
    } cases[] = {
        {"closed through a proxy", {exchApp}, {}, {}, "GB",
         {{"closed|exch", Level::bad, "Exch goes through proxy Berlin in Germany",
           "The service is banned in this country: the account can be limited or closed"}},
         {ProtectionAction::on(ActionKind::show, exchApp.id)}},
        {"closed around the VPN", {}, {chatSite}, {}, "GB",
         {{"closed|chat", Level::bad, "Chat goes around the VPN and sees China",
           "The service is banned in this country: the account can be limited or closed"}},
         {ProtectionAction::on(ActionKind::show, chatSite.id)}},
        {"limited through the regular network", {exchDirect}, {}, {}, "GB",
         {{"closed|exch", Level::warning, "Exch goes without a proxy and sees United Kingdom",
           "The service works here with limits: some products or a local company. Check that this is the country of "
           "your account"}},
         {ProtectionAction::on(ActionKind::show, exchDirect.id)}},
        {"closed and limited: closed", {exchDirect}, {}, {}, "US",
         {{"closed|exch", Level::bad, "Exch goes without a proxy and sees United States",
           "The service is banned in this country: the account can be limited or closed"}},
         {ProtectionAction::on(ActionKind::show, exchDirect.id)}},
        {"served there: no line", {exchDirect}, {}, {}, "FR", {}, {}},
        {"an installed app has no button", {}, {}, {"Exch Desktop"}, "US",
         {{"closed|exch", Level::bad, "Exch goes without a proxy and sees United States",
           "The service is banned in this country: the account can be limited or closed"}},
         {std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        harness.installed.names = c.installed;
        rules(c.routes, c.sites);
        model->networkSeen.set(NetworkSeen{NetworkSeen::Seen{"198.51.100.7", c.seenRegular}, NetworkSeen::Seen{"192.0.2.8", "CN"}, {}});
        std::vector<Line> found;
        std::vector<std::optional<ProtectionAction>> actions;
        for (const auto& item : checks()) {
            if (!item.id.starts_with("closed|")) continue;
            found.push_back({item.id, item.level, item.title, item.detail});
            actions.push_back(item.action);
            EXPECT_EQ(item.actionTitle.has_value(), item.action.has_value());
            if (item.actionTitle) {
                EXPECT_EQ(*item.actionTitle, "Change route");
            }
            EXPECT_FALSE(item.hasSecondary());
        }
        EXPECT_EQ(found, c.lines);
        EXPECT_EQ(actions, c.actions);
    }
}

}  // namespace
}  // namespace vorlane::testing
