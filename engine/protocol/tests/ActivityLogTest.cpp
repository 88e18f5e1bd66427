#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "engine/protocol/ActivityLog.h"

namespace vorlane {
namespace {

using Event = ActivityLog::Event;

Uuid id(const char* text) { return *Uuid::parse(text); }

const Uuid kRouteA = id("A0000000-0000-4000-8000-000000000001");
const Uuid kRouteB = id("B0000000-0000-4000-8000-000000000002");
const Uuid kRouteDigit = id("10000000-0000-4000-8000-000000000003");

// 2026-03-01T12:00:00Z, a whole minute.
constexpr double kNoonUnix = 1772366400.0;
Date at(double secondsAfterNoon) { return Date::fromUnixTime(kNoonUnix + secondsAfterNoon); }
const std::int64_t kNoonMinute = static_cast<std::int64_t>(kNoonUnix / 60);

TEST(ActivityLogTest, MinuteIndexCountsWholeMinutesSinceUnixEpoch) {
    EXPECT_EQ(minuteIndex(Date::fromUnixTime(119)), 1);
    EXPECT_EQ(minuteIndex(Date{0}), 16'305'120);  // 2001-01-01T00:00:00Z
    EXPECT_EQ(minuteIndex(at(59.9)), kNoonMinute);
    EXPECT_EQ(minuteIndex(Date::fromUnixTime(-119)), -1);  // towards zero
}

TEST(ActivityLogTest, EventsOfOneMinuteShareABucket) {
    ActivityLog log;
    log.record(Event::opened(), kRouteA, at(10));
    log.record(Event::opened(), kRouteA, at(50));
    log.record(Event::bytes(1500), kRouteA, at(20));
    log.record(Event::bytes(500), kRouteA, at(30));
    log.record(Event::refused(), kRouteA, at(40));
    log.record(Event::blocked(), kRouteA, at(41));
    log.record(Event::opened(), kRouteA, at(65));
    log.record(Event::opened(), std::nullopt, at(66));  // no route: nothing

    const auto snapshot = log.snapshot({kRouteA}, at(70));
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(snapshot[0].id, kRouteA);
    EXPECT_EQ(snapshot[0].minutes, (std::vector<ActivityMinute>{{kNoonMinute, 2000, 2, 1, 1},
                                                                 {kNoonMinute + 1, 0, 1, 0, 0}}));
}

TEST(ActivityLogTest, RecordKeepsSixtyMinutesOfBuckets) {
    {
        ActivityLog log;
        log.record(Event::opened(), kRouteA, at(0));
        log.record(Event::opened(), kRouteA, at(60 * 60));  // m + 60 drops m
        const auto snapshot = log.snapshot({kRouteA}, at(60 * 60));
        ASSERT_EQ(snapshot.size(), 1u);
        ASSERT_EQ(snapshot[0].minutes.size(), 1u);
        EXPECT_EQ(snapshot[0].minutes[0].minute, kNoonMinute + 60);
    }
    {
        ActivityLog log;
        log.record(Event::opened(), kRouteA, at(0));
        log.record(Event::opened(), kRouteA, at(59 * 60));  // m + 59 keeps m
        const auto snapshot = log.snapshot({kRouteA}, at(59 * 60));
        ASSERT_EQ(snapshot.size(), 1u);
        EXPECT_EQ(snapshot[0].minutes.size(), 2u);
    }
}

TEST(ActivityLogTest, AClockThatGoesBackAppendsTheEarlierMinuteAfterTheLater) {
    ActivityLog log;
    log.record(Event::opened(), kRouteA, at(60));
    log.record(Event::opened(), kRouteA, at(0));
    log.record(Event::opened(), kRouteA, at(1));
    const auto snapshot = log.snapshot({kRouteA}, at(60));
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(snapshot[0].minutes,
              (std::vector<ActivityMinute>{{kNoonMinute + 1, 0, 1, 0, 0}, {kNoonMinute, 0, 2, 0, 0}}));
}

TEST(ActivityLogTest, SnapshotForgetsRoutesOutsideTheSetAndHidesOldOnes) {
    ActivityLog log;
    log.record(Event::opened(), kRouteA, at(0));
    log.record(Event::opened(), kRouteB, at(0));

    // 61 minutes later A's only bucket lies outside the window: not listed, but still stored.
    EXPECT_TRUE(log.snapshot({kRouteA, kRouteB}, at(61 * 60)).empty());
    ASSERT_EQ(log.snapshot({kRouteA, kRouteB}, at(30)).size(), 2u);

    // B leaves the set: forgotten for good, even when it comes back.
    ASSERT_EQ(log.snapshot({kRouteA}, at(30)).size(), 1u);
    const auto again = log.snapshot({kRouteA, kRouteB}, at(30));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].id, kRouteA);

