// Status polls folded into the minute history, outages and the journal.
#include <gtest/gtest.h>

#include <cmath>

#include "app/model/history/tests/HistoryFixtures.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

using historytest::atMinute;
using historytest::bucket;
using historytest::counters;
using historytest::id;
using historytest::kNoon;
using historytest::kNoonMinute;
using historytest::RowName;
using historytest::status;
using Kind = JournalEntry::Kind;

const Uuid kFirefox = id(10), kCurl = id(11), kExample = id(20), kBank = id(21), kBanks = id(30);
const Uuid kAmsterdam = id(1), kTokyo = id(2);

ProxyHealth health(const Uuid& proxy, ProxyCheck state) { return ProxyHealth(proxy, state); }

std::vector<Kind> kinds(const std::vector<JournalEntry>& journal) {
    std::vector<Kind> out;
    for (const auto& entry : journal) out.push_back(entry.kind);
    return out;
}

std::vector<TimelineBar::Kind> barKinds(const std::vector<TimelineBar>& bars) {
    std::vector<TimelineBar::Kind> out;
    for (const auto& bar : bars) out.push_back(bar.kind);
    return out;
}

// A day of the extension in a few polls: a proxy fails and recovers while a cut-off is reported
// and moves on, the extension restarts, is updated, and protection is paused.
TEST(StatusSeries, GivesTheBucketsLinesIncidentsAndBarsOfWhatHappened) {
    const auto profile = historytest::sampleProfile();
    History history(std::nullopt, kNoon);
    const auto M = kNoonMinute;
    const auto at = [](double seconds) { return kNoon + seconds; };
    const auto running = [](Date) { return std::set<Uuid>{kFirefox, kExample}; };
    const auto ok = std::vector{health(kAmsterdam, ProxyCheck::ok), health(kTokyo, ProxyCheck::ok)};
    const auto failing = std::vector{health(kAmsterdam, ProxyCheck::failed), health(kTokyo, ProxyCheck::ok)};
    auto cutOff = historytest::incident(40, kFirefox, Incident::Kind::cutOff, at(60), at(63), 4, "proxy didn't respond");

    // Traffic while everything is up.
    history.ingest(profile, status(ok, {RouteActivity{kFirefox, {counters(M, 10'000, 2)}},
                                        RouteActivity{kExample, {counters(M, 500, 1)}}}),
                   false, at(0), running);
    EXPECT_TRUE(history.journal().empty());

    // Amsterdam fails: one outage line, for the app that goes through it.
    history.ingest(profile, status(failing, {RouteActivity{kFirefox, {counters(M, 12'000, 3)}}}), false, at(3), running);
    history.ingest(profile, status(failing, {RouteActivity{kFirefox, {counters(M, 12'000, 3), counters(M + 1, 0, 0, 4)}}},
                                   {cutOff}),
                   false, at(63), running);
    cutOff.end = at(66);
    cutOff.refused = 6;
    history.ingest(profile, status(failing, {}, {cutOff}), false, at(66), running);
    ASSERT_EQ(history.journal().size(), 1u);
    EXPECT_EQ(history.journal()[0].text, "Amsterdam is down. Firefox is offline, nothing goes around the proxy");
    EXPECT_EQ(history.incidents().at(id(40)).end, at(66)) << "the moving cut-off is kept up to date";
    EXPECT_FALSE(history.journaled().contains(id(40))) << "not over yet";

    // Amsterdam is back; the cut-off is over.
    history.ingest(profile, status(ok, {}, {cutOff}), false, at(123), running);
    // The extension restarted, then was updated.
    const auto gap = historytest::incident(41, std::nullopt, Incident::Kind::unprotected, at(150), at(190), 0,
                                           "network extension restarted after a crash");
    history.ingest(profile, status(ok, {}, {cutOff, gap}), false, at(200), running);
    const auto update = historytest::incident(42, std::nullopt, Incident::Kind::update, at(240), at(243));
    history.ingest(profile, status(ok, {}, {cutOff, gap, update}), false, at(260), running);
    // Paused: no status.
    history.ingest(profile, std::nullopt, true, at(300), {});
    history.ingest(profile, std::nullopt, true, at(303), {});

    EXPECT_EQ(historytest::events(history.journal()),
              (std::vector<JournalEvent>{
                  JournalEvent::outage("Amsterdam", "Firefox"),
                  JournalEvent::recovered("Amsterdam", 120, 4, "Firefox"),
                  JournalEvent::incident(Incident::Kind::cutOff, "Amsterdam", 6, 6, "proxy didn't respond"),
                  JournalEvent::gap(40, "network extension restarted after a crash", {"Firefox"}, true),
                  JournalEvent::updated(3, true),
              }));
    EXPECT_EQ(kinds(history.journal()),
              (std::vector<Kind>{Kind::outage, Kind::recovered, Kind::outage, Kind::warning, Kind::warning}));
    EXPECT_EQ(history.journal()[1].text, "Amsterdam is back after 2 min. Connections held back: 4");
    EXPECT_EQ(history.journal()[2].date, at(60)) << "an incident's line is dated at its start";
    EXPECT_EQ(history.journal()[2].end, at(66));
    EXPECT_EQ(history.journal()[3].route, std::nullopt);

    EXPECT_EQ(history.minutes().at(kFirefox),
              (MinuteBuckets{{M, bucket(M, 12'000, AppMode::proxy, 3, 0, 0, true)},
                             {M + 1, bucket(M + 1, 0, AppMode::proxy, 0, 4, 0, true)},
                             {M + 5, bucket(M + 5, 0, AppMode::proxy, 0, 0, 0, false, true)}}));
    EXPECT_EQ(history.minutes().at(kExample),
              (MinuteBuckets{{M, bucket(M, 500, AppMode::bypass, 1)},
                             {M + 5, bucket(M + 5, 0, AppMode::bypass, 0, 0, 0, false, true)}}));
    EXPECT_EQ(history.minutes().at(kCurl).size(), 1u) << "the paused minute only";
    EXPECT_EQ(history.minutes().size(), 4u) << "the grouped site is recorded under its group";

    EXPECT_EQ(history.incidents().size(), 3u);
    EXPECT_EQ(history.incidents().at(id(41)).affected, (std::vector<Uuid>{kFirefox, kExample}));
    EXPECT_TRUE(history.outages().empty());

    using B = TimelineBar::Kind;
    // One bar per minute from M to M + 5.
    EXPECT_EQ(barKinds(history.bars(kFirefox, 6, 1, false, at(300))),
              (std::vector{B::outage, B::outage, B::unprotected, B::unprotected, B::paused, B::paused}));
    EXPECT_EQ(barKinds(history.bars(kFirefox, 6, 1, true, at(300))),
              (std::vector{B::outage, B::outage, B::unprotected, B::unprotected, B::unprotected, B::paused}));
    EXPECT_EQ(barKinds(history.bars(kCurl, 6, 1, false, at(300))),
              (std::vector{B::empty, B::empty, B::empty, B::empty, B::paused, B::paused}))
        << "the restart did not concern the app that was not running";
    const auto example = history.bars(kExample, 6, 1, false, at(300));
    EXPECT_EQ(example[0].kind, B::traffic);
    EXPECT_EQ(example[0].mode, AppMode::bypass);
    EXPECT_DOUBLE_EQ(example[0].level, std::log10(500.0) * 0.125);
}

TEST(StatusIngest, KeepsTheLargestCounterOfEachKindWithinAMinute) {
    const auto profile = historytest::sampleProfile();
    History history(std::nullopt, kNoon);
    const auto M = kNoonMinute;
    history.ingest(profile, status({}, {RouteActivity{kFirefox, {counters(M, 5000, 2, 1)}}}), false, kNoon, {});
    history.ingest(profile, status({}, {RouteActivity{kFirefox, {counters(M, 3000, 2, 4)}}}), false, kNoon + 3, {});
    EXPECT_EQ(history.minutes().at(kFirefox).at(M), bucket(M, 5000, AppMode::proxy, 2, 4));
}

TEST(StatusIngest, MergesARouteThatAMalformedStatusListsTwice) {
    const auto profile = historytest::sampleProfile();
    History history(std::nullopt, kNoon);
    const auto M = kNoonMinute;
    history.ingest(profile,
                   status({}, {RouteActivity{kFirefox, {counters(M, 5000, 1)}},
                               RouteActivity{kFirefox, {counters(M, 10, 7), counters(M - 1, 3)}}}),
                   false, kNoon, {});
    EXPECT_EQ(history.minutes().at(kFirefox),
              (MinuteBuckets{{M - 1, bucket(M - 1, 3)}, {M, bucket(M, 5000, AppMode::proxy, 7)}}));
}

TEST(StatusIngest, AMinuteKeepsTheModeItWasMadeIn) {
    auto profile = historytest::sampleProfile();
    History history(std::nullopt, kNoon);
    const auto M = kNoonMinute;
    history.ingest(profile, status({}, {RouteActivity{kCurl, {counters(M, 100)}}}), false, kNoon, {});
    profile.routes[1].mode = AppMode::proxy;
    history.ingest(profile, status({}, {RouteActivity{kCurl, {counters(M, 900), counters(M + 1, 5)}}}), false,
                   kNoon + 30, {});
    EXPECT_EQ(history.minutes().at(kCurl).at(M).mode, AppMode::direct);
    EXPECT_EQ(history.minutes().at(kCurl).at(M).activity.bytes, 900);
    EXPECT_EQ(history.minutes().at(kCurl).at(M + 1).mode, AppMode::proxy);
}

struct Health {
    const char* name;
    AppMode mode;
    std::optional<ProxyCheck> state;  // absent: the proxy is not in the status
    bool outage;
};

const Health kHealth[] = {
    {"proxyFailed", AppMode::proxy, ProxyCheck::failed, true},
    {"proxyOk", AppMode::proxy, ProxyCheck::ok, false},
    {"proxyChecking", AppMode::proxy, ProxyCheck::checking, false},
    {"proxyUnknown", AppMode::proxy, ProxyCheck::unknown, false},
    {"proxyNotReported", AppMode::proxy, std::nullopt, false},
    {"blockedWithFailedProxy", AppMode::blocked, ProxyCheck::failed, false},
    {"directWithFailedProxy", AppMode::direct, ProxyCheck::failed, false},
    {"bypassWithFailedProxy", AppMode::bypass, ProxyCheck::failed, false},
};

class ProxyHealthOfAnItem : public testing::TestWithParam<Health> {};

TEST_P(ProxyHealthOfAnItem, OpensOneOutageOnlyForAFailedProxyInProxyMode) {
    auto profile = historytest::sampleProfile();
    profile.routes[0].mode = GetParam().mode;
    std::vector<ProxyHealth> proxies;
    if (GetParam().state) proxies.push_back(health(kAmsterdam, *GetParam().state));
    History history(std::nullopt, kNoon);
    for (int poll = 0; poll < 5; ++poll) history.ingest(profile, status(proxies), false, kNoon + 3 * poll, {});

    EXPECT_EQ(history.outages().contains(kFirefox), GetParam().outage);
    EXPECT_EQ(history.journal().size(), GetParam().outage ? 1u : 0u);
    EXPECT_EQ(history.minutes().at(kFirefox).contains(kNoonMinute), GetParam().outage);
    EXPECT_FALSE(history.outages().contains(kCurl)) << "direct, with the same proxy";
}

INSTANTIATE_TEST_SUITE_P(States, ProxyHealthOfAnItem, testing::ValuesIn(kHealth), RowName());

TEST(StatusIngest, TheFirstHealthEntryOfAProxyDecidesAndAnItemWithoutProxyNeverFails) {
    auto profile = historytest::sampleProfile();
    profile.groups[0].proxyID.reset();
    History history(std::nullopt, kNoon);
    history.ingest(profile,
                   status({health(kAmsterdam, ProxyCheck::ok), health(kAmsterdam, ProxyCheck::failed),
                           health(kTokyo, ProxyCheck::failed)}),
                   false, kNoon, {});
    EXPECT_TRUE(history.outages().empty());
}

TEST(StatusIngest, ARecoveryCountsTheRefusalsOfTheOutagesMinutes) {
    const auto profile = historytest::sampleProfile();
    History history(std::nullopt, kNoon);
    const auto M = kNoonMinute;
    const auto failing = std::vector{health(kAmsterdam, ProxyCheck::failed)};
    history.ingest(profile, status({}, {RouteActivity{kFirefox, {counters(M - 1, 0, 0, 50)}}}), false, kNoon, {});
    history.ingest(profile, status(failing, {RouteActivity{kFirefox, {counters(M, 0, 0, 2)}}}), false, kNoon + 1, {});
    history.ingest(profile, status(failing, {RouteActivity{kFirefox, {counters(M + 1, 0, 0, 3)}}}), false,
                   atMinute(1, 10), {});
    history.ingest(profile, status({health(kAmsterdam, ProxyCheck::ok)},
                                   {RouteActivity{kFirefox, {counters(M + 2, 0, 0, 5), counters(M + 3, 0, 0, 70)}}}),
                   false, atMinute(2, 30), {});
    ASSERT_EQ(history.journal().size(), 2u);
    EXPECT_EQ(history.journal()[1].event, JournalEvent::recovered("Amsterdam", 149, 10, "Firefox"))
        << "minutes M to M + 2: before the outage and after now do not count";
    EXPECT_EQ(history.journal()[1].route, kFirefox);
    EXPECT_EQ(history.journal()[1].date, atMinute(2, 30));
}

TEST(StatusIngest, APollWithoutStatusEndsEveryOutage) {
    const auto profile = historytest::sampleProfile();
    History history(std::nullopt, kNoon);
    history.ingest(profile, status({health(kAmsterdam, ProxyCheck::failed), health(kTokyo, ProxyCheck::failed)}), false,
                   kNoon, {});
    EXPECT_EQ(history.outages().size(), 2u);
    history.ingest(profile, std::nullopt, false, kNoon + 9, {});
    EXPECT_EQ(historytest::events(history.journal()),
              (std::vector{JournalEvent::outage("Amsterdam", "Firefox"), JournalEvent::outage("Tokyo", "Banks"),
                           JournalEvent::recovered("Amsterdam", 9, 0, "Firefox"),
                           JournalEvent::recovered("Tokyo", 9, 0, "Banks")}));
}

TEST(StatusIngest, AnOutageRecordedAfterNowLastedNothing) {
    const auto profile = historytest::sampleProfile();
    History history(std::nullopt, kNoon);
    history.ingest(profile, status({health(kAmsterdam, ProxyCheck::failed)}, {RouteActivity{kFirefox, {counters(kNoonMinute, 0, 0, 9)}}}),
                   false, kNoon, {});
    // The clock was set back an hour.
    history.ingest(profile, status({health(kAmsterdam, ProxyCheck::ok)}), false, kNoon - 3600, {});
    EXPECT_EQ(history.journal().back().event, JournalEvent::recovered("Amsterdam", 0, 0, "Firefox"));
}

TEST(StatusIngest, NamesAProxyThatLeftTheProfileProxy) {
    auto profile = historytest::sampleProfile();
    profile.routes[0].proxyID = id(9);
    History history(std::nullopt, kNoon);
    history.ingest(profile, status({health(id(9), ProxyCheck::failed)}), false, kNoon, {});
    EXPECT_EQ(history.journal().at(0).event, JournalEvent::outage("Proxy", "Firefox"));
}

TEST(StatusIngest, WhilePausedEveryItemGetsOnePausedBucketForTheMinute) {
    const auto profile = historytest::sampleProfile();
    History history(std::nullopt, kNoon);
    history.ingest(profile, std::nullopt, true, kNoon, {});
    history.ingest(profile, std::nullopt, true, kNoon + 3, {});
    for (const auto& item : {kFirefox, kCurl, kExample, kBanks}) {
        ASSERT_EQ(history.minutes().at(item).size(), 1u);
        const auto minute = history.minutes().at(item).at(kNoonMinute);
        EXPECT_TRUE(minute.paused);
        EXPECT_EQ(minute.activity, counters(kNoonMinute, 0));
    }
    EXPECT_FALSE(history.minutes().contains(kBank));
}

TEST(StatusIngest, KeepsTheLastDayOfMinutes) {
    const auto profile = historytest::sampleProfile();
    History history(std::nullopt, kNoon);
    const auto M = kNoonMinute;
    history.ingest(profile,
                   status({}, {RouteActivity{kFirefox, {counters(M - 1441, 1), counters(M - 1440, 2), counters(M - 1439, 3),
                                                        counters(M + 5, 4)}}}),
                   false, kNoon, {});
    EXPECT_EQ(history.minutes().at(kFirefox),
              (MinuteBuckets{{M - 1439, bucket(M - 1439, 3)}, {M + 5, bucket(M + 5, 4)}}));
    history.ingest(profile, std::nullopt, false, atMinute(1), {});
    EXPECT_EQ(history.minutes().at(kFirefox).begin()->first, M + 5) << "the oldest minute fell out";
}

TEST(StatusIngest, ForgetsTheMinutesOfItemsThatLeftTheProfile) {
    testkit::TemporaryFolder folder;
    auto profile = historytest::sampleProfile();
    History history(folder.file("activity.json"), kNoon);
    history.ingest(profile, status({}, {RouteActivity{kBanks, {counters(kNoonMinute, 10)}}}), false, kNoon, {});
    ASSERT_FALSE(history.isDirty()) << "saved";

    // The group is dissolved; its site stays on its own.
    profile.groups.clear();
    profile.sites[1].groupID.reset();
    history.ingest(profile, std::nullopt, false, kNoon + 3, {});
    EXPECT_TRUE(history.isDirty());
    EXPECT_FALSE(history.minutes().contains(kBanks));
    EXPECT_EQ(history.minutes().at(kBank), MinuteBuckets{});
}

TEST(StatusIngest, AQuietPollChangesNothing) {
    testkit::TemporaryFolder folder;
    const auto profile = historytest::sampleProfile();
    History history(folder.file("activity.json"), kNoon);
    const auto poll = status({health(kAmsterdam, ProxyCheck::ok)}, {RouteActivity{kFirefox, {counters(kNoonMinute, 10)}}},
                             {historytest::incident(40, kFirefox, Incident::Kind::cutOff, kNoon - 60, kNoon - 50)});
    history.ingest(profile, poll, false, kNoon, {});
    ASSERT_FALSE(history.isDirty());
    history.ingest(profile, poll, false, kNoon + 3, {});
    EXPECT_FALSE(history.isDirty());
}

}  // namespace
}  // namespace vorlane
