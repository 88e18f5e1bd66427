// A profile saved by an earlier version that holds a rule the engine now refuses (an earlier
// picker let a folder of the system become an app): the rest of the profile still reaches the
// engine, the rule's line says why in the interface language, and a later edit is sent as well.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>

#include "app/services/StringsTable.h"
#include "app/services/Texts.h"
#include "app/testing/ModelHarness.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane::testing {
namespace {

using Kind = FakeEngineClient::Request::Kind;

// The app's German texts, for one test.
class GermanTexts {
public:
    GermanTexts() {
        std::ifstream file(std::string(VORLANE_SOURCE_DIR) + "/resources/de.lproj/Localizable.strings");
        std::stringstream text;
        text << file.rdbuf();
        TextCatalog::install(std::make_shared<const StringsTable>(StringsTable::parse(text.str()).value()),
                             QLocale(QLocale::German, QLocale::Germany));
    }
    ~GermanTexts() { TextCatalog::install(nullptr, QLocale::c()); }
};

class OlderProfileRuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        harness.environment.supportFolder = folder.path();
        // A real app, and the rules an earlier version saved: Mail through Berlin, a rule for
        // /srv (through Berlin too), a rule whose time zone the system no longer knows, and a
        // site.
        folder.write("apps/Mail/mail", "#!/bin/sh\n", std::filesystem::perms::owner_all);
        berlin = ProxyProfile{Uuid::random(), "Berlin", "de.example.net", 1080, "", ProxyKind::socks5};
        const auto app = [](const std::string& path, const std::string& name) {
            return ApplicationRule{path, name, name, {name}};
        };
        mail = AppRoute::make(Uuid::random(), app(folder.file("apps/Mail"), "mail"), AppMode::proxy, berlin.id);
        server = AppRoute::make(Uuid::random(), app("/srv", "srv"), AppMode::proxy, berlin.id);
        chat = AppRoute::make(Uuid::random(), app(folder.file("apps/Chat"), "chat"), AppMode::proxy, berlin.id);
        chat.timezone = "Mars/Olympus";
        chat.timezoneFollowsExit = false;
        site = SiteRule{Uuid::random(), "example.org", AppMode::proxy, berlin.id, std::nullopt};
        // A group whose one site an earlier version stored in a form the engine refuses.
        shops = SiteGroup{Uuid::random(), "Shops", SiteGroup::Kind::sites, AppMode::blocked, std::nullopt};
        RoutingProfile saved;
        saved.proxies = {berlin};
        saved.routes = {mail, server, chat};
        saved.sites = {site, SiteRule{Uuid::random(), "Shop.Example", AppMode::blocked, std::nullopt, shops.id}};
        saved.groups = {shops};
        folder.write("Vorlane/profile.json", json::encodeText(saved));

        model = harness.make();
        model->start();
        model->notice.set(std::nullopt);  // the first start's word on the login item
        harness.engine->say(EngineAvailability::Kind::running);
        harness.scheduler.runPending();
    }

    // Answers every request waiting, as an engine that took the state it was sent.
    void answerAll() {
        while (!harness.engine->requests.empty()) {
            EngineStatus status;
            status.stateDigest = model->engine().engineSnapshot().digest();
            status.build = harness.environment.build;
            harness.engine->answer(harness.engine->requests.front().kind, Outcome<EngineStatus>::success(status));
            harness.scheduler.runPending();
        }
    }
    // The state of the last push.
    EngineState lastApplied() const {
        for (auto it = harness.engine->requests.rbegin(); it != harness.engine->requests.rend(); ++it)
            if (it->kind == Kind::apply) return *it->state;
        for (auto it = harness.engine->answered.rbegin(); it != harness.engine->answered.rend(); ++it)
            if (it->kind == Kind::apply) return *it->state;
        throw std::logic_error("nothing was pushed");
    }
    static std::vector<Uuid> ids(const std::vector<AppRoute>& routes) {
        std::vector<Uuid> out;
        for (const auto& route : routes) out.push_back(route.id);
        return out;
    }

    GermanTexts german;
    testkit::TemporaryFolder folder;
    ModelHarness harness;
    ProxyProfile berlin;
    AppRoute mail, server, chat;
    SiteRule site;
    SiteGroup shops;
    std::unique_ptr<AppModel> model;
};

