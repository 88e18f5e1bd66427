// The session registry on its own, against applies that replace the rules while sessions of
// the old rules keep registering.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "extension/AppliedRules.h"
#include "extension/SessionRegistry.h"
#include "extension/tests/TestStates.h"

namespace vorlane {
namespace {

using testsupport::applicationAt;
using testsupport::id;

class CountingSession final : public ProxyFlowSession {
public:
    void close(const std::optional<RuleError>&) override { ++closes; }
    bool isIdle(double) const override { return false; }
    std::atomic<int> closes{0};
};

EngineState stateIn(AppMode mode) {
    EngineState state;
    state.profile.routes = {AppRoute::make(id(1), applicationAt("/usr/bin/curl"), mode)};
    return state;
}

// An apply replaces the rules first and then takes out the sessions of the rules it changed.
// A registration that read the old rules must land before that take-out (and be taken out),
// or read the new ones (and be refused): no session of the old rule is left open after it.
TEST(SessionRegistryConcurrentTest, NoSessionOfAChangedRuleOutlivesTheApplyThatChangedIt) {
    AppliedRules applied("key");
    SessionRegistry registry(applied);
    const EngineState before = stateIn(AppMode::direct);
    const EngineState after = stateIn(AppMode::blocked);
    const auto oldSignature = before.ruleSignatures().at(id(1));
    ASSERT_NE(oldSignature, after.ruleSignatures().at(id(1)));

    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        applied.replace(std::make_shared<const AppliedRules::Applied>(applied.prepare(before)));
        std::atomic<bool> stop{false};
        std::atomic<int> admitted{0};
        std::vector<std::shared_ptr<CountingSession>> refused;
        std::thread registering([&] {
            while (!stop) {
                auto session = std::make_shared<CountingSession>();
                if (registry.add(Uuid::random(), session, id(1), oldSignature))
                    ++admitted;
                else
                    refused.push_back(session);
            }
        });
        // The apply meets registrations under way.
        while (admitted < 2) std::this_thread::yield();
        applied.replace(std::make_shared<const AppliedRules::Applied>(applied.prepare(after)));
        const auto closing = registry.takeChanged({id(1)}, false);
        stop = true;
        registering.join();

        ASSERT_EQ(registry.count(), 0u) << "round " << round;
        EXPECT_EQ(static_cast<int>(closing.size()), admitted.load());
        for (const auto& session : refused) EXPECT_EQ(session->closes, 1);
    }
}

TEST(SessionRegistryTest, ASniffedSessionIsBoundToItsRouteOnlyWhileItsRuleHolds) {
    AppliedRules applied("key");
    SessionRegistry registry(applied);
    const EngineState before = stateIn(AppMode::direct);
    applied.replace(std::make_shared<const AppliedRules::Applied>(applied.prepare(before)));
    const auto signature = before.ruleSignatures().at(id(1));

    const Uuid sniffed = Uuid::random();
    ASSERT_TRUE(registry.add(sniffed, std::make_shared<CountingSession>(), std::nullopt, std::nullopt));
    EXPECT_FALSE(registry.bindRoute(Uuid::random(), id(1), signature));  // no such session
    EXPECT_TRUE(registry.bindRoute(sniffed, id(1), signature));
    // Bound, it goes with its rule's change.
    EXPECT_EQ(registry.takeChanged({id(2)}, false).size(), 0u);
    EXPECT_EQ(registry.takeChanged({id(1)}, false).size(), 1u);

    const Uuid late = Uuid::random();
    ASSERT_TRUE(registry.add(late, std::make_shared<CountingSession>(), std::nullopt, std::nullopt));
    applied.replace(std::make_shared<const AppliedRules::Applied>(applied.prepare(stateIn(AppMode::blocked))));
    EXPECT_FALSE(registry.bindRoute(late, id(1), signature));
    EXPECT_EQ(registry.takeChanged({id(1)}, false).size(), 0u);  // still unbound
    EXPECT_EQ(registry.takeAll().size(), 1u);
    EXPECT_EQ(registry.count(), 0u);
}

}  // namespace
}  // namespace vorlane
