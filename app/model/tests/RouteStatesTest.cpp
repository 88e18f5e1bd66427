// The state line of each app rule through every step of its decision, the engine's label, the
// summary of what is pinned, and which state the tray's mark takes.
#include "app/model/tests/EditingFixture.h"

namespace vorlane::testing {
namespace {

constexpr const char* kZoneReason = "Relaunch to apply the time zone";
constexpr const char* kLanguageReason = "Relaunch to apply the language";
constexpr const char* kOutsideReason = "Opened outside Vorlane: no time zone or WebRTC protection";
constexpr const char* kBeforeReason =
    "Running since before protection: its open connections keep their old route. Relaunch it.";

class RouteStatesTest : public EditingFixture {
public:
    void SetUp() override {
        EditingFixture::SetUp();
        program = folder.write("apps/Notes/notes", "#!/bin/true\n", std::filesystem::perms::owner_all);
        model->availability.set(EngineAvailability::Kind::running);
    }

    // The rule's app runs, started `age` seconds ago by someone else (long enough ago not to
    // be relaunched by itself).
    void runOutside(double age = 300) {
        harness.workspace.apps.push_back(
            RunningApp{4100, 1, harness.workspace.selfUid, program, harness.clock.now() - age, true, 'S'});
    }
    AppRoute notes(AppMode mode, std::optional<Uuid> proxyID = std::nullopt) const {
        auto rule = app("Notes", folder.file("apps/Notes"), mode, proxyID);
        rule.application.mainSigningID = "notes";
        rule.application.signingIDs = {"notes"};
        return rule;
    }
    // Puts the rule in the profile (replacing an earlier one of the same id).
    void use(const AppRoute& rule) {
        model->profile.mutate([&rule](RoutingProfile& p) {
            std::erase_if(p.routes, [&rule](const AppRoute& each) { return each.id == rule.id; });
            p.routes.push_back(rule);
        });
    }
    void health(ProxyHealth proxyHealth, std::vector<RouteStatus> routes = {}, std::optional<bool> bypass = {}) {
        EngineStatus status;
        status.proxies = {std::move(proxyHealth)};
        status.routes = std::move(routes);
        status.bypassAvailable = bypass;
        model->status.set(status);
    }
    // The service answers, its proxy works, and it diverts none of the computer's traffic.
    void notRouting() {
        EngineStatus status;
        status.proxies = {ProxyHealth(p1.id, ProxyCheck::ok, "203.0.113.9")};
        status.diverting = false;
        model->status.set(status);
    }