TEST_F(OlderProfileRuleTest, TheRestAppliesAndTheRulesLineSaysWhy) {
    // The user's rules stay as they were saved, the refused one among them.
    EXPECT_EQ(ids(model->profile().routes), (std::vector<Uuid>{mail.id, server.id, chat.id}));

    // What the engine is sent passes the engine's own check of a pushed state: Mail and the site
    // as they are, the rule with the unknown zone blocked without it, /srv and the malformed site
    // left out.
    const EngineState sent = lastApplied();
    EXPECT_NO_THROW(sent.profile.validate(true));
    ASSERT_EQ(ids(sent.profile.routes), (std::vector<Uuid>{mail.id, chat.id}));
    EXPECT_EQ(sent.profile.routes[0], mail);
    EXPECT_EQ(sent.profile.routes[1].mode, AppMode::blocked);
    EXPECT_FALSE(sent.profile.routes[1].timezone);
    EXPECT_EQ(sent.profile.sites, std::vector<SiteRule>{site});

    // The engine took it: its digest is the app's, so polls push nothing more, and no notice.
    answerAll();
    const auto pushes = harness.engine->count(Kind::apply);
    harness.clock.advance(3);
    harness.scheduler.runPending();
    answerAll();
    EXPECT_EQ(harness.engine->count(Kind::apply), pushes);
    EXPECT_FALSE(model->notice()) << *model->notice();

    // Each refused rule's line says why, in German.
    const RouteState serverLine = model->protection().routeState(model->profile().routes[1]);
    EXPECT_EQ(serverLine.tone, Tone::warning);
    EXPECT_EQ(serverLine.title, "/srv ist ein Ordner des Systems, keine App");
    EXPECT_EQ(serverLine.detail, "Nicht geleitet, bis du diese Regel änderst; deine anderen Regeln gelten");
    const RouteState chatLine = model->protection().routeState(model->profile().routes[2]);
    EXPECT_EQ(chatLine.title, "Ungültige Zeitzone für chat");
    EXPECT_EQ(chatLine.detail, "Kein Netzwerk, bis du diese Regel änderst; deine anderen Regeln gelten");
    EXPECT_EQ(model->protection().routeState(model->profile().routes[0]).title, "Über Berlin");
    const RouteState shopsLine = model->protection().groupState(model->profile().groups[0]);
    EXPECT_EQ(shopsLine.title, "Ungültige Websites");
    EXPECT_EQ(shopsLine.detail, "Nicht geleitet, bis du diese Regel änderst; deine anderen Regeln gelten");

    // The protection page says where pinned traffic goes as the service routes it: only Mail and
    // the site through Berlin, chat blocked; and that these three go otherwise than chosen.
    std::map<std::string, ProtectionItem> checks;
    for (auto& item : model->protection().protectionChecks()) checks[item.id] = item;
    ASSERT_TRUE(checks.contains("proxy|" + berlin.id.text()));
    EXPECT_EQ(checks["proxy|" + berlin.id.text()].detail, "mail und example.org");
    EXPECT_EQ(checks["blocked"].detail, "chat");
    ASSERT_TRUE(checks.contains("refused"));
    EXPECT_EQ(checks["refused"].level, ProtectionItem::Level::bad);
    EXPECT_EQ(checks["refused"].title, "Nicht wie gewählt geleitet: srv, chat und Shops");

    // A later edit reaches the engine too; taking the unknown zone off mends that rule.
    model->profile.mutate([](RoutingProfile& p) {
        p.routes[0].mode = AppMode::direct;
        p.routes[2].timezone.reset();
    });
    harness.clock.advance(1);
    harness.scheduler.runPending();
    const EngineState edited = lastApplied();
    EXPECT_NO_THROW(edited.profile.validate(true));
    ASSERT_EQ(ids(edited.profile.routes), (std::vector<Uuid>{mail.id, chat.id}));
    EXPECT_EQ(edited.profile.routes[0].mode, AppMode::direct);
    EXPECT_EQ(edited.profile.routes[1], model->profile().routes[2]);
    EXPECT_EQ(model->protection().routeState(model->profile().routes[2]).title, "Über Berlin");

    // Removing the rule and the group leaves nothing refused.
    model->profile.mutate([this](RoutingProfile& p) {
        std::erase_if(p.routes, [this](const AppRoute& route) { return route.id == server.id; });
        std::erase_if(p.sites, [this](const SiteRule& each) { return each.groupID == shops.id; });
    });
    EXPECT_TRUE(model->profileStore().repair().mended.empty());
}

}  // namespace
}  // namespace vorlane::testing
