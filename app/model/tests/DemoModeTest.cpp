// Demo mode: the simulated engine, the sample data, and no file written.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/testing/ModelHarness.h"
#include "engine/apps/ApplicationIdentity.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane::testing {
namespace {

bool isEmptyFolder(const std::string& path) { return std::filesystem::is_empty(path); }

class DemoModeTest : public ::testing::Test {
protected:
    DemoModeTest() {
        harness.environment.supportFolder = folder.file("support");
        std::filesystem::create_directories(*harness.environment.supportFolder);
        harness.environment.applicationFolders = {folder.file("applications")};
        folder.write("applications/slack.desktop", "[Desktop Entry]\nType=Application\nName=Slack\nExec=/bin/true\n");
    }
    testkit::TemporaryFolder folder;
    ModelHarness harness;
};

TEST_F(DemoModeTest, TheDemoNeverTouchesTheDiskAndServesTheSampleStatus) {
    harness.environment.variables["VORLANE_DEMO"] = "1";
    auto model = harness.make();
    ASSERT_TRUE(model->isDemo());
    EXPECT_EQ(harness.engine, nullptr);  // no live engine was made
    EXPECT_EQ(model->profile().proxies.size(), 3u);
    EXPECT_EQ(model->profile().groups.size(), 2u);
    EXPECT_EQ(model->profile().sites.size(), 9u);
    // The five sample apps, whether or not this machine has them: Slack from its entry, the
    // others by their own names.
    std::vector<std::string> names;
    for (const auto& route : model->profile().routes) names.push_back(route.application.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Comet", "Claude", "Figma", "Slack", "ChatGPT"}));
    EXPECT_EQ(model->profile().routes[3].application,
              ApplicationIdentity::fromBundle(folder.file("applications/slack.desktop")));
    EXPECT_EQ(model->profile().routes[3].mode, AppMode::bypass);
    EXPECT_EQ(model->passwords().size(), 2u);
    EXPECT_TRUE(model->setupDismissed());
    EXPECT_FALSE(model->history().journal().empty());

    model->start();
    harness.scheduler.advance(EngineSync::kPollInterval * 2);
    EXPECT_EQ(model->availability(), EngineAvailability(EngineAvailability::Kind::demo));
    ASSERT_TRUE(model->status());
    EXPECT_EQ(model->status()->proxies.size(), 3u);
    EXPECT_EQ(model->status()->proxies[0].latency, 180);

    model->profile.mutate([](RoutingProfile& p) { p.proxies.pop_back(); });
    model->engineControl().setPaused(true);
    model->history().save(model->now(), true);
    model->diagnostics().write();
    harness.scheduler.advance(EngineSync::kPollInterval * 2);
    EXPECT_EQ(model->status()->proxies.size(), 2u);
    EXPECT_TRUE(model->isPaused());
    EXPECT_TRUE(isEmptyFolder(*harness.environment.supportFolder));
    EXPECT_TRUE(harness.sounds.played.empty());  // no protection verdicts in the demo
    std::optional<std::optional<std::string>> removal;
    model->uninstall([&removal](std::optional<std::string> text) { removal = text; });
    ASSERT_TRUE(removal && *removal);
    EXPECT_EQ(**removal, "This is the preview: nothing to remove.");
    EXPECT_EQ(harness.quits, 0);
}

struct SwitchCase {
    const char* name;
    std::map<std::string, std::string> variables;
    std::string bundleID;
    bool demo;
    std::size_t proxies;
    bool dismissed;
};

class DemoSwitchTest : public DemoModeTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(DemoSwitchTest, TheSwitchesCountOnlyWhenExactlyOne) {
    const auto& c = GetParam();
    harness.environment.variables = c.variables;
    harness.environment.bundleID = c.bundleID;
    auto model = harness.make();
    EXPECT_EQ(model->isDemo(), c.demo);
    EXPECT_EQ(model->profile().proxies.size(), c.proxies);
    EXPECT_EQ(model->setupDismissed(), c.dismissed);
}

INSTANTIATE_TEST_SUITE_P(
    Demo, DemoSwitchTest,
    ::testing::Values(SwitchCase{"notOne", {{"VORLANE_DEMO", "true"}}, "com.vorlane.app", false, 0, false},
                      SwitchCase{"earlierName", {{"TAMBERLOX_DEMO", "1"}}, "com.vorlane.app", true, 3, true},
                      SwitchCase{"empty", {{"VORLANE_DEMO", "1"}, {"VORLANE_DEMO_EMPTY", "1"}}, "com.vorlane.app", true, 0, true},
                      SwitchCase{"setup", {{"VORLANE_DEMO", "1"}, {"VORLANE_DEMO_SETUP", "1"}}, "com.vorlane.app", true, 3, false},
                      SwitchCase{"previewProxiesOnly", {}, "com.vorlane.app.preview", true, 3, false},
                      SwitchCase{"previewWithData", {{"VORLANE_DEMO_DATA", "1"}}, "com.vorlane.app.preview", true, 3, true},
                      SwitchCase{"updateTest", {}, "com.vorlane.app.updatetest", true, 3, true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(DemoModeTest, ThePreviewStartsWithTheProxiesAloneOnTheSetupPage) {
    harness.environment.bundleID = "com.vorlane.app.preview";
    auto model = harness.make();
    EXPECT_TRUE(model->profile().routes.empty());
    EXPECT_TRUE(model->profile().sites.empty());
    EXPECT_EQ(model->section(), HubSection::setup);
    EXPECT_EQ(model->setupStage(), SetupStage::goals);
    EXPECT_FALSE(model->selectedRoute());
}

}  // namespace
}  // namespace vorlane::testing
