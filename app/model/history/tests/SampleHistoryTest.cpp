// The demo's sample day.
#include <gtest/gtest.h>

#include <cmath>

#include "app/model/history/SampleDraws.h"
#include "app/model/history/tests/HistoryFixtures.h"

namespace vorlane {
namespace {

using historytest::id;
using Bar = TimelineBar::Kind;

const Uuid kFirefox = id(10), kCurl = id(11);

// The current minute: 14:00 UTC, whose local hour of the night rule is 18. The day before it
// reaches back to 14:01 UTC of the day before.
const Date kNow = historytest::atMinute(120, 42);
const std::int64_t kCurrent = minuteIndex(kNow);

int nightHour(std::int64_t minute) { return static_cast<int>((minute / 60 + 4) % 24); }

TEST(SampleDraws, StartFromTheFixedSeed) {
    SampleDraws draws;
    EXPECT_NEAR(draws.next(), 0.49321, 5e-6);
    EXPECT_NEAR(draws.next(), 0.95566, 5e-6);
    EXPECT_NEAR(draws.next(), 0.90658, 5e-6);
}

TEST(SampleHistory, TheFirstMinuteOfTheFirstItemComesFromTheFirstDraws) {
    History history(std::nullopt, kNow);
    history.seedSamples(historytest::sampleProfile(), kNow);
    const auto first = history.minutes().at(kFirefox);
    const auto start = kCurrent - 1439;
    ASSERT_GT(nightHour(start), 7);
    // 0.49321 < 0.55: active; 10^(3 + 4 x 0.95566) bytes; 12 x 0.90658 + 1 connections.
    ASSERT_TRUE(first.contains(start));
    EXPECT_EQ(first.at(start),
              historytest::bucket(start, static_cast<std::int64_t>(std::pow(10.0, 3 + 4 * 0.9556595380418003)),
                                  AppMode::proxy, 11));
    EXPECT_EQ(first.at(start).activity.bytes, 6'647'190);
}

TEST(SampleHistory, TheSameMinuteGivesTheSameDay) {
    const auto profile = historytest::sampleProfile();
    History one(std::nullopt, kNow);
    one.seedSamples(profile, kNow);
    History two(std::nullopt, kNow);
    two.seedSamples(profile, kNow + 15);  // later in the same minute
    EXPECT_EQ(one.minutes(), two.minutes());
    ASSERT_EQ(one.journal().size(), two.journal().size());
    for (std::size_t i = 0; i < one.journal().size(); ++i) {
        EXPECT_EQ(one.journal()[i].event, two.journal()[i].event);
        EXPECT_EQ(one.journal()[i].date, two.journal()[i].date);
    }
    ASSERT_EQ(one.incidents().size(), two.incidents().size());
    EXPECT_EQ(one.incidentsOf(kFirefox, Date{-1e12}).front().start, two.incidentsOf(kFirefox, Date{-1e12}).front().start);
}

TEST(SampleHistory, FillsEveryItemsDayWithOnlyTheSecondActiveAtNight) {
    auto profile = historytest::sampleProfile();
    profile.sites[0].mode = AppMode::blocked;
    History history(std::nullopt, kNow);
    history.seedSamples(profile, kNow);
    EXPECT_FALSE(history.isDirty());
    ASSERT_EQ(history.minutes().size(), 4u);

    std::size_t blockedMinutes = 0;
    for (const auto& [item, buckets] : history.minutes()) {
        for (const auto& [minute, bucket] : buckets) {
            EXPECT_GT(minute, kCurrent - 1440);
            EXPECT_LE(minute, kCurrent);
            if (nightHour(minute) <= 7) {
                EXPECT_EQ(item, kCurl) << "only the second item at night";
            }
            if (item == id(20)) {
                EXPECT_EQ(bucket.activity, historytest::counters(minute, 0, 0, 0, 3));
                ++blockedMinutes;
            } else if (!bucket.proxyDown) {
                EXPECT_GE(bucket.activity.bytes, 1000);
                EXPECT_LT(bucket.activity.bytes, 10'000'000);
                EXPECT_GE(bucket.activity.opened, 1);
                EXPECT_LE(bucket.activity.opened, 12);
            }
        }
    }
    // About 8 % of the day's 1120 daytime minutes.
    EXPECT_GT(blockedMinutes, 50u);
    EXPECT_LT(blockedMinutes, 140u);
    const auto night = history.bars(id(20), 96, 15, false, kNow);
    EXPECT_TRUE(std::any_of(night.begin(), night.end(), [](const TimelineBar& bar) { return bar.kind == Bar::blocked; }));
}

TEST(SampleHistory, ShowsAnElevenMinuteOutageOfTheFirstAppAndItsLines) {
    History history(std::nullopt, kNow);
    history.seedSamples(historytest::sampleProfile(), kNow);
    const auto first = history.minutes().at(kFirefox);
    for (auto minute = kCurrent - 600; minute <= kCurrent - 590; ++minute)
        EXPECT_EQ(first.at(minute), historytest::bucket(minute, 0, AppMode::proxy, 0, 3, 0, true)) << minute;

    const auto bars = history.bars(kFirefox, 1440, 1, false, kNow);
    for (std::size_t i = 1440 - 601; i <= 1440 - 591; ++i) EXPECT_EQ(bars[i].kind, Bar::outage);

    const auto at = [](std::int64_t minutesAgo, double seconds = 0) {
        return Date::fromUnixTime(static_cast<double>(kCurrent - minutesAgo) * 60.0 + seconds);
    };
    const auto& journal = history.journal();
    ASSERT_EQ(journal.size(), 8u);
    EXPECT_EQ(journal[0].event, JournalEvent::opened("Firefox", "Asia/Dubai"));
    EXPECT_EQ(journal[0].date, at(300));
    EXPECT_EQ(journal[1].event, JournalEvent::outage("Amsterdam", "Firefox"));
    EXPECT_EQ(journal[1].date, at(600));
    EXPECT_EQ(journal[2].event, JournalEvent::recovered("Amsterdam", 660, 33, "Firefox"));
    EXPECT_EQ(journal[2].text, "Amsterdam is back after 11 min. Connections held back: 33");
    EXPECT_EQ(journal[2].date, at(589));
    EXPECT_EQ(journal[3].event,
              JournalEvent::incident(Incident::Kind::cutOff, "Amsterdam", 698, 33, "proxy wasn't responding"));
    EXPECT_EQ(journal[3].date, at(600, 3));
    EXPECT_EQ(journal[3].end, at(589, 41));
    EXPECT_EQ(journal[4].event, JournalEvent::incident(Incident::Kind::cutOff, "Amsterdam", 52, 18, "proxy didn't respond"));
    EXPECT_EQ(journal[5].event,
              JournalEvent::incident(Incident::Kind::cutOff, "Amsterdam", 2, 3, "proxy dropped the connection"));
    EXPECT_EQ(journal[6].event, JournalEvent::incident(Incident::Kind::unprotected, std::nullopt, 7, 0,
                                                       "the Vorlane service was restarting after a crash"));
    EXPECT_EQ(journal[6].kind, JournalEntry::Kind::warning);
    EXPECT_EQ(journal[6].route, std::nullopt);
    EXPECT_EQ(journal[7].event, JournalEvent::updated(3, true));
    EXPECT_EQ(journal[7].kind, JournalEntry::Kind::warning);

    EXPECT_EQ(history.incidents().size(), 5u);
    EXPECT_EQ(history.journaled().size(), 5u);
}

TEST(SampleHistory, AProfileWithoutAppsGetsMinutesButNoLines) {
    auto profile = historytest::sampleProfile();
    profile.routes.clear();
    History history(std::nullopt, kNow);
    history.seedSamples(profile, kNow);
    EXPECT_EQ(history.minutes().size(), 2u);
    EXPECT_TRUE(history.journal().empty());
    EXPECT_TRUE(history.incidents().empty());
    History empty(std::nullopt, kNow);
    empty.seedSamples(RoutingProfile{}, kNow);
    EXPECT_TRUE(empty.minutes().empty());
}

}  // namespace
}  // namespace vorlane
