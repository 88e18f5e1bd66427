// Activity strips and the journal of a rule.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/model/history/tests/HistoryFixtures.h"

namespace vorlane {
namespace {

using historytest::bucket;
using historytest::id;
using historytest::kNoon;
using historytest::kNoonMinute;
using historytest::RowName;
using Bar = TimelineBar::Kind;

constexpr auto kMax = std::numeric_limits<std::int64_t>::max();

struct Span {
    const char* name;
    std::vector<HistoryMinute> buckets;
    Bar kind;
    std::optional<AppMode> mode;
    double level;
};

const Span kSpans[] = {
    {"noBucket", {}, Bar::empty, std::nullopt, 0.0},
    {"bucketsWithoutAnything", {bucket(1, 0), bucket(2, 0)}, Bar::empty, std::nullopt, 0.15},
    {"openedWithoutBytes", {bucket(1, 0, AppMode::direct, 2)}, Bar::traffic, AppMode::direct, 0.15},
    {"thousandBytes", {bucket(1, 1000)}, Bar::traffic, AppMode::proxy, 0.375},
    {"tenBytesRaisedToTheFloor", {bucket(1, 10)}, Bar::traffic, AppMode::proxy, 0.2},
    {"gigabyteCapped", {bucket(1, 1'000'000'000)}, Bar::traffic, AppMode::proxy, 1.0},
    {"bytesAddUp", {bucket(1, 500), bucket(2, 500)}, Bar::traffic, AppMode::proxy, 0.375},
    {"hugeCountsDoNotOverflow", {bucket(1, kMax), bucket(2, kMax)}, Bar::traffic, AppMode::proxy, 1.0},
    {"negativeCountsAddNothing", {bucket(1, -1000), bucket(2, 1000)}, Bar::traffic, AppMode::proxy, 0.375},
    {"busiestMinuteGivesTheMode", {bucket(1, 10, AppMode::direct), bucket(2, 90, AppMode::bypass)}, Bar::traffic,
     AppMode::bypass, 0.25},
    {"earliestOfEqualMaxima", {bucket(1, 50, AppMode::proxy), bucket(2, 50, AppMode::direct)}, Bar::traffic,
     AppMode::proxy, 0.25},
    {"proxyDown", {bucket(1, 5000), bucket(2, 0, AppMode::proxy, 0, 0, 0, true)}, Bar::outage, std::nullopt, 1.0},
    {"refusedInProxyMode", {bucket(1, 5000, AppMode::proxy, 0, 1)}, Bar::outage, std::nullopt, 1.0},
    {"refusedInBlockedMode", {bucket(1, 0, AppMode::blocked, 0, 4)}, Bar::blocked, std::nullopt, 0.35},
    {"outageBeforePause", {bucket(1, 0, AppMode::proxy, 0, 1, 0, false, true)}, Bar::outage, std::nullopt, 1.0},
    {"pausedBeforeBlocked", {bucket(1, 0, AppMode::blocked, 0, 0, 0, false, true)}, Bar::paused, std::nullopt, 0.5},
    {"latestMinuteBlocked", {bucket(1, 9000, AppMode::proxy), bucket(2, 0, AppMode::blocked)}, Bar::blocked,
     std::nullopt, 0.35},
    {"onlyBlockedConnections", {bucket(1, 0, AppMode::direct, 3, 0, 2)}, Bar::blocked, std::nullopt, 0.35},
    {"blockedConnectionsBesideTraffic", {bucket(1, 100, AppMode::direct, 0, 0, 2)}, Bar::traffic, AppMode::direct,
     0.25},
};

class SpanSummary : public testing::TestWithParam<Span> {};

TEST_P(SpanSummary, TellsWhatTheSpanLookedLike) {
    const auto& span = GetParam();
    const auto bar = TimelineBar::summary(span.buckets, 77);
    EXPECT_EQ(bar.kind, span.kind);
    EXPECT_EQ(bar.mode, span.mode);
    EXPECT_DOUBLE_EQ(bar.level, span.level);
    EXPECT_EQ(bar.start, 77);
}

INSTANTIATE_TEST_SUITE_P(Spans, SpanSummary, testing::ValuesIn(kSpans), RowName());

// A history holding the given buckets of rule 10 and incidents, made through a poll.
History historyWith(const std::vector<ActivityMinute>& minutes, std::vector<Incident> incidents = {},
                    const History::AffectedRules& affected = {}) {
    History history(std::nullopt, kNoon);
    history.ingest(historytest::sampleProfile(),
                   historytest::status({}, {RouteActivity{id(10), minutes}}, std::move(incidents)), false, kNoon,
                   affected);
    return history;
}

TEST(TimelineBars, CoverTheSpanThatEndsWithTheCurrentMinute) {
    const auto M = kNoonMinute;
    const auto history = historyWith({historytest::counters(M - 60, 5000), historytest::counters(M - 59, 1000),
                                      historytest::counters(M, 100'000'000)});
    const auto bars = history.bars(id(10), 30, 2, false, kNoon + 59);
    ASSERT_EQ(bars.size(), 30u);
    EXPECT_EQ(bars.front().start, M - 59);
    EXPECT_EQ(bars.back().start, M - 1);
    EXPECT_EQ(bars.front(), (TimelineBar{Bar::traffic, AppMode::proxy, 0.375, M - 59})) << "the minute before is left out";
    EXPECT_EQ(bars.back(), (TimelineBar{Bar::traffic, AppMode::proxy, 1.0, M - 1}));
    for (std::size_t i = 1; i + 1 < bars.size(); ++i) {
        EXPECT_EQ(bars[i], (TimelineBar{Bar::empty, std::nullopt, 0.0, M - 59 + 2 * static_cast<std::int64_t>(i)}));
    }
}

TEST(TimelineBars, NoneWithoutAPositiveCountAndWidth) {
    const auto history = historyWith({historytest::counters(kNoonMinute, 5000)});
    for (const auto& [count, width] : std::vector<std::pair<int, int>>{{0, 2}, {-1, 2}, {30, 0}, {30, -5}})
        EXPECT_TRUE(history.bars(id(10), count, width, false, kNoon).empty()) << count << " x " << width;
    const auto unknown = history.bars(id(99), 2, 15, false, kNoon);
    EXPECT_EQ(unknown, (std::vector<TimelineBar>{{Bar::empty, std::nullopt, 0.0, kNoonMinute - 29},
                                                 {Bar::empty, std::nullopt, 0.0, kNoonMinute - 14}}));
}

TEST(TimelineBars, SurviveTheWidestSpansAndClocks) {
    const auto history = historyWith({historytest::counters(kNoonMinute, 5000)});
    const auto bars = history.bars(id(10), 2, std::numeric_limits<int>::max(), false, kNoon);
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[1].kind, Bar::traffic);
    EXPECT_EQ(history.bars(id(10), 1, 1, false, Date{std::numeric_limits<double>::quiet_NaN()})[0].kind, Bar::empty);
    EXPECT_EQ(history.bars(id(10), 1, 1, false, Date{1e300})[0].kind, Bar::empty);
}

struct Overlap {
    const char* name;
    Incident::Kind kind;
    double startSecond;  // relative to the start of the bar's span (the current minute)
    double endSecond;
    bool shared;
    Bar bar;
    bool guarded = false;  // for a gap: the kernel's guard held through it
};

const Overlap kOverlaps[] = {
    {"cutOffInside", Incident::Kind::cutOff, 10, 20, false, Bar::outage},
    {"endsExactlyAtTheStart", Incident::Kind::cutOff, -30, 0, false, Bar::outage},
    {"endsJustBefore", Incident::Kind::cutOff, -30, -0.5, false, Bar::traffic},
    {"startsExactlyAtTheEnd", Incident::Kind::cutOff, 60, 70, false, Bar::traffic},
    {"startsJustBeforeTheEnd", Incident::Kind::cutOff, 59.5, 70, false, Bar::outage},
    {"unprotected", Incident::Kind::unprotected, 10, 20, false, Bar::unprotected},
    // A gap the guard held kept the app offline: it reads as a dropout, on any strip.
    {"guardedGap", Incident::Kind::unprotected, 10, 20, false, Bar::outage, true},
    {"guardedGapOnASharedStrip", Incident::Kind::unprotected, 10, 20, true, Bar::outage, true},
    {"update", Incident::Kind::update, 10, 20, false, Bar::paused},
    {"updateOnASharedStrip", Incident::Kind::update, 10, 20, true, Bar::unprotected},
};

class IncidentOverlap : public testing::TestWithParam<Overlap> {};

TEST_P(IncidentOverlap, DecidesTheBar) {
    const auto& overlap = GetParam();
    const auto start = historytest::atMinute(0);
    const auto history =
        historyWith({historytest::counters(kNoonMinute, 1000)},
                    {historytest::incident(40, overlap.kind == Incident::Kind::cutOff ? std::optional(id(10)) : std::nullopt,
                                           overlap.kind, start + overlap.startSecond, start + overlap.endSecond, 0,
                                           std::nullopt, std::nullopt, overlap.guarded)});
    const auto bars = history.bars(id(10), 1, 1, overlap.shared, kNoon + 30);
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars[0].kind, overlap.bar);
    EXPECT_DOUBLE_EQ(bars[0].level, overlap.bar == Bar::paused ? 0.5 : overlap.bar == Bar::traffic ? 0.375 : 1.0);
}

INSTANTIATE_TEST_SUITE_P(Edges, IncidentOverlap, testing::ValuesIn(kOverlaps), RowName());

TEST(TimelineBars, PrecedenceIsUnprotectedThenOutageThenUpdate) {
    const auto start = historytest::atMinute(0);
    const auto all = historyWith(
        {}, {historytest::incident(40, id(10), Incident::Kind::cutOff, start + 1, start + 2),
             historytest::incident(41, std::nullopt, Incident::Kind::update, start + 3, start + 4),
             historytest::incident(42, std::nullopt, Incident::Kind::unprotected, start + 5, start + 6)});
    EXPECT_EQ(all.bars(id(10), 1, 1, false, kNoon)[0].kind, Bar::unprotected);
    const auto noGap = historyWith(
        {}, {historytest::incident(40, id(10), Incident::Kind::cutOff, start + 1, start + 2),
             historytest::incident(41, std::nullopt, Incident::Kind::update, start + 3, start + 4)});
    EXPECT_EQ(noGap.bars(id(10), 1, 1, false, kNoon)[0].kind, Bar::outage);
    // A gap the guard held yields to an unguarded one in the same span, and to nothing else.
    const auto guarded = historytest::incident(43, std::nullopt, Incident::Kind::unprotected, start + 7, start + 8, 0,
                                               std::nullopt, std::nullopt, true);
    EXPECT_EQ(historyWith({}, {guarded}).bars(id(10), 1, 1, false, kNoon)[0].kind, Bar::outage);
    EXPECT_EQ(historyWith({}, {guarded, historytest::incident(42, std::nullopt, Incident::Kind::unprotected, start + 5,
                                                              start + 6)})
                  .bars(id(10), 1, 1, false, kNoon)[0]
                  .kind,
              Bar::unprotected);
    EXPECT_EQ(historyWith({}, {guarded, historytest::incident(41, std::nullopt, Incident::Kind::update, start + 3, start + 4)})
                  .bars(id(10), 1, 1, true, kNoon)[0]
                  .kind,
              Bar::unprotected);
}

TEST(TimelineBars, AnUnprotectedSpanTouchesOnlyTheRulesItConcerned) {
    const auto start = historytest::atMinute(0);
    const auto gap = historytest::incident(42, std::nullopt, Incident::Kind::unprotected, start + 5, start + 6);
    const auto everyone = historyWith({}, {gap});
    for (const auto& rule : {id(10), id(11), id(20), id(30)})
        EXPECT_EQ(everyone.bars(rule, 1, 1, false, kNoon)[0].kind, Bar::unprotected);
    const auto some = historyWith({}, {gap}, [](Date) { return std::set<Uuid>{id(11)}; });
    EXPECT_EQ(some.bars(id(11), 1, 1, false, kNoon)[0].kind, Bar::unprotected);
    EXPECT_EQ(some.bars(id(10), 1, 1, false, kNoon)[0].kind, Bar::empty);
    // A cut-off belongs to its own route only.
    const auto cutOff = historyWith({}, {historytest::incident(40, id(11), Incident::Kind::cutOff, start, start + 1)});
    EXPECT_EQ(cutOff.bars(id(10), 1, 1, false, kNoon)[0].kind, Bar::empty);
}

TEST(RuleJournal, ListsARulesLinesOrEveryLineNewestFirst) {
    History history(std::nullopt, kNoon);
    const auto line = [&history](const char* text, std::optional<Uuid> route, double at) {
        history.append(JournalEvent::opened(text, std::nullopt), route, JournalEntry::Kind::info, kNoon + at);
    };
    line("a", id(10), 0);
    line("b", std::nullopt, 5);
    line("c", id(11), 3);
    line("d", id(10), -20);  // an incident's line, dated at its start
    line("e", id(10), 5);
    const auto texts = [](const std::vector<JournalEntry>& lines) {
        std::vector<std::string> out;
        for (const auto& entry : lines) out.push_back(std::get<JournalEvent::Opened>(entry.event->value).app);
        return out;
    };
    EXPECT_EQ(texts(history.journalOf(id(10))), (std::vector<std::string>{"e", "a", "d"}));
    EXPECT_EQ(texts(history.journalOf(std::nullopt)), (std::vector<std::string>{"b", "e", "c", "a", "d"}));
    EXPECT_TRUE(history.journalOf(id(99)).empty());
}

}  // namespace
}  // namespace vorlane
