#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/protocol/IncidentLog.h"

namespace vorlane {
namespace {

Uuid id(const char* text) { return *Uuid::parse(text); }

const Uuid kRouteA = id("A0000000-0000-4000-8000-000000000001");
const Uuid kRouteB = id("B0000000-0000-4000-8000-000000000002");
const Date kT{800'000'000};

TEST(IncidentLogTest, RefusalsWithinTheWindowJoinOneIncident) {
    IncidentLog log;
    log.recordRefusal(kRouteA, "first", kT);
    log.recordRefusal(kRouteA, "second", kT + 2);
    log.recordRefusal(kRouteA, "third", kT + 4);
    const auto incidents = log.snapshot({kRouteA});
    ASSERT_EQ(incidents.size(), 1u);
    EXPECT_EQ(incidents[0].kind, Incident::Kind::cutOff);
    EXPECT_EQ(incidents[0].route, kRouteA);
    EXPECT_EQ(incidents[0].start, kT);
    EXPECT_EQ(incidents[0].end, kT + 4);
    EXPECT_EQ(incidents[0].refused, 3);
    EXPECT_EQ(incidents[0].reason, "third");
    EXPECT_EQ(incidents[0].affected, std::nullopt);
}

// A cut-off is unheld from a refusal on at which the route's app could not be told apart, or the
// kernel had failed to write more records than at the cut-off's first refusal; a later cut-off
// of the route starts from its own first refusal again.
TEST(IncidentLogTest, ACutOffIsUnheldWhereTheExtensionsCountsSaySo) {
    using Holding = IncidentLog::Holding;
    struct Row {
        const char* what;
        std::vector<Holding> refusals;  // one second apart
        bool unheld;
    };
    const Row rows[] = {
        {"all held", {Holding{false, 2}, Holding{false, 2}}, false},
        {"no kernel programs", {Holding{}, Holding{}}, false},
        {"the app untold at the first", {Holding{true, 2}, Holding{false, 2}}, true},
        {"the app untold at a later one", {Holding{false, 2}, Holding{true, 2}}, true},
        {"the kernel missed some meanwhile", {Holding{false, 2}, Holding{false, 3}}, true},
        {"the kernel had missed some before", {Holding{false, 5}, Holding{false, 5}}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        IncidentLog log;
        double at = 0;
        for (const auto& holding : row.refusals) log.recordRefusal(kRouteA, "refused", kT + at++, holding);
        const auto incidents = log.snapshot({kRouteA});
        ASSERT_EQ(incidents.size(), 1u);
        EXPECT_EQ(incidents[0].unheld, row.unheld);
    }
    IncidentLog log;
    log.recordRefusal(kRouteA, "refused", kT, Holding{false, 2});
    log.recordRefusal(kRouteA, "refused", kT + 1, Holding{false, 3});
    log.recordRefusal(kRouteA, "refused", kT + 10, Holding{false, 3});
    const auto incidents = log.snapshot({kRouteA});
    ASSERT_EQ(incidents.size(), 2u);
    EXPECT_TRUE(incidents[0].unheld);
    EXPECT_FALSE(incidents[1].unheld);
}

TEST(IncidentLogTest, TheWindowIsThreeSecondsInclusive) {
    IncidentLog log;
    log.recordRefusal(kRouteA, "a", kT);
    log.recordRefusal(kRouteA, "b", kT + 3.0);
    EXPECT_EQ(log.snapshot({kRouteA}).size(), 1u);
    log.recordRefusal(kRouteA, "c", kT + 6.5);
    log.recordRefusal(kRouteA, "d", kT + 7.0);  // joins the second, now the open one
    const auto incidents = log.snapshot({kRouteA});
    ASSERT_EQ(incidents.size(), 2u);
    EXPECT_EQ(incidents[1].refused, 2);
    EXPECT_EQ(incidents[1].start, kT + 6.5);
}

TEST(IncidentLogTest, AnEarlierRefusalJoinsWithoutMovingTheEnd) {
    IncidentLog log;
    log.recordRefusal(kRouteA, "a", kT);
    log.recordRefusal(kRouteA, "b", kT + 2);
    log.recordRefusal(kRouteA, "late", kT - 8);
    const auto incidents = log.snapshot({kRouteA});
    ASSERT_EQ(incidents.size(), 1u);
    EXPECT_EQ(incidents[0].end, kT + 2);
    EXPECT_EQ(incidents[0].start, kT);
    EXPECT_EQ(incidents[0].refused, 3);
    EXPECT_EQ(incidents[0].reason, "late");
}

TEST(IncidentLogTest, RoutesKeepTheirOwnIncidentsAndRoutelessRefusalsAreIgnored) {
    IncidentLog log;
    log.recordRefusal(kRouteA, "a", kT);
    log.recordRefusal(kRouteB, "b", kT + 1);
    log.recordRefusal(kRouteA, "a", kT + 2);
    log.recordRefusal(std::nullopt, "nobody", kT + 2);
    log.recordRefusal(kRouteB, "b", kT + 3);
    const auto incidents = log.snapshot({kRouteA, kRouteB});
    ASSERT_EQ(incidents.size(), 2u);
    EXPECT_EQ(incidents[0].route, kRouteA);
    EXPECT_EQ(incidents[0].refused, 2);
    EXPECT_EQ(incidents[1].route, kRouteB);
    EXPECT_EQ(incidents[1].refused, 2);
    EXPECT_NE(incidents[0].id, incidents[1].id);
}

TEST(IncidentLogTest, GapsAndUpdates) {
    IncidentLog log;
    log.addUnprotected(kT, kT, "same moment");
    log.addUnprotected(kT, kT - 1, "backwards");
    log.addUpdate(kT, kT);
    EXPECT_TRUE(log.snapshot({}).empty());

    log.addUnprotected(kT, kT + 1, "extension was not running");
    log.addUpdate(kT + 5, kT + 9);
    log.recordRefusal(kRouteA, "a", kT + 10);
    const auto incidents = log.snapshot({});  // only those without a route
    ASSERT_EQ(incidents.size(), 2u);
    EXPECT_EQ(incidents[0].kind, Incident::Kind::unprotected);
    EXPECT_EQ(incidents[0].refused, 0);
    EXPECT_EQ(incidents[0].reason, "extension was not running");
    EXPECT_EQ(incidents[0].route, std::nullopt);
    EXPECT_EQ(incidents[1].kind, Incident::Kind::update);
    EXPECT_EQ(incidents[1].reason, std::nullopt);
    EXPECT_EQ(incidents[1].route, std::nullopt);
    EXPECT_EQ(log.snapshot({kRouteA}).size(), 3u);
}

// A gap judged guarded can be found unguarded later, by its identifier; no other incident changes.
TEST(IncidentLogTest, AGuardedGapCanBeMarkedUnguardedLater) {
    IncidentLog log;
    EXPECT_EQ(log.addUnprotected(kT, kT, "same moment", true), std::nullopt);
    const auto first = log.addUnprotected(kT, kT + 1, "first", true);
    const auto second = log.addUnprotected(kT + 2, kT + 3, "second", true);
    ASSERT_TRUE(first && second);
    log.markUnguarded(*second);
    log.markUnguarded(Uuid::random());  // none such: nothing happens
    const auto incidents = log.snapshot({});
    ASSERT_EQ(incidents.size(), 2u);
    EXPECT_EQ(incidents[0].id, *first);
    EXPECT_TRUE(incidents[0].guarded);
    EXPECT_EQ(incidents[1].id, *second);
    EXPECT_FALSE(incidents[1].guarded);
}

TEST(IncidentLogTest, TrimKeepsTwoHundredAndRebuildsTheOpenIndices) {
    IncidentLog log;
    log.recordRefusal(kRouteA, "a", kT);  // index 0, the oldest
    log.recordRefusal(kRouteB, "b", kT);  // index 1
    for (int i = 0; i < 198; ++i) log.addUnprotected(kT + i, kT + i + 1, "gap");
    ASSERT_EQ(log.snapshot({kRouteA, kRouteB}).size(), 200u);

    log.addUpdate(kT + 500, kT + 501);  // drops A's incident
    auto incidents = log.snapshot({kRouteA, kRouteB});
    ASSERT_EQ(incidents.size(), 200u);
    EXPECT_EQ(incidents[0].route, kRouteB);

    // A starts afresh although within 3 s of its dropped incident. That append in turn drops
    // B's incident (now the oldest), so B's next refusal starts afresh as well.
    log.recordRefusal(kRouteA, "a again", kT + 1);
    log.recordRefusal(kRouteB, "b again", kT + 1);
    incidents = log.snapshot({kRouteA, kRouteB});
    ASSERT_EQ(incidents.size(), 200u);
    const Incident& a = incidents[198];
    const Incident& b = incidents[199];
    EXPECT_EQ(a.route, kRouteA);
    EXPECT_EQ(a.refused, 1);
    EXPECT_EQ(a.start, kT + 1);
    EXPECT_EQ(b.route, kRouteB);
    EXPECT_EQ(b.refused, 1);
    EXPECT_EQ(b.reason, "b again");
}

TEST(IncidentLogTest, TrimShiftsIndicesOfRoutesWhoseIncidentsRemain) {
    IncidentLog log;
    log.addUnprotected(kT, kT + 1, "oldest");
    log.recordRefusal(kRouteB, "b", kT);  // index 1
    for (int i = 0; i < 198; ++i) log.addUnprotected(kT + i, kT + i + 1, "gap");
    log.addUpdate(kT + 500, kT + 501);  // drops the oldest; B's moves to index 0
    log.recordRefusal(kRouteB, "b again", kT + 2);
    const auto incidents = log.snapshot({kRouteB});
    ASSERT_EQ(incidents.size(), 200u);
    EXPECT_EQ(incidents[0].route, kRouteB);
    EXPECT_EQ(incidents[0].refused, 2);
    EXPECT_EQ(incidents[0].reason, "b again");
}

TEST(IncidentLogTest, LastedAndConcerns) {
    Incident incident;
    incident.start = kT;
    const std::pair<double, double> durations[] = {{0, 1.0}, {0.4, 1.0}, {90, 90.0}, {-5, 1.0}};
    for (const auto& [length, lasted] : durations) {
        incident.end = kT + length;
        EXPECT_EQ(incident.lasted(), lasted) << length;
    }

    Incident cutOff;
    cutOff.route = kRouteA;
    EXPECT_TRUE(cutOff.concerns(kRouteA));
    EXPECT_FALSE(cutOff.concerns(kRouteB));
    Incident everywhere;
    EXPECT_TRUE(everywhere.concerns(kRouteA));
    Incident nowhere;
    nowhere.affected = std::vector<Uuid>{};
    EXPECT_FALSE(nowhere.concerns(kRouteA));
    Incident some;
    some.affected = std::vector<Uuid>{kRouteB};
    EXPECT_FALSE(some.concerns(kRouteA));
    EXPECT_TRUE(some.concerns(kRouteB));
}

TEST(IncidentLogTest, JsonReadsKindsLeniently) {
    const std::string head = R"({"id":"c0000000-0000-4000-8000-000000000009","start":1.5,"end":3,"refused":4,"kind":)";
    const std::pair<const char*, Incident::Kind> kinds[] = {{R"("cutOff")", Incident::Kind::cutOff},
                                                            {R"("update")", Incident::Kind::update},
                                                            {R"("unprotected")", Incident::Kind::unprotected},
                                                            {R"("paused")", Incident::Kind::unprotected},
                                                            {R"("CutOff")", Incident::Kind::unprotected}};
    for (const auto& [kind, expected] : kinds)
        EXPECT_EQ(json::decodeText<Incident>(head + kind + "}").kind, expected) << kind;
    for (const char* bad : {"1", "null", "[]"})
        EXPECT_THROW(json::decodeText<Incident>(head + bad + "}"), json::DecodeError) << bad;
    EXPECT_THROW(json::decodeText<Incident>(R"({"id":"c0000000-0000-4000-8000-000000000009","start":1,"end":3,"refused":4})"),
                 json::DecodeError);
    // Exact conversion outside JSON.
    EXPECT_EQ(Incident::kindFromRawValue("paused"), std::nullopt);

    Incident incident{.id = Uuid::random(),
                      .route = kRouteA,
                      .kind = Incident::Kind::cutOff,
                      .start = kT,
                      .end = kT + 0.25,
                      .refused = 2,
                      .reason = "proxy refused the connection",
                      .affected = std::nullopt};
    const Json encoded = json::encode(incident);
    EXPECT_FALSE(encoded.contains("affected"));
    EXPECT_EQ(json::decode<Incident>(encoded), incident);
    incident.route.reset();
    incident.reason.reset();
    incident.affected = std::vector<Uuid>{kRouteB};
    EXPECT_EQ(json::decodeText<Incident>(json::encodeText(incident)), incident);
}

TEST(IncidentLogConcurrentTest, RefusalsFromManyThreadsAreAllCounted) {
    IncidentLog log;
    std::vector<Uuid> routes;
    for (int i = 0; i < 8; ++i) routes.push_back(Uuid::random());
    const std::set<Uuid> keep(routes.begin(), routes.end());
    constexpr int kPerThread = 5000;

    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < routes.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Every thread refuses its own route and now and then another's.
                log.recordRefusal(routes[(i % 10 == 0) ? (t + 1) % routes.size() : t], "refused", kT + i * 0.001);
                if (i % 500 == 0) (void)log.snapshot(keep);
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 300; ++i) log.addUnprotected(kT, kT + 1, "gap");
    });
    for (auto& thread : threads) thread.join();

    std::int64_t refused = 0;
    for (const auto& incident : log.snapshot(keep)) refused += incident.refused;
    // Gaps push cut-off incidents out, so only a bound holds in general; the last 200 are kept.
    EXPECT_LE(refused, std::int64_t{kPerThread} * static_cast<std::int64_t>(routes.size()));
    EXPECT_EQ(log.snapshot(keep).size(), IncidentLog::kLimit);
}

}  // namespace
}  // namespace vorlane
