// The live engine client over a scripted daemon layer and channel.
#include <gtest/gtest.h>

#include "app/services/LiveEngine.h"
#include "app/testing/ManualScheduler.h"
#include "engine/protocol/EngineReply.h"
#include "engine/protocol/EngineStatus.h"

namespace vorlane {
namespace {

using testing::ManualScheduler;

class ScriptedTunnel final : public TunnelControl {
public:
    explicit ScriptedTunnel(Scheduler& scheduler) : scheduler_(scheduler) {}

    void submitActivation(InstallHandlers handlers) override {
        ++activations;
        activation = std::move(handlers);
    }
    void submitDeactivation(InstallHandlers handlers) override { deactivation = std::move(handlers); }
    void loadConfiguration(std::function<void(Outcome<std::optional<TunnelConfiguration>>)> done) override {
        ++loads;
        auto answer = loadError ? Outcome<std::optional<TunnelConfiguration>>::failure(*loadError)
                                : Outcome<std::optional<TunnelConfiguration>>::success(saved);
        scheduler_.post([done = std::move(done), answer] { done(answer); });
    }
    void saveConfiguration(const TunnelConfiguration& configuration, Completion done) override {
        ++saves;
        if (!saveError) saved = configuration;
        scheduler_.post([done = std::move(done), error = saveError] { done(error); });
    }
    void removeConfiguration(Completion done) override {
        saved.reset();
        scheduler_.post([done = std::move(done), error = removeError] { done(error); });
    }
    void start(Completion done) override {
        ++starts;
        if (!startError && connectOnStart) current = TunnelStatus::connecting;
        scheduler_.post([done = std::move(done), error = startError] { done(error); });
    }
    void stop() override {
        ++stops;
        current = TunnelStatus::disconnected;
    }
    TunnelStatus status() const override { return current; }
    std::string socketPath() const override { return "/nowhere"; }
    uid_t daemonUid() const override { return 0; }

    void become(TunnelStatus status) {
        current = status;
        statusChanged();
    }

    Scheduler& scheduler_;
    std::optional<InstallHandlers> activation, deactivation;
    std::optional<TunnelConfiguration> saved;
    std::optional<std::string> loadError, saveError, startError, removeError;
    TunnelStatus current = TunnelStatus::disconnected;
    bool connectOnStart = true;
    int activations = 0, loads = 0, saves = 0, starts = 0, stops = 0;
};

class ScriptedChannel final : public ProviderChannel {
public:
    void send(std::string request, double deadline, std::function<void(ChannelReply)> done) override {
        sent.push_back(request);
        deadlines.push_back(deadline);
        pending = std::move(done);
    }
    std::vector<std::string> sent;
    std::vector<double> deadlines;
    std::function<void(ChannelReply)> pending;
};

class LiveEngineTest : public ::testing::Test {
protected:
    LiveEngineTest() {
        engine.onAvailability = [this](EngineAvailability value) { reported.push_back(value); };
    }
    // Activation completes and the daemon answers at once.
    void bringUp() {
        engine.activate();
        tunnel.activation->finished(true);
        scheduler.runPending();
        tunnel.become(TunnelStatus::connected);
        scheduler.runPending();
    }
    Outcome<EngineStatus> request(std::function<void(StatusCompletion)> call, ChannelReply reply) {
        std::optional<Outcome<EngineStatus>> result;
        call([&result](Outcome<EngineStatus> outcome) { result = std::move(outcome); });
        scheduler.runPending();
        if (!result) {
            channel.pending(std::move(reply));
        }
        return std::move(*result);
    }

