// Every edit of the profile, whichever part makes it, is saved and pushed: the file on disk and
// the state the engine last received both equal the profile the user sees. And a question the
// user has not answered yet changes nothing; its answer acts on the rules as they are then.
#include "app/model/tests/EditingFixture.h"

namespace vorlane::testing {
namespace {

class EditsReachDiskAndEngineTest : public EditingFixture {
public:
    const FakeEngineClient::Request* lastApply() const {
        const auto& requests = harness.engine->requests;
        for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
            if (it->kind == FakeEngineClient::Request::Kind::apply) return &*it;
        }
        return nullptr;
    }
    std::string program(const std::string& relative) {
        return folder.write(relative, "#!/bin/true\n", std::filesystem::perms::owner_all);
    }
    SetupPick pick(const std::string& domain, SetupGoal goal) {
        return SetupPick{{SetupPick::Item::Kind::site, domain}, goal, false};
    }
};

TEST_F(EditsReachDiskAndEngineTest, EveryEditIsSavedAndPushed) {
    using Edit = std::function<void(EditsReachDiskAndEngineTest&, AppModel&)>;
    const struct {
        const char* name;
        Edit edit;
    } cases[] = {
        {"mode of a site", [](auto& t, AppModel& m) { m.edits().setMode(AppMode::blocked, t.news.id); }},
        {"mode of a group", [](auto& t, AppModel& m) { m.edits().setMode(AppMode::direct, t.group.id); }},
        {"modes of several", [](auto& t, AppModel& m) { m.edits().setModes(AppMode::bypass, {t.browser.id, t.shop.id}); }},
        {"proxy of an app", [](auto& t, AppModel& m) { m.edits().setProxy(t.p2.id, t.browser.id); }},
        {"proxy of several", [](auto& t, AppModel& m) { m.edits().setProxies(t.p1.id, {t.player.id, t.group.id}); }},
        {"an app added", [](auto& t, AppModel& m) { m.edits().addApps({t.program("apps/Notes/notes")}, true); }},
        {"time zone", [](auto& t, AppModel& m) { m.options().setTimezone("Asia/Tokyo", t.mail.id); }},
        {"language", [](auto& t, AppModel& m) { m.options().setLanguage("de", t.mail.id); }},
        {"browser gateway", [](auto& t, AppModel& m) { m.options().setBrowserProtection(true, t.mail.id); }},
        {"a site added",
         [](auto&, AppModel& m) {
             m.sites().addSites(SiteDraft{SiteDraft::Kind::one, "wiki.example", "", AppMode::blocked, {}}, std::nullopt);
         }},
        {"a group's sites",
         [](auto& t, AppModel& m) {
             auto draft = m.sites().draft(t.group);
             draft.text += "\nnew.example";
             m.sites().addSites(draft, t.group.id);
         }},
        {"removal", [](auto& t, AppModel& m) { m.removal().requestRemoval({t.news.id, t.group.id}); }},
        {"one rule removed for setup", [](auto& t, AppModel& m) { m.removal().removeRule(t.shop.id); }},
        {"every rule removed", [](auto&, AppModel& m) { m.removal().removeAllRules(); }},
        {"order", [](auto& t, AppModel& m) { m.list().moveItem(t.player.id, t.browser.id); }},
        {"proxies added",
         [](auto&, AppModel& m) { m.proxies().addProxies({ProxyImport{ProxyKind::socks5, "third.example", 1080, "", ""}}); }},
        {"a proxy edited",
         [](auto& t, AppModel& m) {
             auto edited = t.p1;
             edited.name = "Hamburg";
             m.proxies().updateProxy(edited, "");
         }},
        {"a proxy deleted", [](auto& t, AppModel& m) { m.proxies().requestRemoveProxy(t.p1.id); }},
        {"every proxy deleted", [](auto&, AppModel& m) { m.proxies().removeAllProxies(); }},
        {"a proxy moved", [](auto& t, AppModel& m) { m.proxies().moveProxyToTop(t.p2.id); }},
        {"setup picks committed",
         [](auto& t, AppModel& m) {
             m.setupGoals.set(std::set<SetupGoal>{SetupGoal::block});
             m.setupPicks.set({t.pick("ads.example", SetupGoal::block)});
             m.setup().commitPicks();
         }},
        {"the exit's time zone taken",
         [](auto& t, AppModel& m) {
             EngineStatus status;
             ProxyHealth health(t.p1.id, ProxyCheck::ok, "203.0.113.7", 80);
             health.report = ExitReport{};
             health.report->timezone = "Asia/Dubai";
             status.proxies = {health};
             m.status.set(status);
         }},
        {"a direct change of the profile",
         [](auto&, AppModel& m) { m.profile.mutate([](RoutingProfile& p) { p.routes.pop_back(); }); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const RoutingProfile before = model->profile();
        c.edit(*this, *model);
        settle();
        EXPECT_NE(model->profile(), before) << "the edit changed nothing";
        EXPECT_EQ(saved(), model->profile());
        const auto* pushed = lastApply();
        ASSERT_NE(pushed, nullptr);
        EXPECT_EQ(pushed->state->profile, model->profile());
    }
}

TEST_F(EditsReachDiskAndEngineTest, APasswordAloneIsPushed) {
    model->proxies().updateProxy(p1, "s3cret");
    settle();
    const auto* pushed = lastApply();
    ASSERT_NE(pushed, nullptr);
    EXPECT_EQ(pushed->state->secrets.at(p1.id.text()), "s3cret");
}

// Questions held open: nothing changes until the answer, and the answer acts on what is there
// then.
TEST_F(EditsReachDiskAndEngineTest, AnOpenQuestionChangesNothingUntilAnswered) {
    auto& prompts = *harness.prompts;
    prompts.holding = true;

    model->edits().setMode(AppMode::direct, news.id);
    ASSERT_EQ(prompts.asked, std::vector<std::string>{"switchNetwork news.example"});
    settle();
    EXPECT_EQ(model->list().site(news.id)->mode, AppMode::proxy);
    EXPECT_TRUE(harness.engine->requests.empty());
    prompts.reply(true);
    EXPECT_EQ(model->list().site(news.id)->mode, AppMode::direct);

    // Removed while asked: the answer finds nothing to change.
    model->edits().setMode(AppMode::bypass, shop.id);
    model->removal().removeItems({shop.id});
    prompts.reply(true);
    EXPECT_FALSE(model->list().site(shop.id));

    // Declined: nothing.
    const RoutingProfile before = model->profile();
    model->proxies().requestRemoveProxy(p2.id);
    prompts.reply(false);
    EXPECT_EQ(model->profile(), before);

    // Asked twice before the first answer: each acts once.
    model->proxies().requestRemoveProxy(p1.id);
    model->proxies().requestRemoveProxy(p1.id);
    prompts.reply(true);
    prompts.reply(true);
    EXPECT_FALSE(model->profile().proxy(p1.id));
    EXPECT_EQ(model->profile().proxies.size(), 1u);

    // Pausing waits for its answer too.
    model->engineControl().setPaused(true);
    EXPECT_TRUE(harness.engine->pauses.empty());
    prompts.reply(true);
    EXPECT_EQ(harness.engine->pauses, std::vector<bool>{true});
}

}  // namespace
}  // namespace vorlane::testing
