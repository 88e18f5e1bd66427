// Pinned apps held while the engine is replaced, and when they are let go.
#include <gtest/gtest.h>

#include "app/testing/ModelHarness.h"

namespace vorlane::testing {
namespace {

using Kind = FakeEngineClient::Request::Kind;

RunningApp process(std::int32_t pid, std::string executable, uid_t uid = 1000) {
    RunningApp app;
    app.pid = pid;
    app.uid = uid;
    app.executable = std::move(executable);
    app.state = 'S';
    return app;
}

class HeldAppsTest : public ::testing::Test {
protected:
    void SetUp() override {
        harness.workspace.apps = {
            process(10, "/opt/Pinned/bin/pinned"), process(11, "/opt/Pinned/lib/helper"),
            process(12, "/opt/PinnedX/bin/other"),  // same beginning, another app
            process(13, "/opt/Direct/app"),          // its rule is direct
            process(14, "/opt/Pinned/bin/pinned", 0),  // another user's
            process(1000, "/opt/Pinned/bin/pinned"),   // this very app
        };
        model = harness.make();
        RoutingProfile profile;
        profile.routes = {AppRoute::make(Uuid::random(), ApplicationRule{"/opt/Pinned", "P", "p", {"p"}}, AppMode::proxy),
                          AppRoute::make(Uuid::random(), ApplicationRule{"/opt/Direct", "D", "d", {"d"}}, AppMode::direct)};
        model->profile.set(profile);
        model->start();
        harness.engine->say(EngineAvailability::Kind::running);
        harness.scheduler.runPending();
        harness.engine->answer(Kind::apply, Outcome<EngineStatus>::success(EngineStatus{}));
    }
    std::set<std::int32_t> stopped() const {
        std::set<std::int32_t> out;
        for (const auto& app : harness.workspace.apps) {
            if (app.state == 'T') out.insert(app.pid);
        }
        return out;
    }
    // A poll answered with a status that started at `startedAt`, agreeing or not.
    void poll(std::optional<Date> startedAt, bool agrees) {
        harness.scheduler.advance(EngineSync::kPollInterval);
        EngineStatus status;
        status.startedAt = startedAt;
        status.build = harness.environment.build;
        status.stateDigest = agrees ? model->engine().engineSnapshot().digest() : "other";
        harness.engine->answer(Kind::status, Outcome<EngineStatus>::success(status));
        harness.scheduler.runPending();
        while (harness.engine->waiting(Kind::apply)) harness.engine->answer(Kind::apply, Outcome<EngineStatus>::success(status));
        while (harness.engine->waiting(Kind::check)) harness.engine->answer(Kind::check, Outcome<EngineStatus>::success(status));
    }

    ModelHarness harness;
    std::unique_ptr<AppModel> model;
};

TEST_F(HeldAppsTest, OnlyTheUsersOwnProcessesInsidePinnedAppsAreStopped) {
    harness.engine->replacing();
    EXPECT_EQ(stopped(), (std::set<std::int32_t>{10, 11}));
    EXPECT_EQ(model->heldForUpdate(), (std::vector<std::int32_t>{10, 11}));
    EXPECT_EQ(harness.settings.value("heldForUpdate"), Json::array({10, 11}));
}

TEST_F(HeldAppsTest, TheFirstAgreeingStatusOfTheNewEngineReleasesThem) {
    const Date held = harness.clock.now();
    harness.engine->replacing();
    poll(held - 100, true);  // the old engine
    EXPECT_EQ(stopped().size(), 2u);
    poll(held, true);  // not later than the hold
    EXPECT_EQ(stopped().size(), 2u);
    poll(held + 1, false);  // the new one, not yet in step: a push, still held
    EXPECT_EQ(stopped().size(), 2u);
    poll(held + 1, true);
    EXPECT_TRUE(stopped().empty());
    EXPECT_TRUE(model->heldForUpdate().empty());
    EXPECT_FALSE(model->engine().heldApps().heldSince());
}

TEST_F(HeldAppsTest, PausingReleasesThemAtTheNextPoll) {
    harness.engine->replacing();
    harness.engine->say(EngineAvailability::Kind::paused);
    harness.scheduler.advance(EngineSync::kPollInterval);
    EXPECT_TRUE(stopped().empty());
}

TEST_F(HeldAppsTest, NothingIsHeldWhilePausedOrWithoutPinnedApps) {
    harness.engine->say(EngineAvailability::Kind::paused);
    harness.scheduler.runPending();
    harness.engine->replacing();
    EXPECT_TRUE(stopped().empty());
    EXPECT_FALSE(model->engine().heldApps().heldSince());
}

TEST_F(HeldAppsTest, TwoHoldsAreReleasedTogetherAndARestartRemembersThem) {
    harness.engine->replacing();
    harness.workspace.apps.push_back(process(20, "/opt/Pinned/bin/late"));
    harness.engine->replacing();
    EXPECT_EQ(model->heldForUpdate(), (std::vector<std::int32_t>{10, 11, 20}));

    // The app starts again: the list is read back, the first status with a start releases it.
    model.reset();
    model = harness.make();
    model->profile.set(RoutingProfile{});
    EXPECT_EQ(model->heldForUpdate().size(), 3u);
    EXPECT_FALSE(model->engine().heldApps().heldSince());
    model->start();
    harness.engine->say(EngineAvailability::Kind::running);
    harness.scheduler.runPending();
    harness.engine->answer(Kind::apply, Outcome<EngineStatus>::success(EngineStatus{}));
    poll(harness.clock.now() - 5000, true);
    EXPECT_TRUE(stopped().empty());
}

TEST_F(HeldAppsTest, AProcessThatIsNoLongerStoppedIsLeftAlone) {
    harness.engine->replacing();
    harness.workspace.apps[0].state = 'S';  // someone continued it, maybe its id was reused
    harness.workspace.sent.clear();
    model->engine().heldApps().resumeHeldApps();
    ASSERT_EQ(harness.workspace.sent.size(), 1u);
    EXPECT_EQ(harness.workspace.sent[0].first, 11);
}

}  // namespace
}  // namespace vorlane::testing