    testkit::ManualClock clock{Date{1000}};
    ManualScheduler scheduler{clock};
    MemorySettings settings;
    ScriptedTunnel tunnel{scheduler};
    ScriptedChannel channel;
    LiveEngine engine{tunnel, channel, settings, scheduler};
    std::vector<EngineAvailability> reported;
};

using K = EngineAvailability::Kind;

TEST_F(LiveEngineTest, ActivationWritesTheConfigurationStartsAndReportsRunning) {
    bringUp();
    ASSERT_TRUE(tunnel.saved);
    EXPECT_EQ(tunnel.saved->engineVersion, Json(EngineStatus::kCurrentVersion));
    EXPECT_TRUE(tunnel.saved->enabled);
    EXPECT_TRUE(tunnel.saved->onDemand);
    EXPECT_EQ(tunnel.starts, 1);
    ASSERT_GE(reported.size(), 3u);
    EXPECT_EQ(reported[0], K::installing);
    EXPECT_EQ(reported[1], K::starting);
    EXPECT_EQ(reported.back(), K::running);
}

// The version this build's app writes with the configuration.
constexpr std::int64_t kVersion = EngineStatus::kCurrentVersion;

struct ConfigCase {
    const char* name;
    Json version;
    bool enabled;
    bool onDemand;
    bool paused;
    bool rewritten;
};

class ConfigurationTest : public LiveEngineTest, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(ConfigurationTest, ASavedConfigurationIsReusedOnlyWhenItFits) {
    const auto& c = GetParam();
    tunnel.saved = TunnelConfiguration{c.version, c.enabled, c.onDemand};
    settings.setValue(LiveEngine::kPausedKey, c.paused);
    engine.activate();
    tunnel.activation->finished(true);
    scheduler.runPending();
    EXPECT_EQ(tunnel.saves, c.rewritten ? 1 : 0);
    EXPECT_EQ(tunnel.saved->onDemand, !c.paused);
    if (c.paused) {
        EXPECT_EQ(reported.back(), K::paused);
        EXPECT_EQ(tunnel.starts, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    LiveEngine, ConfigurationTest,
    ::testing::Values(ConfigCase{"fits", Json(kVersion), true, true, false, false},
                      ConfigCase{"pausedNeedsOnDemandOff", Json(kVersion), true, true, true, true},
                      ConfigCase{"pausedAndOff", Json(kVersion), true, false, true, false},
                      ConfigCase{"versionAsText", Json(std::to_string(kVersion)), true, true, false, true},
                      ConfigCase{"otherVersion", Json(kVersion - 1), true, true, false, true},
                      ConfigCase{"disabled", Json(kVersion), false, true, false, true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(LiveEngineTest, ADaemonThatNeverAnswersLeavesItStartingAfterTenSeconds) {
    engine.activate();
    tunnel.activation->finished(true);
    scheduler.advance(9.9);
    EXPECT_EQ(reported.back(), K::starting);
    const auto before = reported.size();
    scheduler.advance(0.2);
    EXPECT_EQ(reported.size(), before + 1);  // the final look reports what the status says
    EXPECT_EQ(reported.back(), K::starting);
}

TEST_F(LiveEngineTest, ADaemonThatStopsIsStartedAgainUnlessPaused) {
    bringUp();
    const int starts = tunnel.starts;
    tunnel.become(TunnelStatus::disconnected);
    scheduler.runPending();
    EXPECT_EQ(tunnel.starts, starts + 1);
    EXPECT_EQ(reported.back(), K::starting);

    settings.setValue(LiveEngine::kPausedKey, true);
    tunnel.become(TunnelStatus::disconnected);
    scheduler.runPending();
    EXPECT_EQ(tunnel.starts, starts + 1);
    EXPECT_EQ(reported.back(), K::paused);
}

TEST_F(LiveEngineTest, ReplacingIsAnnouncedOnlyForAnotherVersion) {
    int replacing = 0;
    engine.onReplacing = [&replacing] { ++replacing; };
    engine.activate();
    tunnel.activation->replacing("same", "same");
    EXPECT_EQ(replacing, 0);
    tunnel.activation->replacing("old", "new");
    EXPECT_EQ(replacing, 1);
}

TEST_F(LiveEngineTest, ActivationOutcomes) {
    engine.activate();
    engine.activate();
    EXPECT_EQ(tunnel.activations, 2);
    EXPECT_EQ(reported, (std::vector<EngineAvailability>{K::installing, K::installing}));
    tunnel.activation->needsApproval();
    EXPECT_EQ(reported.back(), K::needsApproval);
    tunnel.activation->finished(false);
    EXPECT_EQ(reported.back(), EngineAvailability::failed("Restart your computer to update the Vorlane service"));
    tunnel.activation->failed("helper refused");
    EXPECT_EQ(reported.back(), EngineAvailability::failed("helper refused"));
}

TEST_F(LiveEngineTest, RequestsCarryTheirDeadlinesAndTheirReplies) {
    bringUp();
    EngineStatus status;
    status.stateDigest = "abc";
    const auto ok = request([this](StatusCompletion done) { engine.status(std::move(done)); },
                            {ChannelReply::Kind::reply, EngineReply(std::nullopt, status).encode(), {}});
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok.value().stateDigest, "abc");
    engine.apply(EngineState{}, [](Outcome<EngineStatus>) {});
    engine.check(Uuid::random(), true, [](Outcome<EngineStatus>) {});
    EXPECT_EQ(channel.deadlines, (std::vector<double>{10, 30, 120}));
    EXPECT_EQ(EngineRequest::decode(channel.sent[0]).command, EngineRequest::Command::status);
    EXPECT_EQ(EngineRequest::decode(channel.sent[2]).lookup, true);
}

// The daemon keys its digest, so the app learns the digest of a state from the reply to its
// apply, and holds it only while that state is the one asked about.
TEST_F(LiveEngineTest, TheDigestOfAStateIsTheOneItsApplyWasAnsweredWith) {
    bringUp();
    EngineState first, second;
    second.profile.proxies = {ProxyProfile{Uuid::random(), "Berlin", "127.0.0.1", 1080, "", ProxyKind::socks5}};
    second.secrets[second.profile.proxies[0].id.text()] = "secret";
    const auto applied = [](const char* digest) {
        EngineStatus status;
        status.stateDigest = digest;
        return ChannelReply{ChannelReply::Kind::reply, EngineReply(std::nullopt, status).encode(), {}};
    };
    const auto apply = [this](const EngineState& state) {
        return [this, state](StatusCompletion done) { engine.apply(state, std::move(done)); };
    };
    EXPECT_NE(engine.stateDigest(first), first.digest());  // nothing applied: no digest a daemon reports

    ASSERT_TRUE(request(apply(first), applied("d1")).ok());
    EXPECT_EQ(engine.stateDigest(first), "d1");
    EXPECT_NE(engine.stateDigest(second), "d1");

    // A refused apply teaches nothing.
    EngineStatus kept;
    kept.stateDigest = "d1";
    const auto refused = request(apply(second), {ChannelReply::Kind::reply, EngineReply("invalid sites", kept).encode(), {}});
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(engine.stateDigest(first), "d1");
    EXPECT_NE(engine.stateDigest(second), "d1");

    ASSERT_TRUE(request(apply(second), applied("d2")).ok());
    EXPECT_EQ(engine.stateDigest(second), "d2");
    EXPECT_NE(engine.stateDigest(first), "d1");
}

struct ReplyCase {
    const char* name;
    ChannelReply reply;
    const char* error;
};

class ReplyTest : public LiveEngineTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyTest, AFailedRequestSaysWhy) {
    bringUp();
    const auto outcome = request([this](StatusCompletion done) { engine.status(std::move(done)); }, GetParam().reply);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    LiveEngine, ReplyTest,
    ::testing::Values(
        ReplyCase{"timedOut", {ChannelReply::Kind::timedOut, {}, {}}, "The Vorlane service didn't respond. Update Vorlane"},
        ReplyCase{"noData", {ChannelReply::Kind::reply, "", {}}, "The Vorlane service didn't respond. Update Vorlane"},
        ReplyCase{"notAReply", {ChannelReply::Kind::reply, "[1]", {}}, "The Vorlane service didn't respond. Update Vorlane"},
        ReplyCase{"errorWinsOverStatus",
                  {ChannelReply::Kind::reply, EngineReply("bad state", EngineStatus{}).encode(), {}},
                  "bad state"},
        ReplyCase{"noStatus", {ChannelReply::Kind::reply, "{}", {}}, "Empty response from the Vorlane service"},
        ReplyCase{"refused", {ChannelReply::Kind::failed, {}, "Connection refused"}, "Connection refused"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(LiveEngineTest, NothingIsSentWhileTheDaemonIsNotAnswering) {
    engine.activate();
    tunnel.activation->finished(true);
    scheduler.runPending();  // connecting
    std::optional<Outcome<EngineStatus>> result;
    engine.status([&result](Outcome<EngineStatus> outcome) { result = std::move(outcome); });
    scheduler.runPending();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->error(), "The Vorlane service isn't running");
    EXPECT_TRUE(channel.sent.empty());
}

TEST_F(LiveEngineTest, PauseStopsAndResumeStarts) {
    bringUp();
    bool done = false;
    engine.setPaused(true, [&done](std::optional<std::string>) { done = true; });
    scheduler.runPending();
    EXPECT_TRUE(done);
    EXPECT_EQ(settings.value(LiveEngine::kPausedKey), Json(true));
    EXPECT_FALSE(tunnel.saved->onDemand);
    EXPECT_EQ(tunnel.stops, 1);
    EXPECT_EQ(reported.back(), K::paused);
    const int starts = tunnel.starts;
    engine.setPaused(false, [](std::optional<std::string>) {});
    scheduler.runPending();
    EXPECT_TRUE(tunnel.saved->onDemand);
    EXPECT_EQ(tunnel.starts, starts + 1);
    EXPECT_EQ(reported.back(), K::starting);
}

// A switch the system refuses (the password dialog cancelled) changes nothing: not the setting,
// not the service, not the availability; the caller hears why. A resume whose start fails says so.
TEST_F(LiveEngineTest, ARefusedPauseOrResumeChangesNothingAndSaysWhy) {
    bringUp();
    const std::size_t reports = reported.size();
    tunnel.saveError = "Request dismissed";
    std::optional<std::optional<std::string>> result;
    engine.setPaused(true, [&result](std::optional<std::string> error) { result = error; });
    scheduler.runPending();
    ASSERT_TRUE(result && *result);
    EXPECT_EQ(**result, "Vorlane could not pause: Request dismissed");
    EXPECT_FALSE(settings.value(LiveEngine::kPausedKey).has_value());
    EXPECT_TRUE(tunnel.saved->onDemand);
    EXPECT_EQ(tunnel.stops, 0);
    EXPECT_EQ(reported.size(), reports);

    tunnel.saveError.reset();
    engine.setPaused(true, [](std::optional<std::string>) {});
    scheduler.runPending();
    ASSERT_EQ(reported.back(), K::paused);
    tunnel.saveError = "Request dismissed";
    result.reset();
    engine.setPaused(false, [&result](std::optional<std::string> error) { result = error; });
    scheduler.runPending();
    ASSERT_TRUE(result && *result);
    EXPECT_EQ(**result, "Vorlane could not resume: Request dismissed");
    EXPECT_EQ(settings.value(LiveEngine::kPausedKey), Json(true));
    EXPECT_FALSE(tunnel.saved->onDemand);
    EXPECT_EQ(reported.back(), K::paused);

    tunnel.saveError.reset();
    tunnel.startError = "the unit failed";
    result.reset();
    engine.setPaused(false, [&result](std::optional<std::string> error) { result = error; });
    scheduler.runPending();
    ASSERT_TRUE(result && *result);
    EXPECT_EQ(**result, "Vorlane could not resume: the unit failed");
}

TEST_F(LiveEngineTest, ResumingBeforeAnyConfigurationOnlyWritesTheSetting) {
    engine.setPaused(false, [](std::optional<std::string>) {});
    scheduler.runPending();
    EXPECT_EQ(settings.value(LiveEngine::kPausedKey), Json(false));
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(tunnel.loads, 0);
}

TEST_F(LiveEngineTest, UninstallRemovesTheConfigurationAndReportsUnknown) {
    bringUp();
    settings.setValue(LiveEngine::kPausedKey, true);
    std::optional<std::optional<std::string>> result;
    engine.uninstall([&result](std::optional<std::string> error) { result = error; });
    scheduler.runPending();
    ASSERT_TRUE(tunnel.deactivation);
    tunnel.deactivation->finished(false);  // after a restart still counts
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    EXPECT_FALSE(tunnel.saved);
    EXPECT_EQ(settings.value(LiveEngine::kPausedKey), Json(false));
    EXPECT_EQ(reported.back(), K::unknown);
    // The stopped daemon is not started again.
    tunnel.become(TunnelStatus::disconnected);
    scheduler.runPending();
    EXPECT_EQ(reported.back(), K::unknown);
}

TEST_F(LiveEngineTest, AFailedDeactivationFailsUninstallAndKeepsTheAvailability) {
    bringUp();
    std::optional<std::optional<std::string>> result;
    engine.uninstall([&result](std::optional<std::string> error) { result = error; });
    scheduler.runPending();
    tunnel.deactivation->failed("not allowed");
    ASSERT_TRUE(result && *result);
    EXPECT_EQ(**result, "not allowed");
    EXPECT_EQ(reported.back(), K::running);
}

}  // namespace
}  // namespace vorlane
