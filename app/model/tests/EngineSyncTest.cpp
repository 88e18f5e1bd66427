// The push, the poll and what a status brings, on fakes and a manual clock.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/testing/ModelHarness.h"

namespace vorlane::testing {
namespace {

using Kind = FakeEngineClient::Request::Kind;

ProxyProfile proxyNamed(const std::string& name) {
    ProxyProfile proxy;
    proxy.id = Uuid::random();
    proxy.name = name;
    proxy.host = "proxy.example.com";
    proxy.port = 1080;
    return proxy;
}

AppRoute routeFor(const std::string& bundle, AppMode mode) {
    ApplicationRule app{bundle, "App", "app", {"app"}};
    return AppRoute::make(Uuid::random(), app, mode);
}

class EngineSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        model = harness.make();
        model->start();
        model->notice.set(std::nullopt);  // the first start's word on the login item
        engine().say(EngineAvailability::Kind::running);
        harness.scheduler.runPending();
        // The push that running asks for, and the first poll.
        answerAll();
    }
    FakeEngineClient& engine() { return *harness.engine; }
    EngineStatus statusWithDigest(std::optional<std::string> digest) {
        EngineStatus status;
        status.stateDigest = std::move(digest);
        status.build = harness.environment.build;
        return status;
    }
    void answerAll() {
        while (!engine().requests.empty()) {
            const auto kind = engine().requests.front().kind;
            EngineStatus reply = statusWithDigest(model->engine().engineSnapshot().digest());
            engine().answer(kind, Outcome<EngineStatus>::success(reply));
            harness.scheduler.runPending();
        }
    }
    void edit(const std::string& name) {
        model->profile.mutate([&](RoutingProfile& p) { p.proxies.push_back(proxyNamed(name)); });
        model->engine().schedulePush(false);
    }

    ModelHarness harness;
    std::unique_ptr<AppModel> model;
};

TEST_F(EngineSyncTest, ThreeEditsATenthApartSendOneApplyWithTheLastState) {
    const auto before = engine().count(Kind::apply);
    edit("a");
    harness.scheduler.advance(0.1);
    edit("b");
    harness.scheduler.advance(0.1);
    edit("c");
    harness.scheduler.advance(0.34);
    EXPECT_EQ(engine().count(Kind::apply), before);
    harness.scheduler.advance(0.02);
    ASSERT_EQ(engine().count(Kind::apply), before + 1);
    const auto& sent = engine().requests.back();
    ASSERT_TRUE(sent.state);
    ASSERT_EQ(sent.state->profile.proxies.size(), 3u);
    EXPECT_EQ(sent.state->profile.proxies.back().name, "c");
}

// Any change of the profile is pushed, however it was made, with the state after it.
TEST_F(EngineSyncTest, EveryChangeOfTheProfileIsPushed) {
    edit("a");
    const auto before = engine().count(Kind::apply);
    model->profile.mutate([](RoutingProfile& p) { p.proxies.clear(); });
    harness.scheduler.advance(1);
    ASSERT_EQ(engine().count(Kind::apply), before + 1);
    EXPECT_TRUE(engine().requests.back().state->profile.proxies.empty());
}

TEST_F(EngineSyncTest, AnImmediatePushReplacesAPendingOne) {
    const auto before = engine().count(Kind::apply);
    edit("a");
    model->engine().schedulePush(true);
    harness.scheduler.runPending();
    EXPECT_EQ(engine().count(Kind::apply), before + 1);
    harness.scheduler.advance(1);
    EXPECT_EQ(engine().count(Kind::apply), before + 1);
}

TEST_F(EngineSyncTest, RunningReportedTwiceBeforeTheFirstPushSendsSendsOnce) {
    const auto before = engine().count(Kind::apply);
    engine().say(EngineAvailability::Kind::running);
    engine().say(EngineAvailability::Kind::running);
    harness.scheduler.runPending();
    EXPECT_EQ(engine().count(Kind::apply), before + 1);
}

TEST_F(EngineSyncTest, TheDemoAvailabilityPushesNothing) {
    const auto before = engine().count(Kind::apply);
    engine().say(EngineAvailability::Kind::demo);
    harness.scheduler.runPending();
    EXPECT_EQ(engine().count(Kind::apply), before);
    EXPECT_TRUE(model->availability().isRunning());
}

TEST_F(EngineSyncTest, AFailedApplyShowsItsErrorForFiveSeconds) {
    edit("a");
    harness.scheduler.advance(0.35);
    engine().answer(Kind::apply, Outcome<EngineStatus>::failure("The Vorlane service didn't respond. Update Vorlane"));
    EXPECT_EQ(model->notice(), "The Vorlane service didn't respond. Update Vorlane");
    harness.scheduler.advance(4.9);
    EXPECT_TRUE(model->notice());
    harness.scheduler.advance(0.2);
    EXPECT_FALSE(model->notice());
}

TEST_F(EngineSyncTest, ANewerNoticeLivesItsOwnFiveSeconds) {
    model->showNotice("first");
    harness.scheduler.advance(3);
    model->showNotice("second");
    harness.scheduler.advance(4.9);
    EXPECT_EQ(model->notice(), "second");
    harness.scheduler.advance(0.2);
    EXPECT_FALSE(model->notice());
}

struct DigestCase {
    const char* name;
    int change;  // 0 the app's digest, 1 one character changed, 2 no digest with the same routes,
                 // 3 no digest with the routes in another order
    bool pushes;
};