    EXPECT_TRUE(log.snapshot({}, at(30)).empty());
    EXPECT_TRUE(log.snapshot({kRouteA}, at(30)).empty());  // the empty set emptied the log
}

TEST(ActivityLogTest, SnapshotIsSortedByUpperCaseIdentifierText) {
    ActivityLog log;
    std::vector<Uuid> routes{kRouteB, kRouteA, kRouteDigit};
    for (int i = 0; i < 40; ++i) routes.push_back(Uuid::random());
    for (const auto& route : routes) log.record(Event::opened(), route, at(0));
    const auto snapshot = log.snapshot(std::set<Uuid>(routes.begin(), routes.end()), at(0));
    ASSERT_EQ(snapshot.size(), routes.size());
    const auto position = [&](const Uuid& route) {
        return std::find_if(snapshot.begin(), snapshot.end(), [&](const auto& a) { return a.id == route; }) -
               snapshot.begin();
    };
    EXPECT_LT(position(kRouteDigit), position(kRouteA));  // a digit sorts before a letter
    EXPECT_LT(position(kRouteA), position(kRouteB));
    for (std::size_t i = 1; i < snapshot.size(); ++i)
        EXPECT_LT(snapshot[i - 1].id.text(), snapshot[i].id.text());
}

TEST(ActivityLogTest, MergeTakesTheLargerOfEachCounter) {
    ActivityMinute minute{7, 10, 2, 0, 1};
    minute.merge(ActivityMinute{8, 7, 3, 1, 0});
    EXPECT_EQ(minute, (ActivityMinute{7, 10, 3, 1, 1}));
}

TEST(ActivityLogTest, RouteActivityJson) {
    const RouteActivity activity{kRouteA, {{kNoonMinute, 2000, 2, 1, 0}}};
    const Json encoded = json::encode(activity);
    EXPECT_EQ(json::decode<RouteActivity>(encoded), activity);
    EXPECT_EQ(encoded["id"], "A0000000-0000-4000-8000-000000000001");

    const char* refused[] = {
        R"({"id":"A0000000-0000-4000-8000-000000000001"})",  // no "minutes"
        R"({"id":"A0000000-0000-4000-8000-000000000001","minutes":[{"minute":1,"bytes":2,"opened":0,"refused":0}]})",
        R"({"id":"A0000000-0000-4000-8000-000000000001","minutes":[{"minute":1.5,"bytes":2,"opened":0,"refused":0,"blocked":0}]})",
        R"({"id":"not an id","minutes":[]})",
    };
    for (const char* text : refused) EXPECT_THROW(json::decodeText<RouteActivity>(text), json::DecodeError) << text;
    EXPECT_EQ(json::decodeText<RouteActivity>(R"({"id":"a0000000-0000-4000-8000-000000000001","minutes":[],"x":1})"),
              (RouteActivity{kRouteA, {}}));
}

// The log's bookkeeping, written plainly: one map, every step as the algorithm states it.
class ReferenceLog {
public:
    void record(const Event& event, const Uuid& route, Date date) {
        const std::int64_t m = minuteIndex(date);
        auto& list = routes_[route];
        if (list.empty() || list.back().minute != m) list.push_back(ActivityMinute{m, 0, 0, 0, 0});
        auto& bucket = list.back();
        switch (event.kind) {
            case Event::Kind::bytes: bucket.bytes += event.count; break;
            case Event::Kind::opened: ++bucket.opened; break;
            case Event::Kind::refused: ++bucket.refused; break;
            case Event::Kind::blocked: ++bucket.blocked; break;
        }
        std::erase_if(list, [m](const ActivityMinute& b) { return b.minute <= m - ActivityLog::kWindow; });
    }
    std::vector<RouteActivity> snapshot(const std::set<Uuid>& keep, Date date) {
        const std::int64_t cutoff = minuteIndex(date) - ActivityLog::kWindow;
        std::erase_if(routes_, [&keep](const auto& entry) { return !keep.contains(entry.first); });
        std::vector<RouteActivity> result;
        for (const auto& [id, list] : routes_) {  // std::map: already in identifier order
            RouteActivity activity{id, {}};
            for (const auto& b : list)
                if (b.minute > cutoff) activity.minutes.push_back(b);
            if (!activity.minutes.empty()) result.push_back(activity);
        }
        return result;
    }

private:
    std::map<Uuid, std::vector<ActivityMinute>> routes_;
};

