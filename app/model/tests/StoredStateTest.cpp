// What the model reads of its settings and writes back, and its observers.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/model/StoredSettings.h"
#include "app/testing/ModelHarness.h"

namespace vorlane::testing {
namespace {

struct StoredCase {
    const char* name;
    std::vector<std::pair<std::string, Json>> stored;
    std::function<void(AppModel&)> check;
};

class StoredReadTest : public ::testing::TestWithParam<StoredCase> {};

TEST_P(StoredReadTest, AValueOfTheWrongKindReadsAsTheDefault) {
    ModelHarness harness;
    for (const auto& [key, value] : GetParam().stored) harness.settings.setValue(key, value);
    auto model = harness.make();
    GetParam().check(*model);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, StoredReadTest,
    ::testing::Values(
        StoredCase{"nothingStored",
                   {},
                   [](AppModel& m) {
                       EXPECT_TRUE(m.showPill());
                       EXPECT_TRUE(m.autoRelaunch());
                       EXPECT_FALSE(m.setupGoals());
                       EXPECT_FALSE(m.setupDismissed());
                       EXPECT_EQ(m.setupStage(), SetupStage::goals);
                       EXPECT_TRUE(m.notes().empty());
                       EXPECT_TRUE(m.heldForUpdate().empty());
                       EXPECT_TRUE(m.edits().awaitingProxy().empty());
                       EXPECT_EQ(m.section(), HubSection::setup);
                   }},
        StoredCase{"emptyGoalsAreNotAbsent",
                   {{"setupGoals", Json::array()}, {"setupStage", "apps"}},
                   [](AppModel& m) {
                       ASSERT_TRUE(m.setupGoals());
                       EXPECT_TRUE(m.setupGoals()->empty());
                       EXPECT_EQ(m.setupStage(), SetupStage::apps);
                   }},
        StoredCase{"emptyGoalsMeanOneCountry", {{"setupGoals", Json::array()}},
                   [](AppModel& m) {
                       EXPECT_EQ(m.setup().activeSetupGoals(), std::set<SetupGoal>{SetupGoal::oneCountry});
                       EXPECT_EQ(m.setupStage(), SetupStage::engine);
                       EXPECT_EQ(m.setup().setupStepCount(), 4);
                       EXPECT_TRUE(m.setupPicks().empty());  // picks are never stored
                       EXPECT_FALSE(m.setup().seeded());
                   }},
        StoredCase{"goalsWithoutStageIsEngine", {{"setupGoals", Json::array({"aroundVPN"})}},
                   [](AppModel& m) {
                       EXPECT_EQ(m.setupStage(), SetupStage::engine);
                       EXPECT_EQ(m.setup().setupStepCount(), 3);
                   }},
        StoredCase{"dismissedShowsProtection",
                   {{"setupGoals", Json::array({"oneCountry"})}, {"setupStage", "done"}, {"setupDismissed", true}},
                   [](AppModel& m) {
                       EXPECT_TRUE(m.setupDismissed());
                       EXPECT_EQ(m.setupStage(), SetupStage::done);
                       EXPECT_EQ(m.section(), HubSection::protection);
                   }},
        StoredCase{"dismissedNotABoolean", {{"setupDismissed", "yes"}},
                   [](AppModel& m) { EXPECT_FALSE(m.setupDismissed()); }},
        StoredCase{"stageWithoutGoalsIsGoals", {{"setupStage", "done"}},
                   [](AppModel& m) { EXPECT_EQ(m.setupStage(), SetupStage::goals); }},
        StoredCase{"unknownStageIsEngine", {{"setupGoals", Json::array({"block"})}, {"setupStage", "Done"}},
                   [](AppModel& m) { EXPECT_EQ(m.setupStage(), SetupStage::engine); }},
        StoredCase{"unknownGoalsDropped", {{"setupGoals", Json::array({"block", "travel"})}},
                   [](AppModel& m) { EXPECT_EQ(m.setupGoals(), (std::set<SetupGoal>{SetupGoal::block})); }},
        StoredCase{"goalsNotTexts", {{"setupGoals", Json::array({1})}},
                   [](AppModel& m) { EXPECT_FALSE(m.setupGoals()); }},
        StoredCase{"noteNotAText", {{"notes", Json{{"A", "x"}, {"B", 2}}}},
                   [](AppModel& m) { EXPECT_TRUE(m.notes().empty()); }},
        StoredCase{"notes", {{"notes", Json{{"A", "x"}}}},
                   [](AppModel& m) { EXPECT_EQ(m.notes().at("A"), "x"); }},
        StoredCase{"heldBeyond32Bits", {{"heldForUpdate", Json::array({12, 4294967296LL})}},
                   [](AppModel& m) { EXPECT_TRUE(m.heldForUpdate().empty()); }},
        StoredCase{"held", {{"heldForUpdate", Json::array({12, 13})}},
                   [](AppModel& m) { EXPECT_EQ(m.heldForUpdate(), (std::vector<std::int32_t>{12, 13})); }},
        StoredCase{"showPillAsText", {{"showPill", "false"}}, [](AppModel& m) { EXPECT_TRUE(m.showPill()); }},
        StoredCase{"showPillOff", {{"showPill", false}}, [](AppModel& m) { EXPECT_FALSE(m.showPill()); }},
        StoredCase{"awaitingSkipsNonIdentifiers",
                   {{"awaitingProxy", Json::array({"no", "6F9619FF-8B86-D011-B42D-00C04FC964FF", 3})}},
                   [](AppModel& m) { EXPECT_EQ(m.edits().awaitingProxy().size(), 1u); }},
        StoredCase{"launchesNotJson", {{"launches", "{not json"}},
                   [](AppModel& m) { EXPECT_TRUE(m.launches().empty()); }},
        StoredCase{"verifiedCountry", {{"verifiedCountry", "JP"}},
                   [](AppModel& m) { EXPECT_EQ(m.verifiedCountry(), "JP"); }}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(StoredWrite, ChangesAreWrittenUnderTheirKeys) {
    ModelHarness harness;
    auto model = harness.make();
    model->setupGoals.set(std::set<SetupGoal>{SetupGoal::oneCountry, SetupGoal::aroundVPN});
    EXPECT_EQ(harness.settings.value("setupGoals"), Json::array({"aroundVPN", "oneCountry"}));
    model->setupGoals.set(std::nullopt);
    EXPECT_FALSE(harness.settings.contains("setupGoals"));
    model->verifiedCountry.set("JP");
    model->verifiedCountry.set(std::nullopt);
    EXPECT_FALSE(harness.settings.contains("verifiedCountry"));
    model->setupStage.set(SetupStage::proxy);
    EXPECT_EQ(harness.settings.value("setupStage"), Json("proxy"));
    model->heldForUpdate.set({7});
    EXPECT_EQ(harness.settings.value("heldForUpdate"), Json::array({7}));
    model->notes.mutate([](auto& notes) { notes["K"] = "v"; });
    EXPECT_EQ(harness.settings.value("notes"), (Json{{"K", "v"}}));
    const auto id = Uuid::random();
    model->edits().setAwaitingProxy({id});
    EXPECT_EQ(harness.settings.value("awaitingProxy"), Json::array({id.text()}));
}

TEST(StoredWrite, ConstructionWritesOnlyTheDismissedSetupOfAnEarlierVersion) {
    ModelHarness harness;
    harness.settings.setValue("routingProfile", Json{{"proxies", Json::array({Json{{"id", Uuid::random().text()},
                                                                                      {"name", "P"},
                                                                                      {"host", "h"},
                                                                                      {"port", 1},
                                                                                      {"username", ""},
                                                                                      {"kind", "socks5"}}})},
                                                     {"routes", Json::array({Json{
                                                                    {"id", Uuid::random().text()},
                                                                    {"application", Json{{"bundlePath", "/opt/a"},
                                                                                         {"name", "A"},
                                                                                         {"mainSigningID", "a"},
                                                                                         {"signingIDs", Json::array({"a"})}}},
                                                                    {"proxyID", Uuid::random().text()}}})}});
    const auto before = harness.settings.values().size();
    auto model = harness.make();
    EXPECT_TRUE(model->setupDismissed());
    EXPECT_EQ(harness.settings.value("setupDismissed"), Json(true));
    EXPECT_EQ(harness.settings.values().size(), before + 1);
    EXPECT_EQ(model->section(), HubSection::protection);
}

TEST(StatusObserver, IgnoredProxiesStayOnlyWhileTheyFail) {
    ModelHarness harness;
    auto model = harness.make();
    const Uuid failed = Uuid::random(), ok = Uuid::random(), missing = Uuid::random();
    model->ignoredDown.set({failed, ok, missing});
    EngineStatus status;
    status.proxies = {ProxyHealth(failed, ProxyCheck::failed), ProxyHealth(ok, ProxyCheck::ok)};
    QSignalSpy spy(model.get(), &AppModel::ignoredDownChanged);
    model->status.set(status);
    EXPECT_EQ(model->ignoredDown(), std::set<Uuid>{failed});
    EXPECT_EQ(spy.count(), 1);
    model->status.set(status);
    EXPECT_EQ(spy.count(), 1);  // nothing to drop: no change signal
}

TEST(StatusObserver, RulesFollowTheirExitsTimeZone) {
    ModelHarness harness;
    auto model = harness.make();
    const Uuid proxy = Uuid::random();
    ApplicationRule app{"/opt/app", "App", "app", {"app"}};
    RoutingProfile profile;
    profile.routes = {AppRoute::make(Uuid::random(), app, AppMode::proxy, proxy),
                      AppRoute::make(Uuid::random(), app, AppMode::bypass, proxy, "Asia/Tokyo", true),
                      AppRoute::make(Uuid::random(), app, AppMode::proxy, proxy, "Asia/Tokyo")};
    model->profile.set(profile);
    ExitReport report;
    report.ip = "192.0.2.1";
    report.timezone = "Asia/Dubai";
    EngineStatus status;
    status.proxies = {ProxyHealth(proxy, ProxyCheck::ok, "192.0.2.1", 1, std::nullopt, std::nullopt, report)};
    const auto journal = model->history().journal().size();
    model->status.set(status);
    EXPECT_EQ(model->profile().routes[0].timezone, "Asia/Dubai");
    EXPECT_FALSE(model->profile().routes[1].timezone);           // around the VPN: cleared
    EXPECT_EQ(model->profile().routes[2].timezone, "Asia/Tokyo");  // given by the user
    EXPECT_EQ(model->history().journal().size(), journal + 2);
    // One debounced push for both.
    harness.scheduler.advance(1);
    EXPECT_EQ(harness.engine->count(FakeEngineClient::Request::Kind::apply), 1u);

    report.timezone = "Mars/Olympus";
    status.proxies[0].report = report;
    model->status.set(status);
    EXPECT_EQ(model->profile().routes[0].timezone, "Asia/Dubai");  // an unknown zone is not taken
}

TEST(SelectionObserver, TheSelectionFollowsUnlessExtending) {
    ModelHarness harness;
    auto model = harness.make();
    RoutingProfile profile;
    for (const char* domain : {"a.example", "b.example"}) {
        profile.sites.push_back(SiteRule{Uuid::random(), domain, AppMode::direct, std::nullopt, std::nullopt});
    }
    model->profile.set(profile);
    const Uuid a = profile.sites[0].id, b = profile.sites[1].id;
    model->selectedRoute.set(a);
    EXPECT_EQ(model->selection(), std::set<Uuid>{a});
    // A Shift click shows the line it reached while the range stays selected.
    model->list().select(b, {true, false});
    EXPECT_EQ(model->selectedRoute(), b);
    EXPECT_EQ(model->selection(), (std::set<Uuid>{a, b}));
    EXPECT_FALSE(model->list().extendingSelection());
    model->selectedRoute.set(a);
    EXPECT_EQ(model->selection(), std::set<Uuid>{a});
}

TEST(ModelTypes, SectionsAndAvailabilities) {
    EXPECT_EQ(hubSectionFromRawValue("journal"), HubSection::journal);
    EXPECT_FALSE(hubSectionFromRawValue("Journal"));
    EXPECT_EQ(EngineAvailability::failed("a"), EngineAvailability::failed("a"));
    EXPECT_NE(EngineAvailability::failed("a"), EngineAvailability::failed("b"));
    EXPECT_NE(EngineAvailability::failed(""), EngineAvailability(EngineAvailability::Kind::unknown));
    EXPECT_TRUE(EngineAvailability(EngineAvailability::Kind::demo).isRunning());
}

}  // namespace
}  // namespace vorlane::testing