    std::string program;
};

TEST_F(RouteStatesTest, EveryStepOfTheDecision) {
    using Availability = EngineAvailability::Kind;
    const RouteState paused{Tone::warning, "Paused", "Vorlane is paused: this app uses your regular connection", {}};
    const RouteState regular{Tone::direct, "Regular network", "Through your VPN or directly", {}};
    const RouteState notRouted{Tone::warning, "Not routed",
                               "Vorlane can’t tell this app’s processes apart: its connections aren’t routed by its rule",
                               {}};
    const auto unidentified = [](const AppRoute& rule) {
        return RouteStatus(rule.id, std::string(RouteStatus::kUnidentifiedApp) + "/opt/Notes (Permission denied)");
    };
    const struct {
        const char* name;
        std::function<AppRoute(RouteStatesTest&)> prepare;
        RouteState state;
    } cases[] = {
        {"paused, through a proxy",
         [](auto& t) {
             t.model->availability.set(Availability::paused);
             return t.notes(AppMode::proxy, t.p1.id);
         },
         paused},
        {"paused, blocked", [](auto& t) {
             t.model->availability.set(Availability::paused);
             return t.notes(AppMode::blocked);
         },
         paused},
        {"paused, direct: its own line",
         [](auto& t) {
             t.model->availability.set(Availability::paused);
             return t.notes(AppMode::direct);
         },
         regular},
        {"failed: the message itself",
         [](auto& t) {
             t.model->availability.set(EngineAvailability::failed("the unit is masked"));
             return t.notes(AppMode::bypass);
         },
         {Tone::warning, "The Vorlane service isn’t running", "the unit is masked", {}}},
        {"installing: the engine's label",
         [](auto& t) {
             t.model->availability.set(Availability::installing);
             return t.notes(AppMode::proxy, t.p1.id);
         },
         {Tone::warning, "The Vorlane service isn’t running", "Installing…", {}}},
        {"engine off, direct: its own line",
         [](auto& t) {
             t.model->availability.set(Availability::needsApproval);
             return t.notes(AppMode::direct);
         },
         regular},
        {"relaunch for the time zone",
         [](auto& t) {
             auto rule = t.notes(AppMode::proxy, t.p1.id);
             rule.timezone = "Asia/Tokyo";
             t.runOutside();
             return rule;
         },
         {Tone::warning, "Relaunch needed", "To apply the time zone", kZoneReason}},
        {"relaunch for the language: the same detail",
         [](auto& t) {
             auto rule = t.notes(AppMode::blocked);
             rule.language = "de";
             t.runOutside();
             return rule;
         },
         {Tone::warning, "Relaunch needed", "To apply the time zone", kLanguageReason}},
        {"a browser opened outside",
         [](auto& t) {
             auto rule = t.notes(AppMode::proxy, t.p1.id);
             rule.browser = BrowserProfile{47101};
             t.runOutside();
             return rule;
         },
         {Tone::warning, "Opened outside Vorlane", "Time zone and WebRTC not applied", kOutsideReason}},
        {"running since before protection",
         [](auto& t) {
             t.runOutside();
             t.model->protection().noteGap(t.harness.clock.now() - 60);
             return t.notes(AppMode::bypass);
         },
         {Tone::warning, "Relaunch needed", "To apply the time zone", kBeforeReason}},
        {"browser gateway down",
         [](auto& t) {
             auto rule = t.notes(AppMode::direct);
             t.health(ProxyHealth(t.p1.id, ProxyCheck::ok), {RouteStatus(rule.id, "port 47101 in use", {}, false)});
             return rule;
         },
         {Tone::warning, "Browser gateway not running", "port 47101 in use", {}}},
        {"browser gateway down, no error text",
         [](auto& t) {
             auto rule = t.notes(AppMode::bypass);
             t.health(ProxyHealth(t.p1.id, ProxyCheck::ok), {RouteStatus(rule.id, {}, {}, false)});
             return rule;
         },
         {Tone::warning, "Browser gateway not running", std::nullopt, {}}},
        {"browser gateway down, blocked: no network",
         [](auto& t) {
             auto rule = t.notes(AppMode::blocked);
             t.health(ProxyHealth(t.p1.id, ProxyCheck::ok), {RouteStatus(rule.id, "port in use", {}, false)});
             return rule;
         },
         {Tone::blocked, "No network", "All connections blocked", {}}},
        {"gateway not reported: the mode's line",
         [](auto& t) {
             auto rule = t.notes(AppMode::direct);
             t.health(ProxyHealth(t.p1.id, ProxyCheck::ok), {RouteStatus(rule.id, "old error")});
             return rule;
         },
         regular},
        {"processes not told apart, through a working proxy",
         [&](auto& t) {
             auto rule = t.notes(AppMode::proxy, t.p1.id);
             t.health(ProxyHealth(t.p1.id, ProxyCheck::ok, "203.0.113.9"), {unidentified(rule)});
             return rule;
         },
         notRouted},
        {"processes not told apart, blocked: not blocked either",
         [&](auto& t) {
             auto rule = t.notes(AppMode::blocked);
             t.health(ProxyHealth(t.p1.id, ProxyCheck::ok), {unidentified(rule)});
             return rule;
         },
         notRouted},
        {"processes not told apart comes before a relaunch",
         [&](auto& t) {
             auto rule = t.notes(AppMode::bypass);
             rule.timezone = "Asia/Tokyo";
             t.runOutside();
             t.health(ProxyHealth(t.p1.id, ProxyCheck::ok), {unidentified(rule)});
             return rule;
         },
         notRouted},
        {"processes not told apart, direct: its own line",
         [&](auto& t) {
             auto rule = t.notes(AppMode::direct);
             t.health(ProxyHealth(t.p1.id, ProxyCheck::ok), {unidentified(rule)});
             return rule;
         },
         regular},
        {"another error of its traffic: the mode's line",
         [](auto& t) {
             auto rule = t.notes(AppMode::proxy, t.p1.id);
             t.health(ProxyHealth(t.p1.id, ProxyCheck::ok, "203.0.113.9"),
                      {RouteStatus(rule.id, "upstream refused: cannot identify the app's processes: x")});
             return rule;
         },
         {Tone::proxy, "Through Berlin", "203.0.113.9", {}}},
        {"no proxy chosen", [](auto& t) { return t.notes(AppMode::proxy); },
         {Tone::warning, "No proxy chosen", "Connections blocked", {}}},
        {"its proxy was deleted", [](auto& t) { return t.notes(AppMode::proxy, Uuid::random()); },
         {Tone::warning, "No proxy chosen", "Connections blocked", {}}},
        {"proxy without a server",
         [](auto& t) {
             t.model->profile.mutate([](RoutingProfile& p) { p.proxies[0].host = "de example"; });
             return t.notes(AppMode::proxy, t.p1.id);
         },
         {Tone::warning, "Through Berlin", "Proxy not set up. Connections blocked", {}}},
        {"proxy with a login and no password: it logs in with an empty one",
         [](auto& t) {
             t.model->profile.mutate([](RoutingProfile& p) { p.proxies[0].username = "me"; });
             t.health(ProxyHealth(t.p1.id, ProxyCheck::ok, "203.0.113.9"));
             return t.notes(AppMode::proxy, t.p1.id);
         },
         {Tone::proxy, "Through Berlin", "203.0.113.9", {}}},
        {"proxy with a login and no password, the proxy letting nothing through: the password is why",
         [](auto& t) {
             t.model->profile.mutate([](RoutingProfile& p) { p.proxies[0].username = "me"; });
             t.health(ProxyHealth(t.p1.id, ProxyCheck::failed, {}, {}, "authentication failed"));
             return t.notes(AppMode::proxy, t.p1.id);
         },
         {Tone::outage, "Through Berlin", "No password. Connections blocked", {}}},
        {"proxy with a login and its password: checking",
         [](auto& t) {
             t.model->profile.mutate([](RoutingProfile& p) { p.proxies[0].username = "me"; });
             t.model->passwords.set({{t.p1.id, "secret"}});
             return t.notes(AppMode::proxy, t.p1.id);
         },
         {Tone::proxy, "Through Berlin", "Checking proxy…", {}}},
        {"the service diverts nothing: nothing pinned is routed",
         [](auto& t) {
             t.notRouting();
             return t.notes(AppMode::proxy, t.p1.id);
         },
         {Tone::warning, "Not routing", "Vorlane is not routing: this app uses your regular connection", {}}},
        {"the service diverts nothing, blocked: not blocked either",
         [](auto& t) {
             t.notRouting();
             return t.notes(AppMode::blocked);
         },
         {Tone::warning, "Not routing", "Vorlane is not routing: this app uses your regular connection", {}}},
        {"the service diverts nothing, direct: its own line",
         [](auto& t) {
             t.notRouting();
             return t.notes(AppMode::direct);
         },
         regular},
        {"proxy not reported yet", [](auto& t) { return t.notes(AppMode::proxy, t.p1.id); },
         {Tone::proxy, "Through Berlin", "Checking proxy…", {}}},
        {"proxy down",
         [](auto& t) {
             t.health(ProxyHealth(t.p1.id, ProxyCheck::failed, "203.0.113.9"));
             return t.notes(AppMode::proxy, t.p1.id);
         },
         {Tone::outage, "Through Berlin", "Proxy not responding. Connections blocked", {}}},
        {"proxy working: its exit",
         [](auto& t) {
             t.health(ProxyHealth(t.p1.id, ProxyCheck::ok, "203.0.113.9"));
             return t.notes(AppMode::proxy, t.p1.id);
         },
         {Tone::proxy, "Through Berlin", "203.0.113.9", {}}},
        {"proxy working, exit unknown",
         [](auto& t) {
             t.health(ProxyHealth(t.p1.id, ProxyCheck::ok));
             return t.notes(AppMode::proxy, t.p1.id);
         },
         {Tone::proxy, "Through Berlin", std::nullopt, {}}},
        {"proxy being checked",
         [](auto& t) {
             t.health(ProxyHealth(t.p1.id, ProxyCheck::checking, "203.0.113.9"));
             return t.notes(AppMode::proxy, t.p1.id);
         },
         {Tone::proxy, "Through Berlin", "Checking proxy…", {}}},
        {"blocked", [](auto& t) { return t.notes(AppMode::blocked); },
         {Tone::blocked, "No network", "All connections blocked", {}}},
        {"direct", [](auto& t) { return t.notes(AppMode::direct); }, regular},
        {"around the VPN", [](auto& t) { return t.notes(AppMode::bypass); },
         {Tone::bypass, "Around VPN", "Over Wi\u2011Fi or Ethernet, without VPN", {}}},
        {"around the VPN, said to work",
         [](auto& t) {
             t.health(ProxyHealth(t.p1.id, ProxyCheck::ok), {}, true);
             return t.notes(AppMode::bypass);
         },
         {Tone::bypass, "Around VPN", "Over Wi\u2011Fi or Ethernet, without VPN", {}}},
        {"around the VPN, nothing answers",
         [](auto& t) {
             t.health(ProxyHealth(t.p1.id, ProxyCheck::ok), {}, false);
             return t.notes(AppMode::bypass);
         },
         {Tone::warning, "Around VPN", "Nothing answers without the VPN: its kill switch or the network blocks it", {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        harness.workspace.apps.clear();
        SetUp();
        const AppRoute rule = c.prepare(*this);
        use(rule);
        model->apps().refreshRunning();
        EXPECT_EQ(model->protection().routeState(*model->list().route(rule.id)), c.state);
    }
}

// The service was away and came back. Where its guard held, nothing of an app opened before the
// gap goes around it now (what the service relayed ended with it, what was tried meanwhile
// waited for it): its new connections go through its rule, no relaunch. Where nothing held,
// connections made in the gap may still run outside: relaunch it.
TEST_F(RouteStatesTest, OnlyAGapTheGuardDidNotHoldAsksForARelaunch) {
    for (const bool guarded : {true, false}) {
        SCOPED_TRACE(guarded ? "guarded" : "unguarded");
        harness.workspace.apps.clear();
        SetUp();
        runOutside();
        const AppRoute rule = notes(AppMode::proxy, p1.id);
        use(rule);
        model->apps().refreshRunning();
        ASSERT_FALSE(model->apps().relaunchReason(rule));
        const Date now = harness.clock.now();
        EngineStatus status;
        status.proxies = {ProxyHealth(p1.id, ProxyCheck::ok, "203.0.113.9")};
        status.incidents = std::vector<Incident>{Incident{.id = Uuid::random(),
                                                          .route = std::nullopt,
                                                          .kind = Incident::Kind::unprotected,
                                                          .start = now - 60,
                                                          .end = now - 10,
                                                          .refused = 0,
                                                          .reason = "the Vorlane service restarted",
                                                          .affected = std::nullopt,
                                                          .guarded = guarded}};
        model->engine().applyStatus(status);
        EXPECT_EQ(model->apps().relaunchReason(rule), guarded ? std::nullopt : std::optional<std::string>(kBeforeReason));
        EXPECT_EQ(model->protection().routeState(rule).title, guarded ? "Through Berlin" : "Relaunch needed");
        EXPECT_EQ(model->protection().protectionVerdict().isProtected, guarded);
    }
}

TEST_F(RouteStatesTest, EngineLabelAndPinSummary) {
    using Availability = EngineAvailability::Kind;
    const std::pair<EngineAvailability, std::string> labels[] = {
        {Availability::unknown, "Starting…"},   {Availability::installing, "Installing…"},   {Availability::needsApproval, "Allow it when the system asks for your password"},
        {Availability::starting, "Starting…"},  {Availability::running, "Running"},          {Availability::paused, "Paused"},
        {Availability::demo, "Running"},        {EngineAvailability::failed("no such unit"), "no such unit"},
    };
    for (const auto& [availability, label] : labels) {
        model->availability.set(availability);
        EXPECT_EQ(model->protection().engineLabel(), label);
    }

    const auto groupOf = [](int sites) {
        RoutingProfile p;
        const SiteGroup g{Uuid::random(), "Streaming", SiteGroup::Kind::sites, AppMode::proxy, std::nullopt};
        p.groups = {g};
        for (int i = 0; i < sites; ++i) p.sites.push_back(site("s" + std::to_string(i) + ".example", AppMode::proxy, {}, g.id));
        return p;
    };
    RoutingProfile three = groupOf(5);
    three.routes = {app("A", "/opt/a", AppMode::proxy, p1.id), app("B", "/opt/b", AppMode::proxy, p2.id),
                    app("C", "/opt/c", AppMode::blocked)};
    RoutingProfile twoSites;
    twoSites.sites = {site("a.example", AppMode::direct), site("b.example", AppMode::proxy)};
    const struct {
        RoutingProfile profile;
        std::string summary;
    } cases[] = {
        {RoutingProfile{}, "Add the apps you want to pin"},
        {three, "Apps: 3 · Sites: 1 · Through proxy: 2 · No network: 1"},
        {twoSites, "Apps: 0 · Sites: 2"},
        {groupOf(3), "Apps: 0 · Sites: 1"},
    };
    for (const auto& c : cases) {
        model->profile.set(c.profile);
        EXPECT_EQ(model->protection().pinSummary(), c.summary);
    }
}

TEST_F(RouteStatesTest, TrayMarkPrecedence) {
    using Availability = EngineAvailability::Kind;
    // A proxy rule, a site on the same proxy, and a blocked app.
    const auto proxied = notes(AppMode::proxy, p1.id);
    RoutingProfile p;
    p.proxies = {p1, p2};
    p.routes = {proxied, app("Player", "/opt/player", AppMode::blocked)};
    p.sites = {site("news.example", AppMode::proxy, p2.id)};
    const auto down = [](const Uuid& id) { return ProxyHealth(id, ProxyCheck::failed); };
    const auto up = [](const Uuid& id) { return ProxyHealth(id, ProxyCheck::ok, "203.0.113.9"); };
    const struct {
        const char* name;
        EngineAvailability availability;
        std::vector<ProxyHealth> proxies;
        std::set<Uuid> ignored;
        std::function<void(RouteStatesTest&)> more;
        MenuBarState state;
    } cases[] = {
        {"all well", Availability::running, {up(p1.id), up(p2.id)}, {}, {}, MenuBarState::ok},
        {"the demo engine counts as running", Availability::demo, {up(p1.id), up(p2.id)}, {}, {}, MenuBarState::ok},
        {"paused over everything", Availability::paused, {down(p1.id)}, {}, {}, MenuBarState::paused},
        {"failed", EngineAvailability::failed("x"), {up(p1.id)}, {}, {}, MenuBarState::off},
        {"installing", Availability::installing, {}, {}, {}, MenuBarState::off},
        {"waiting for approval", Availability::needsApproval, {}, {}, {}, MenuBarState::off},
        {"an app's proxy down", Availability::running, {down(p1.id), up(p2.id)}, {}, {}, MenuBarState::attention},
        {"the outage ignored", Availability::running, {down(p1.id), up(p2.id)}, {p1.id}, {}, MenuBarState::ok},
        {"a site's proxy down", Availability::running, {up(p1.id), down(p2.id)}, {}, {}, MenuBarState::attention},
        {"a site's outage ignored", Availability::running, {up(p1.id), down(p2.id)}, {p2.id}, {}, MenuBarState::ok},
        {"a warning on an ignored proxy still counts", Availability::running, {up(p1.id), up(p2.id)}, {p1.id},
         [](auto& t) { t.model->profile.mutate([](RoutingProfile& q) { q.proxies[0].host.clear(); }); },
         MenuBarState::attention},
        {"a rule warning", Availability::running, {up(p1.id), up(p2.id)}, {},
         [](auto& t) { t.model->profile.mutate([](RoutingProfile& q) { q.routes[0].proxyID.reset(); }); },
         MenuBarState::attention},
        {"not protected without a warning state", Availability::running, {up(p1.id), up(p2.id)}, {},
         [](auto& t) { t.model->edits().setAwaitingProxy({t.model->profile().routes[1].id}); },
         MenuBarState::attention},
        {"nothing pinned: the verdict's problem", Availability::running, {}, {},
         [](auto& t) { t.model->profile.set(RoutingProfile{}); }, MenuBarState::attention},
        {"the service diverts nothing: off, as while it is away", Availability::running, {up(p1.id), up(p2.id)}, {},
         [](auto& t) {
             auto status = *t.model->status();
             status.diverting = false;
             t.model->status.set(status);
         },
         MenuBarState::off},
        {"diverting said plainly", Availability::running, {up(p1.id), up(p2.id)}, {},
         [](auto& t) {
             auto status = *t.model->status();
             status.diverting = true;
             t.model->status.set(status);
         },
         MenuBarState::ok},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model->profile.set(p);
        model->edits().setAwaitingProxy({});
        model->staleEngine.set(false);
        EngineStatus status;
        status.proxies = c.proxies;
        model->status.set(status);
        model->ignoredDown.set(c.ignored);
        model->availability.set(c.availability);
        if (c.more) c.more(*this);
        EXPECT_EQ(model->protection().menuBarState(), c.state);
    }
}

}  // namespace
}  // namespace vorlane::testing