// Many more routes than the log has shards (so shards hold several), clocks that jump back and
// forth, routes forgotten and recorded again: the log always answers as the plain version does.
TEST(ActivityLogTest, BehavesLikeThePlainAlgorithm) {
    std::mt19937_64 random(20261214);
    std::vector<Uuid> routes;
    for (int i = 0; i < 3000; ++i) {
        Uuid::Bytes bytes{};
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        routes.emplace_back(bytes);
    }
    ActivityLog log;
    ReferenceLog reference;
    double clock = 0;
    for (int step = 0; step < 60000; ++step) {
        const auto choice = random() % 1000;
        if (choice < 970) {
            clock += static_cast<double>(random() % 20);  // mostly forward, seconds at a time
            if (random() % 200 == 0) clock -= 90 * 60.0;  // now and then far back
            if (random() % 300 == 0) clock += 70 * 60.0;  // or far ahead
            const Event events[] = {Event::bytes(static_cast<std::int64_t>(random() % 65536)), Event::opened(),
                                    Event::refused(), Event::blocked()};
            const Event event = events[random() % 4];
            // A few busy routes and a long tail.
            const auto& route = routes[random() % 2 == 0 ? random() % 50 : random() % routes.size()];
            log.record(event, route, at(clock));
            reference.record(event, route, at(clock));
        } else {
            std::set<Uuid> keep;
            const auto share = random() % 4;  // keep none, a quarter, a half or all
            for (const auto& route : routes)
                if (random() % 4 < share) keep.insert(route);
            const Date when = at(clock + static_cast<double>(random() % 7200) - 3600);
            ASSERT_EQ(log.snapshot(keep, when), reference.snapshot(keep, when)) << "step " << step;
        }
    }
    const std::set<Uuid> all(routes.begin(), routes.end());
    EXPECT_EQ(log.snapshot(all, at(clock)), reference.snapshot(all, at(clock)));
}

TEST(ActivityLogConcurrentTest, RecordsFromManyThreadsAreAllCounted) {
    ActivityLog log;
    std::vector<Uuid> routes;
    for (int i = 0; i < 10; ++i) routes.push_back(Uuid::random());
    const std::set<Uuid> keep(routes.begin(), routes.end());
    constexpr int kThreads = 6;
    constexpr int kPerThread = 20000;

    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            for (const auto& activity : log.snapshot(keep, at(0))) EXPECT_EQ(activity.minutes.size(), 1u);
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                log.record(Event::bytes(3), routes[static_cast<std::size_t>(i + t) % routes.size()], at(i % 60));
        });
    }
    for (auto& writer : writers) writer.join();
    done = true;
    reader.join();

    std::int64_t total = 0;
    for (const auto& activity : log.snapshot(keep, at(0))) total += activity.minutes.at(0).bytes;
    EXPECT_EQ(total, std::int64_t{3} * kThreads * kPerThread);
}

}  // namespace
}  // namespace vorlane

namespace vorlane {
namespace {

// One writer counts route A and then route B, over and over: any snapshot taken at one moment
// shows A equal to B or one ahead. A snapshot that read the routes at different moments would
// show B ahead, or A further ahead.
TEST(ActivityLogConcurrentTest, SnapshotsSeeAllRoutesAtOneMoment) {
    ActivityLog log;
    const Uuid a = Uuid::random();
    const Uuid b = Uuid::random();
    const Date now = Date::fromUnixTime(1772366400.0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 200000 && !done; ++i) {
            log.record(ActivityLog::Event::opened(), a, now);
            log.record(ActivityLog::Event::opened(), b, now);
        }
        done = true;
    });
    int checked = 0;
    while (!done || checked == 0) {
        std::int64_t countA = 0;
        std::int64_t countB = 0;
        for (const auto& activity : log.snapshot({a, b}, now)) {
            (activity.id == a ? countA : countB) = activity.minutes.at(0).opened;
        }
        ASSERT_TRUE(countA == countB || countA == countB + 1) << countA << " " << countB;
        ++checked;
    }
    writer.join();
}

}  // namespace
}  // namespace vorlane