class DigestTest : public EngineSyncTest, public ::testing::WithParamInterface<DigestCase> {};

TEST_P(DigestTest, APolledStatusPushesOnlyWhenItDisagrees) {
    model->profile.mutate([](RoutingProfile& p) {
        p.routes.push_back(routeFor("/opt/one", AppMode::proxy));
        p.routes.push_back(routeFor("/opt/two", AppMode::direct));
    });
    EngineStatus status = statusWithDigest(model->engine().engineSnapshot().digest());
    switch (GetParam().change) {
        case 1: (*status.stateDigest)[0] = (*status.stateDigest)[0] == 'a' ? 'b' : 'a'; break;
        case 2:
        case 3:
            status.stateDigest.reset();
            for (const auto& route : model->profile().routes) status.routes.emplace_back(route.id);
            if (GetParam().change == 3) std::swap(status.routes[0], status.routes[1]);
            break;
        default: break;
    }
    harness.scheduler.advance(EngineSync::kPushDelay);  // the push of the edit itself
    const auto before = engine().count(Kind::apply);
    harness.scheduler.advance(EngineSync::kPollInterval);
    engine().answer(Kind::status, Outcome<EngineStatus>::success(status));
    harness.scheduler.runPending();
    EXPECT_EQ(engine().count(Kind::apply), before + (GetParam().pushes ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(Resync, DigestTest,
                         ::testing::Values(DigestCase{"equal", 0, false}, DigestCase{"oneCharacter", 1, true},
                                           DigestCase{"sameRoutes", 2, false}, DigestCase{"routesReordered", 3, true}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(EngineSyncTest, OnePollAtATimeWhileTheEngineHangs) {
    harness.scheduler.advance(EngineSync::kPollInterval);
    ASSERT_TRUE(engine().waiting(Kind::status));
    harness.scheduler.advance(EngineSync::kPollInterval * 5);
    EXPECT_EQ(engine().count(Kind::status), 1u);
    engine().answer(Kind::status, Outcome<EngineStatus>::failure("timed out"));
    harness.scheduler.advance(EngineSync::kPollInterval);
    EXPECT_EQ(engine().count(Kind::status), 2u);
}

TEST_F(EngineSyncTest, AFailedPollKeepsTheLastStatus) {
    model->status.set(statusWithDigest("kept"));
    harness.scheduler.advance(EngineSync::kPollInterval);
    engine().answer(Kind::status, Outcome<EngineStatus>::failure("gone"));
    ASSERT_TRUE(model->status());
    EXPECT_EQ(model->status()->stateDigest, "kept");
    EXPECT_FALSE(model->notice());
}

TEST_F(EngineSyncTest, TheFirstPolledStatusStartsOneProxyCheckPerRun) {
    EXPECT_EQ(engine().count(Kind::check), 0u);
    for (int poll = 0; poll < 3; ++poll) {
        harness.scheduler.advance(EngineSync::kPollInterval);
        answerAll();
    }
    EXPECT_TRUE(model->engine().proxiesSeen());
    ASSERT_EQ(engine().count(Kind::check), 1u);
    EXPECT_FALSE(engine().answered.back().proxyID);
}

// The build check: a poll at each of the times, all with another build.
TEST_F(EngineSyncTest, AnEngineOfAnotherBuildIsAskedAgainAfter15SecondsAndStaleAfter45) {
    const auto poll = [this](std::optional<std::string> build) {
        EngineStatus status = statusWithDigest(model->engine().engineSnapshot().digest());
        status.build = std::move(build);
        model->engine().applyStatus(status);
    };
    const Date start = harness.clock.now();
    struct Step {
        double at;
        int reactivations;
        bool stale;
    };
    for (const Step step : {Step{0, 0, false}, Step{10, 0, false}, Step{16, 1, false}, Step{46, 1, true}}) {
        harness.clock.set(start + step.at);
        poll("99");
        EXPECT_EQ(engine().reactivations, step.reactivations) << "at " << step.at;
        EXPECT_EQ(model->staleEngine(), step.stale) << "at " << step.at;
    }
    poll(harness.environment.build);
    EXPECT_FALSE(model->staleEngine());
    EXPECT_FALSE(model->engine().engineMismatchSince());
    // A new mismatch starts a new clock; a status without a build is one.
    harness.clock.set(start + 100);
    poll(std::nullopt);
    harness.clock.set(start + 114);
    poll(std::nullopt);
    EXPECT_EQ(engine().reactivations, 1);
    harness.clock.set(start + 116);
    poll(std::nullopt);
    EXPECT_EQ(engine().reactivations, 2);
}

TEST_F(EngineSyncTest, WhileNotRunningThePollAsksNothing) {
    engine().say(EngineAvailability::Kind::paused);
    harness.scheduler.runPending();
    const auto before = engine().count(Kind::status);
    harness.scheduler.advance(EngineSync::kPollInterval * 3);
    EXPECT_EQ(engine().count(Kind::status), before);
}

TEST_F(EngineSyncTest, EachPublishedChangeSignalsOnce) {
    QSignalSpy availability(model.get(), &AppModel::availabilityChanged);
    QSignalSpy status(model.get(), &AppModel::statusChanged);
    engine().say(EngineAvailability::failed("no"));
    harness.scheduler.runPending();
    EXPECT_EQ(availability.count(), 1);
    EXPECT_EQ(model->availability(), EngineAvailability::failed("no"));
    model->status.set(EngineStatus{});
    EXPECT_EQ(status.count(), 1);
}

}  // namespace
}  // namespace vorlane::testing
