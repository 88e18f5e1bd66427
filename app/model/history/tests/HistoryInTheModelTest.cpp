// The history as the app model keeps it: loaded at start, fed by every poll, saved to its file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/testing/ModelHarness.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane::testing {
namespace {

using Kind = FakeEngineClient::Request::Kind;

class HistoryInTheModel : public ::testing::Test {
protected:
    HistoryInTheModel() { harness.environment.supportFolder = folder.path(); }
    std::string activityFile() const { return folder.file("Vorlane/activity.json"); }

    testkit::TemporaryFolder folder;
    ModelHarness harness;
};

TEST_F(HistoryInTheModel, ADamagedFileIsSetAsideWithANotice) {
    folder.write("Vorlane/activity.json", R"({"minutes":["odd"],"journal":[]})");
    auto model = harness.make();
    ASSERT_TRUE(model->notice());
    EXPECT_NE(model->notice()->find("activity.json.unreadable-"), std::string::npos) << *model->notice();
    ASSERT_TRUE(model->history().setAside());
    std::ifstream kept(*model->history().setAside());
    std::stringstream text;
    text << kept.rdbuf();
    EXPECT_EQ(text.str(), R"({"minutes":["odd"],"journal":[]})");
}

TEST_F(HistoryInTheModel, APolledFailureReachesTheJournalAndTheFile) {
    auto model = harness.make();
    ProxyProfile proxy;
    proxy.id = Uuid::random();
    proxy.name = "Amsterdam";
    proxy.host = "proxy.example.com";
    proxy.port = 1080;
    const auto route = AppRoute::make(Uuid::random(), ApplicationRule{"/usr/bin/curl", "curl", "curl", {"curl"}},
                                      AppMode::proxy, proxy.id);
    model->profile.mutate([&](RoutingProfile& profile) {
        profile.proxies.push_back(proxy);
        profile.routes.push_back(route);
    });
    model->start();
    harness.engine->say(EngineAvailability::Kind::running);
    harness.scheduler.runPending();

    EngineStatus failing;
    failing.proxies.push_back(ProxyHealth(proxy.id, ProxyCheck::failed));
    failing.stateDigest = model->engine().engineSnapshot().digest();
    failing.build = harness.environment.build;
    for (int poll = 0; poll < 3 && model->history().journal().empty(); ++poll) {
        while (!harness.engine->requests.empty()) {
            harness.engine->answer(harness.engine->requests.front().kind, Outcome<EngineStatus>::success(failing));
            harness.scheduler.runPending();
        }
        harness.scheduler.advance(EngineSync::kPollInterval);
    }
    ASSERT_FALSE(model->history().journal().empty());
    const auto& line = model->history().journal().back();
    EXPECT_EQ(line.route, route.id);
    EXPECT_EQ(line.text, "Amsterdam is down. curl is offline, nothing goes around the proxy");
    ASSERT_TRUE(std::filesystem::exists(activityFile())) << "the first change is saved at once";
    EXPECT_EQ(History(activityFile(), harness.clock.now()).journal().size(), model->history().journal().size());
}

}  // namespace
}  // namespace vorlane::testing
