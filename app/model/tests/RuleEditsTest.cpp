// Modes, proxies and options of rules: what each edit asks, changes, journals, saves, pushes and
// plays, in which order, and what it leaves alone.
#include <QSignalSpy>

#include <sys/stat.h>

#include "app/model/tests/EditingFixture.h"

namespace vorlane::testing {
namespace {

using Names = std::vector<std::string>;

class RuleEditsTest : public EditingFixture {
public:
    // The order in which an edit's effects show: "change" when the profile changes, "journal"
    // when a line was added by then, "sound" once played.
    void recordOrder() {
        QObject::connect(model.get(), &AppModel::profileChanged, model.get(), [this] {
            const bool journaled = model->history().journal().size() > journalSeen;
            order.push_back(journaled ? "change after journal" : "change");
        });
    }
    std::size_t applies() const {
        std::size_t count = 0;
        for (const auto& request : harness.engine->requests) count += request.kind == FakeEngineClient::Request::Kind::apply;
        return count;
    }
    std::vector<std::string> order;
};

TEST_F(RuleEditsTest, ModeOfOneRule) {
    const struct {
        const char* name;
        std::function<Uuid(RuleEditsTest&)> id;
        AppMode mode;
        Names asked;
        std::optional<std::string> zoneAsked;
        Names journal;
        int sounds;
    } cases[] = {
        {"site to direct asks with its domain", [](auto& t) { return t.news.id; }, AppMode::direct,
         {"switchNetwork news.example"}, std::nullopt, {"Route: regular network"}, 1},
        {"site to proxy without a proxy takes the first", [](auto& t) { return t.shop.id; }, AppMode::proxy, {},
         std::nullopt, {"Route: through Berlin"}, 1},
        {"app keeps its proxy in every mode", [](auto& t) { return t.mail.id; }, AppMode::blocked, {}, std::nullopt,
         {"Route: no network"}, 1},
        {"app to bypass asks with its zone", [](auto& t) { return t.browser.id; }, AppMode::bypass,
         {"switchNetwork Browser"}, "Asia/Tokyo", {"Route: around VPN"}, 1},
        {"the same mode: nothing", [](auto& t) { return t.player.id; }, AppMode::blocked, {}, std::nullopt, {}, 0},
        {"an id of nothing: nothing", [](auto&) { return Uuid::random(); }, AppMode::direct, {}, std::nullopt, {}, 0},
        {"a group changes every member, one line", [](auto& t) { return t.group.id; }, AppMode::blocked, {},
         std::nullopt, {"Route: no network"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        model->options().setTimezone("Asia/Tokyo", browser.id);
        settle();
        model->edits().setMode(c.mode, c.id(*this));
        EXPECT_EQ(harness.prompts->asked, c.asked);
        if (!c.asked.empty()) {
            EXPECT_EQ(harness.prompts->zones.back(), c.zoneAsked);
        }
        Names texts;
        for (const auto& [route, text] : newJournal()) texts.push_back(text);
        EXPECT_EQ(texts, c.journal);
        EXPECT_EQ(harness.sounds.played.size(), static_cast<std::size_t>(c.sounds));
        harness.prompts->zones.clear();
    }
}

TEST_F(RuleEditsTest, SiteModeChangeThenJournalThenSoundAndOnePushAfterABurst) {
    recordOrder();
    const auto appliesBefore = applies();
    const auto before = journalSeen;
    for (const auto& [mode, id] : {std::pair{AppMode::blocked, news.id}, {AppMode::blocked, shop.id}, {AppMode::direct, news.id}}) {
        journalSeen = model->history().journal().size();
        model->edits().setMode(mode, id);
    }
    EXPECT_EQ(order, (Names{"change", "change", "change"}));  // each change before its journal line
    journalSeen = before;
    EXPECT_EQ(newJournal().size(), 3u);
    EXPECT_EQ(harness.sounds.played.size(), 3u);
    harness.scheduler.advance(0.3);
    EXPECT_EQ(applies(), appliesBefore);
    harness.scheduler.advance(0.1);
    ASSERT_EQ(applies(), appliesBefore + 1);  // one push, of the last state
    EXPECT_EQ(harness.engine->requests.back().state->profile, model->profile());
    // The saved file is the profile, private to the user.
    EXPECT_EQ(saved(), model->profile());
    struct stat info {};
    ASSERT_EQ(::stat(profileFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(RuleEditsTest, AppModeJournalsBeforeTheZoneFollowsAndTheProfileIsSaved) {
    model->edits().setMode(AppMode::proxy, mail.id);  // follows its exit; no status: no zone
    settle();
    model->options().setTimezone("Europe/Berlin", mail.id);
    model->options().followExitZone(mail.id);  // keeps the zone until a status tells
    settle();
    model->edits().setMode(AppMode::bypass, mail.id);
    const auto lines = newJournal();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].second, "Route: around VPN");
    EXPECT_EQ(lines[1].second, "Time zone: System default");
    EXPECT_FALSE(routeNamed("Mail").timezone);
    EXPECT_EQ(saved()->routes[1].timezone, std::nullopt);
}

TEST_F(RuleEditsTest, ProxyModeWithoutProxiesShowsTheProxiesPage) {
    model->profile.mutate([](RoutingProfile& p) { p.proxies.clear(); });
    QSignalSpy windows(model.get(), &AppModel::mainWindowRequested);
    for (const bool many : {false, true}) {
        if (many) model->edits().setModes(AppMode::proxy, {shop.id, player.id});
        else model->edits().setMode(AppMode::proxy, shop.id);
        EXPECT_EQ(model->notice(), "Add a proxy first");
        EXPECT_EQ(model->section(), HubSection::proxies);
        EXPECT_FALSE(model->selectedProxy());
        EXPECT_EQ(model->list().site(shop.id)->mode, AppMode::direct);
        EXPECT_TRUE(newJournal().empty());
        EXPECT_TRUE(harness.sounds.played.empty());
    }
    EXPECT_EQ(windows.count(), 2);
}

TEST_F(RuleEditsTest, SeveralRulesAskOnceForTheOnesThatChange) {
    harness.prompts->answer = false;
    model->edits().setModes(AppMode::direct, {news.id, shop.id, Uuid::random()});  // shop is direct already
    EXPECT_EQ(harness.prompts->asked, Names{"switchNetwork news.example"});
    EXPECT_TRUE(newJournal().empty());
    EXPECT_EQ(model->list().site(news.id)->mode, AppMode::proxy);

    harness.prompts->answer = true;
    harness.prompts->asked.clear();
    model->edits().setAwaitingProxy({player.id});
    model->edits().setModes(AppMode::bypass, {player.id, news.id, group.id});
    EXPECT_EQ(harness.prompts->asked, Names{"switchNetwork Selected: 3"});
    EXPECT_EQ(harness.prompts->zones.back(), std::nullopt);
    const auto lines = newJournal();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].first, player.id);
    EXPECT_EQ(lines[2].first, group.id);
    EXPECT_EQ(harness.sounds.played.size(), 1u);
    EXPECT_TRUE(model->edits().awaitingProxy().empty());
    EXPECT_EQ(model->list().group(group.id)->mode, AppMode::bypass);
    EXPECT_FALSE(model->list().site(video.id)->proxyID);
    // Back to proxy: apps find their own proxy again, sites take the first one.
    model->edits().setModes(AppMode::proxy, {player.id, news.id});
    EXPECT_EQ(model->list().route(player.id)->proxyID, p1.id);
    EXPECT_EQ(model->list().site(news.id)->proxyID, p1.id);
}

TEST_F(RuleEditsTest, ProxyPicks) {
    const struct {
        const char* name;
        std::function<void(RuleEditsTest&)> edit;
        Names asked;
        int journal;
        int sounds;
    } cases[] = {
        {"a rule off proxy mode takes it without a question", [](auto& t) { t.model->edits().setProxy(t.p2.id, t.mail.id); }, {}, 1, 1},
        {"a move is asked about", [](auto& t) { t.model->edits().setProxy(t.p2.id, t.browser.id); }, {"switchProxy Browser Tokyo"}, 1, 1},
        {"its own proxy: nothing", [](auto& t) { t.model->edits().setProxy(t.p1.id, t.browser.id); }, {}, 0, 0},
        {"a proxy that is gone: nothing", [](auto& t) { t.model->edits().setProxy(Uuid::random(), t.mail.id); }, {}, 0, 0},
        {"an id of nothing: nothing", [](auto& t) { t.model->edits().setProxy(t.p1.id, Uuid::random()); }, {}, 0, 0},
        {"a group through one question", [](auto& t) { t.model->edits().setProxy(t.p1.id, t.group.id); }, {"switchProxy Streaming Berlin"}, 1, 1},
        {"several: only the moves are asked, by their own name",
         [](auto& t) { t.model->edits().setProxies(t.p2.id, {t.browser.id, t.mail.id, t.shop.id, Uuid::random()}); },
         {"switchProxy Browser Tokyo"}, 3, 1},
        {"several on their own proxy are still journaled",
         [](auto& t) { t.model->edits().setProxies(t.p1.id, {t.browser.id, t.news.id}); }, {}, 2, 1},
        {"several with a proxy that is gone: nothing",
         [](auto& t) { t.model->edits().setProxies(Uuid::random(), {t.browser.id}); }, {}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.edit(*this);
        EXPECT_EQ(harness.prompts->asked, c.asked);
        EXPECT_EQ(newJournal().size(), static_cast<std::size_t>(c.journal));
        EXPECT_EQ(harness.sounds.played.size(), static_cast<std::size_t>(c.sounds));
        for (const auto& rule : model->profile().routes) {
            if (rule.mode == AppMode::proxy) {
                EXPECT_TRUE(model->profile().proxy(rule.proxyID));
            }
        }
    }
}

TEST_F(RuleEditsTest, DeclinedMoveChangesNothingButTheWaitingMark) {
    harness.prompts->answer = false;
    model->edits().setAwaitingProxy({browser.id});
    EngineStatus status;
    status.proxies.push_back(ProxyHealth{});
    status.proxies.back().id = p2.id;
    status.proxies.back().ip = "203.0.113.7";
    model->status.set(status);
    settle();
    harness.prompts->answer = false;
    model->edits().setProxy(p2.id, browser.id);
    EXPECT_EQ(harness.prompts->exitIPs.back(), "203.0.113.7");
    EXPECT_EQ(model->list().route(browser.id)->proxyID, p1.id);
    EXPECT_TRUE(model->edits().awaitingProxy().empty());
    EXPECT_TRUE(newJournal().empty());
}

TEST_F(RuleEditsTest, TimeZonesAndLanguages) {
    model->options().setTimezone("Not/AZone", mail.id);
    model->options().setTimezone("Europe/Berlin\nLD_PRELOAD=x", mail.id);
    model->options().setLanguage("de\nLD_PRELOAD=x", mail.id);
    model->options().setLanguage("english please", mail.id);
    EXPECT_EQ(routeNamed("Mail"), mail);  // no text outside the zone database or a language tag
    EXPECT_TRUE(newJournal().empty());

    model->options().setTimezone("Europe/Berlin", mail.id);
    model->options().setTimezone("Europe/Berlin", mail.id);  // the same: nothing
    model->options().setLanguage("pt-BR", mail.id);
    EXPECT_EQ(routeNamed("Mail").timezone, "Europe/Berlin");
    EXPECT_FALSE(routeNamed("Mail").timezoneFollowsExit);
    EXPECT_EQ(routeNamed("Mail").language, "pt-BR");
    EXPECT_EQ(newJournal().size(), 1u);  // the zone; a language is not journaled
    EXPECT_TRUE(harness.sounds.played.empty());
    model->options().setTimezone(std::nullopt, mail.id);
    EXPECT_FALSE(routeNamed("Mail").timezone);
    EXPECT_EQ(newJournal().back().second, "Time zone: System default");

    // The zone that following the exit would give.
    EngineStatus status;
    status.proxies.push_back(ProxyHealth{});
    status.proxies.back().id = p1.id;
    status.proxies.back().report = ExitReport{};
    status.proxies.back().report->timezone = "Asia/Tokyo";
    model->status.set(status);
    EXPECT_EQ(model->options().exitZone(model->list().route(browser.id).value()), "Asia/Tokyo");
    EXPECT_FALSE(model->options().exitZone(model->list().route(player.id).value()));
}

TEST_F(RuleEditsTest, GatewayPortsAreHandedOutAndReused) {
    const auto third = app("Third", "/opt/third", AppMode::proxy, p1.id);
    model->profile.mutate([&](RoutingProfile& p) { p.routes.push_back(third); });
    auto port = [this](const Uuid& id) -> std::optional<std::uint16_t> {
        const auto rule = model->list().route(id);
        return rule->browser ? std::optional<std::uint16_t>(rule->browser->gatewayPort) : std::nullopt;
    };
    model->options().setBrowserProtection(true, browser.id);
    model->options().setBrowserProtection(true, mail.id);
    EXPECT_EQ(port(browser.id), 47100);
    EXPECT_EQ(port(mail.id), 47101);
    model->options().setBrowserProtection(false, browser.id);
    model->options().setBrowserProtection(true, third.id);
    EXPECT_EQ(port(third.id), 47100);
    EXPECT_FALSE(port(browser.id));

    // Every port taken: nothing changes, nothing is said.
    model->profile.mutate([](RoutingProfile& p) {
        for (std::uint16_t n = 0; n < 100; ++n) {
            auto filler = app("Filler", "/opt/filler" + std::to_string(n), AppMode::direct);
            filler.browser = BrowserProfile{static_cast<std::uint16_t>(47100 + n)};
            p.routes.push_back(filler);
        }
    });
    model->options().setBrowserProtection(true, browser.id);
    EXPECT_FALSE(port(browser.id));
    EXPECT_FALSE(model->notice());
}

TEST_F(RuleEditsTest, TidyingAndLookUps) {
    QSignalSpy changes(model.get(), &AppModel::profileChanged);
    model->list().repairSelection();  // tidy already: nobody told
    EXPECT_EQ(changes.count(), 0);

    // A group follows its first member; without members it goes, and so does its selection.
    model->selectedRoute.set(group.id);
    model->removal().removeRule(video.id);
    EXPECT_EQ(model->list().group(group.id)->mode, AppMode::direct);
    EXPECT_FALSE(model->list().group(group.id)->proxyID);
    model->removal().removeRule(music.id);
    EXPECT_FALSE(model->list().group(group.id));
    EXPECT_EQ(model->selectedRoute(), browser.id);
    EXPECT_EQ(model->selection(), std::set<Uuid>{browser.id});

    // Copies of one app share its identifier; an empty identifier matches nothing.
    auto copy = app("Browser", "/home/me/browser", AppMode::direct);
    auto anonymous1 = app("", "/opt/a", AppMode::direct);
    auto anonymous2 = app("", "/opt/b", AppMode::direct);
    model->profile.mutate([&](RoutingProfile& p) { p.routes.insert(p.routes.end(), {copy, anonymous1, anonymous2}); });
    EXPECT_EQ(model->list().otherCopy(copy)->id, browser.id);
    EXPECT_FALSE(model->list().otherCopy(anonymous1));
    EXPECT_FALSE(model->list().otherCopy(mail));

    const struct {
        Uuid id, proxy;
        bool changes;
    } cases[] = {
        {browser.id, p1.id, false}, {browser.id, p2.id, true}, {mail.id, p1.id, false},
        {player.id, p1.id, false},  {news.id, p2.id, true},    {Uuid::random(), p1.id, false},
    };
    for (const auto& c : cases) EXPECT_EQ(model->list().changesProxy(c.id, c.proxy), c.changes);
}

TEST_F(RuleEditsTest, SiteAndGroupStateLines) {
    EngineStatus status;
    status.proxies.push_back(ProxyHealth{});
    status.proxies.back().id = p1.id;
    status.proxies.back().ip = "198.51.100.4";
    model->status.set(status);
    auto lost = site("lost.example", AppMode::proxy, Uuid::random());
    const struct {
        const char* name;
        EngineAvailability availability;
        SiteRule site;
        RouteState state;
    } cases[] = {
        {"paused", EngineAvailability::Kind::paused, shop,
         {Tone::warning, "Paused", "Vorlane is paused: this site uses your regular connection", {}}},
        {"failed", EngineAvailability::failed("it broke"), news, {Tone::warning, "The Vorlane service isn’t running", "it broke", {}}},
        {"direct", EngineAvailability::Kind::running, shop, {Tone::direct, "Regular network", "Through your VPN or directly", {}}},
        {"proxy with its exit", EngineAvailability::Kind::demo, news, {Tone::proxy, "Through Berlin", "198.51.100.4", {}}},
        {"proxy not yet checked", EngineAvailability::Kind::running, video, {Tone::proxy, "Through Tokyo", std::nullopt, {}}},
        {"proxy gone", EngineAvailability::Kind::running, lost, {Tone::warning, "No proxy chosen", "Connections blocked", {}}},
    };
    for (const auto& c : cases) {
        model->availability.set(c.availability);
        EXPECT_EQ(model->protection().siteState(c.site), c.state) << c.name;
    }
    status.proxies.back().state = ProxyCheck::failed;
    model->status.set(status);
    EXPECT_EQ(model->protection().siteState(news).tone, Tone::outage);
    // A group's line follows its own record, whatever its members hold.
    EXPECT_EQ(model->protection().groupState(model->list().group(group.id).value()).title, "Through Tokyo");
}

}  // namespace
}  // namespace vorlane::testing
