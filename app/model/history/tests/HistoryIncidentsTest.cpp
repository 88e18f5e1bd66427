// Incidents of the extension's status in the history and the journal.
#include <gtest/gtest.h>

#include "app/model/history/tests/HistoryFixtures.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

using historytest::id;
using historytest::incident;
using historytest::kNoon;
using historytest::status;
using Kind = JournalEntry::Kind;

const Uuid kFirefox = id(10), kCurl = id(11), kExample = id(20), kBanks = id(30);

// One poll carrying these incidents.
void poll(History& history, const RoutingProfile& profile, std::vector<Incident> incidents, Date now,
          const History::AffectedRules& affected = {}) {
    history.ingest(profile, status({}, {}, std::move(incidents)), false, now, affected);
}

TEST(Incidents, AreJournaledOnceWhenTheyHaveBeenOverForMoreThanFourSeconds) {
    const auto profile = historytest::sampleProfile();
    History history(std::nullopt, kNoon);
    auto cutOff = incident(40, kFirefox, Incident::Kind::cutOff, kNoon - 10, kNoon - 4, 3);
    poll(history, profile, {cutOff}, kNoon);
    EXPECT_TRUE(history.journal().empty()) << "exactly four seconds";
    EXPECT_EQ(history.incidents().at(id(40)), cutOff);

    cutOff.end = kNoon + 2;  // it went on
    poll(history, profile, {cutOff}, kNoon + 3);
    poll(history, profile, {cutOff}, kNoon + 6.001);
    poll(history, profile, {cutOff}, kNoon + 9);
    ASSERT_EQ(history.journal().size(), 1u);
    const auto& line = history.journal()[0];
    EXPECT_EQ(line.event, JournalEvent::incident(Incident::Kind::cutOff, "Amsterdam", 12, 3, std::nullopt));
    EXPECT_EQ(line.kind, Kind::outage);
    EXPECT_EQ(line.route, kFirefox);
    EXPECT_EQ(line.date, kNoon - 10);
    EXPECT_EQ(line.end, kNoon + 2);

    // A later copy still replaces the stored one; the line stays as it was.
    cutOff.refused = 9;
    poll(history, profile, {cutOff}, kNoon + 12);
    EXPECT_EQ(history.incidents().at(id(40)).refused, 9);
    EXPECT_EQ(history.journal().size(), 1u);
}

TEST(Incidents, OlderThanADayAreNeitherKeptNorJournaled) {
    const auto profile = historytest::sampleProfile();
    History history(std::nullopt, kNoon);
    poll(history, profile,
         {incident(40, kFirefox, Incident::Kind::cutOff, kNoon - 90'000, kNoon - 86'400.5),
          incident(41, kFirefox, Incident::Kind::cutOff, kNoon - 90'000, kNoon - 86'400)},
         kNoon);
    EXPECT_FALSE(history.incidents().contains(id(40)));
    EXPECT_TRUE(history.incidents().contains(id(41))) << "ended exactly a day ago";
    EXPECT_EQ(history.journal().size(), 1u);

    poll(history, profile, {}, kNoon + 1);
    EXPECT_TRUE(history.incidents().empty());
    EXPECT_FALSE(history.journaled().contains(id(41)));
}

TEST(Incidents, OfARuleThatLeftTheProfileAreDroppedBeforeTheirLine) {
    auto profile = historytest::sampleProfile();
    History history(std::nullopt, kNoon);
    poll(history, profile, {incident(40, kCurl, Incident::Kind::cutOff, kNoon - 3, kNoon - 1)}, kNoon);
    profile.routes.pop_back();
    poll(history, profile, {}, kNoon + 9);
    EXPECT_TRUE(history.incidents().empty());
    EXPECT_TRUE(history.journal().empty());
}

TEST(Incidents, TheRulesAnUnprotectedSpanConcernedAreWorkedOutOnce) {
    testkit::TemporaryFolder folder;
    const auto profile = historytest::sampleProfile();
    History history(folder.file("activity.json"), kNoon);
    const auto gap = incident(41, std::nullopt, Incident::Kind::unprotected, kNoon - 20, kNoon - 2, 0,
                              "Mac was starting up", std::vector<Uuid>{kCurl});  // the extension's list is not used
    std::vector<Date> askedFor;
    poll(history, profile, {gap}, kNoon, [&askedFor](Date end) {
        askedFor.push_back(end);
        return std::set<Uuid>{kBanks, kFirefox};
    });
    EXPECT_EQ(askedFor, std::vector<Date>{kNoon - 2});
    EXPECT_EQ(history.incidents().at(id(41)).affected, (std::vector<Uuid>{kFirefox, kBanks}));
    ASSERT_FALSE(history.isDirty());

    poll(history, profile, {gap}, kNoon + 3, [](Date) { return std::set<Uuid>{kCurl}; });
    EXPECT_EQ(history.incidents().at(id(41)).affected, (std::vector<Uuid>{kFirefox, kBanks}));
    ASSERT_EQ(history.journal().size(), 1u);
    EXPECT_EQ(history.journal()[0].event, JournalEvent::gap(18, "Mac was starting up", {"Firefox"}, true))
        << "a grouped site counts through its group";
    EXPECT_EQ(history.journal()[0].kind, Kind::warning);
    history.save(kNoon + 100, false);
    poll(history, profile, {gap}, kNoon + 103, [](Date) { return std::set<Uuid>{kCurl}; });
    EXPECT_FALSE(history.isDirty()) << "the same incident again changes nothing";
}

TEST(Incidents, AnUnprotectedSpanWithoutTheRunningAppsIsJournaledAsSuch) {
    const auto profile = historytest::sampleProfile();
    History history(std::nullopt, kNoon);
    poll(history, profile, {incident(41, std::nullopt, Incident::Kind::unprotected, kNoon - 20, kNoon - 8, 0, {}, std::vector<Uuid>{kCurl})},
         kNoon);
    EXPECT_FALSE(history.incidents().at(id(41)).affected) << "without the function nothing is known";
    ASSERT_EQ(history.journal().size(), 1u);
    EXPECT_EQ(history.journal()[0].event,
              JournalEvent::incident(Incident::Kind::unprotected, std::nullopt, 12, 0, std::nullopt));
    EXPECT_EQ(history.journal()[0].kind, Kind::warning);
}

TEST(Incidents, ARestartWhileNothingPinnedRanIsInformation) {
    const auto profile = historytest::sampleProfile();
    History history(std::nullopt, kNoon);
    poll(history, profile, {incident(41, std::nullopt, Incident::Kind::unprotected, kNoon - 20, kNoon - 8)}, kNoon,
         [](Date) { return std::set<Uuid>{}; });
    ASSERT_EQ(history.journal().size(), 1u);
    EXPECT_EQ(history.journal()[0].event, JournalEvent::gap(12, std::nullopt, {}, false));
    EXPECT_EQ(history.journal()[0].kind, Kind::info);
    EXPECT_EQ(history.incidents().at(id(41)).affected, std::vector<Uuid>{});
}

TEST(Incidents, AnUpdateWarnsOnlyWhenPinnedSitesExist) {
    auto profile = historytest::sampleProfile();
    const auto update = incident(42, std::nullopt, Incident::Kind::update, kNoon - 20, kNoon - 17);
    History withSites(std::nullopt, kNoon);
    poll(withSites, profile, {update}, kNoon);
    EXPECT_EQ(withSites.journal().at(0).event, JournalEvent::updated(3, true));
    EXPECT_EQ(withSites.journal().at(0).kind, Kind::warning);

    for (auto& site : profile.sites) site.mode = AppMode::direct;
    History withoutSites(std::nullopt, kNoon);
    poll(withoutSites, profile, {update}, kNoon);
    EXPECT_EQ(withoutSites.journal().at(0).event, JournalEvent::updated(3, false));
    EXPECT_EQ(withoutSites.journal().at(0).kind, Kind::info);
}

TEST(Incidents, NameTheExitOfTheirRoute) {
    const auto profile = historytest::sampleProfile();
    const auto exitOf = [&profile](std::optional<Uuid> route) {
        const auto event =
            JournalEvent::forIncident(incident(40, route, Incident::Kind::cutOff, kNoon, kNoon + 1), profile);
        return std::get<JournalEvent::IncidentReport>(event.value).exit;
    };
    EXPECT_EQ(exitOf(kFirefox), "Amsterdam");
    EXPECT_EQ(exitOf(kBanks), "Tokyo");
    EXPECT_EQ(exitOf(kExample), "Around-VPN exit");
    EXPECT_EQ(exitOf(kCurl), "Network");
    EXPECT_EQ(exitOf(id(21)), std::nullopt) << "a grouped site is not tracked by itself";
    EXPECT_EQ(exitOf(std::nullopt), std::nullopt);
}

TEST(Incidents, JournalsWhatIsOverOldestFirst) {
    const auto profile = historytest::sampleProfile();
    History history(std::nullopt, kNoon);
    poll(history, profile,
         {incident(43, kFirefox, Incident::Kind::cutOff, kNoon - 30, kNoon - 25),
          incident(44, kFirefox, Incident::Kind::cutOff, kNoon - 90, kNoon - 80),
          incident(45, kFirefox, Incident::Kind::cutOff, kNoon - 60, kNoon - 2)},
         kNoon);
    ASSERT_EQ(history.journal().size(), 2u);
    EXPECT_EQ(history.journal()[0].date, kNoon - 90);
    EXPECT_EQ(history.journal()[1].date, kNoon - 30);
}

// A browser retries at its own pace, so the service books one proxy outage as cut-offs a few
// seconds apart. Each is its own line, with its own refusals and its own words: a later cut-off
// that the service could not hold whole never reads "there were no IP leaks" for being near an
// earlier one that it could.
TEST(Incidents, EachCutOffOfOneProxyOutageIsALineOfItsOwn) {
    const auto profile = historytest::sampleProfile();
    History history(std::nullopt, kNoon);
    const auto up = ProxyHealth(id(1), ProxyCheck::ok, "203.0.113.5");
    const auto down = ProxyHealth(id(1), ProxyCheck::failed, {}, {}, "connection refused");
    const auto refused = [](int n, double at, std::int64_t count, bool unheld) {
        return incident(n, kFirefox, Incident::Kind::cutOff, kNoon + at, kNoon + at, count, "proxy didn't respond",
                        std::nullopt, false, unheld);
    };
    std::vector<Incident> booked;
    const auto pollAt = [&](double at, const ProxyHealth& health) {
        history.ingest(profile, historytest::status({health}, {}, booked), false, kNoon + at, {});
    };
    pollAt(0, up);
    booked.push_back(refused(40, 1, 1, false));  // the refusal that has the proxy checked
    pollAt(3, down);                             // "is down"
    pollAt(6, down);
    booked.push_back(refused(41, 8, 2, true));  // not all of the app's traffic was held
    pollAt(9, down);
    pollAt(12, down);
    booked.push_back(refused(42, 15, 1, false));
    pollAt(18, down);
    pollAt(21, down);
    pollAt(30, up);  // "is back"

    std::vector<const JournalEntry*> cutOffs;
    for (const auto& entry : history.journal()) {
        if (const auto* report = std::get_if<JournalEvent::IncidentReport>(&entry.event->value);
            report && report->kind == Incident::Kind::cutOff)
            cutOffs.push_back(&entry);
    }
    ASSERT_EQ(cutOffs.size(), 3u);
    const std::vector<std::pair<Date, std::int64_t>> expected{{kNoon + 1, 1}, {kNoon + 8, 2}, {kNoon + 15, 1}};
    for (std::size_t i = 0; i < cutOffs.size(); ++i) {
        SCOPED_TRACE(i);
        const JournalEntry& line = *cutOffs[i];
        EXPECT_EQ(line.date, expected[i].first);
        EXPECT_EQ(line.end, expected[i].first);
        EXPECT_EQ(line.kind, Kind::outage);
        const bool unheld = i == 1;
        EXPECT_EQ(line.event, JournalEvent::incident(Incident::Kind::cutOff, "Amsterdam", 1, expected[i].second,
                                                     "proxy didn't respond", false, false, unheld));
        const std::string shown = line.shownText(kNoon + 30);
        EXPECT_EQ(shown.find("there were no IP leaks") == std::string::npos, unheld) << shown;
        EXPECT_EQ(shown.find("may have gone out directly") != std::string::npos, unheld) << shown;
    }
    // The outage's own lines are there beside them, once each.
    const auto count = [&history](auto alternative) {
        return std::count_if(history.journal().begin(), history.journal().end(), [&](const JournalEntry& entry) {
            return std::holds_alternative<decltype(alternative)>(entry.event->value);
        });
    };
    EXPECT_EQ(count(JournalEvent::Outage{}), 1);
    EXPECT_EQ(count(JournalEvent::Recovered{}), 1);
}

TEST(Incidents, FromTheFileAreNeverJournaledAgain) {
    testkit::TemporaryFolder folder;
    const auto profile = historytest::sampleProfile();
    const auto cutOff = incident(40, kFirefox, Incident::Kind::cutOff, kNoon - 30, kNoon - 25);
    {
        History history(folder.file("activity.json"), kNoon);
        poll(history, profile, {cutOff}, kNoon);
        history.save(kNoon, true);
    }
    History history(folder.file("activity.json"), kNoon + 10);
    poll(history, profile, {cutOff}, kNoon + 10);
    EXPECT_EQ(history.journal().size(), 1u);
}

TEST(Incidents, OfARuleAreThoseThatConcernItNewestFirst) {
    const auto profile = historytest::sampleProfile();
    History history(std::nullopt, kNoon);
    poll(history, profile,
         {incident(40, kFirefox, Incident::Kind::cutOff, kNoon - 300, kNoon - 290),
          incident(41, std::nullopt, Incident::Kind::update, kNoon - 200, kNoon - 190),
          incident(42, std::nullopt, Incident::Kind::unprotected, kNoon - 100, kNoon - 90, 0, {}),
          incident(43, kCurl, Incident::Kind::cutOff, kNoon - 50, kNoon - 40)},
         kNoon, [](Date) { return std::set<Uuid>{kCurl}; });
    const auto ids = [&history](const Uuid& rule, Date since) {
        std::vector<Uuid> out;
        for (const auto& found : history.incidentsOf(rule, since)) out.push_back(found.id);
        return out;
    };
    EXPECT_EQ(ids(kFirefox, kNoon - 1000), (std::vector<Uuid>{id(41), id(40)}));
    EXPECT_EQ(ids(kCurl, kNoon - 1000), (std::vector<Uuid>{id(43), id(42), id(41)}));
    EXPECT_EQ(ids(kCurl, kNoon - 90), (std::vector<Uuid>{id(43), id(42)})) << "ended at or after the date";
}

// The extension counts refusals only while it runs: a cut-off that a gap without the guard
// overlapped (for a rule whose app ran then) no longer says that nothing went out directly,
// also when the gap is reported (at the next start) after the cut-off's line was written.
TEST(Incidents, ACutOffOverlappedByAGapWithoutTheGuardClaimsNoAbsenceOfLeaks) {
    struct Row {
        const char* name;
        std::optional<std::pair<double, double>> gap;  // seconds before noon
        bool guarded;
        std::set<Uuid> running;  // the rules whose apps ran through the gap; empty: not known
        bool gapLater;           // reported at a later poll, after the cut-off's line
        bool doubted;            // expected
    };
    const Row rows[] = {
        {"no gap", std::nullopt, false, {}, false, false},
        {"a guarded gap overlaps", std::pair{25.0, 10.0}, true, {}, false, false},
        {"an unguarded gap overlaps", std::pair{25.0, 10.0}, false, {}, false, true},
        {"an unguarded gap touches its end", std::pair{20.0, 10.0}, false, {}, false, true},
        {"an unguarded gap right after", std::pair{19.0, 10.0}, false, {}, false, false},
        {"an unguarded gap while only another app ran", std::pair{25.0, 10.0}, false, {kCurl}, false, false},
        {"an unguarded gap while the app ran", std::pair{25.0, 10.0}, false, {kFirefox}, false, true},
        {"an unguarded gap reported later", std::pair{25.0, 10.0}, false, {}, true, true},
        {"a guarded gap reported later", std::pair{25.0, 10.0}, true, {}, true, false},
    };
    const auto profile = historytest::sampleProfile();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        History history(std::nullopt, kNoon);
        const auto cutOff = incident(40, kFirefox, Incident::Kind::cutOff, kNoon - 30, kNoon - 20, 3);
        std::vector<Incident> first{cutOff}, later;
        if (row.gap)
            (row.gapLater ? later : first)
                .push_back(incident(41, std::nullopt, Incident::Kind::unprotected, kNoon - row.gap->first,
                                    kNoon - row.gap->second, 0, "network extension restarted after a crash",
                                    std::nullopt, row.guarded));
        History::AffectedRules affected;
        if (!row.running.empty()) affected = [&row](Date) { return row.running; };
        poll(history, profile, first, kNoon, affected);
        if (!later.empty()) poll(history, profile, later, kNoon + 1, affected);

        const auto lines = history.journalOf(kFirefox);
        const auto line = std::find_if(lines.begin(), lines.end(), [](const JournalEntry& entry) {
            return std::holds_alternative<JournalEvent::IncidentReport>(entry.event.value().value) &&
                   std::get<JournalEvent::IncidentReport>(entry.event->value).kind == Incident::Kind::cutOff;
        });
        ASSERT_NE(line, lines.end());
        EXPECT_EQ(std::get<JournalEvent::IncidentReport>(line->event->value).unguardedGap, row.doubted);
        EXPECT_EQ(line->shownText(kNoon).find("there were no IP leaks") == std::string::npos, row.doubted)
            << line->shownText(kNoon);
        EXPECT_EQ(line->text, line->shownText(kNoon)) << "the stored text follows the event";
    }
}

// A cut-off through which, by the extension's own counts, not all of the app's traffic was held
// (an app it could not tell apart, processes the kernel could not note) says so, and never that
// there were no IP leaks; the others keep saying it.
TEST(Incidents, ACutOffTheExtensionCouldNotHoldWholeClaimsNoAbsenceOfLeaks) {
    const auto profile = historytest::sampleProfile();
    for (const bool unheld : {false, true}) {
        SCOPED_TRACE(unheld ? "not all held" : "all held");
        History history(std::nullopt, kNoon);
        poll(history, profile,
             {incident(40, kFirefox, Incident::Kind::cutOff, kNoon - 30, kNoon - 20, 3, "proxy didn't respond",
                       std::nullopt, false, unheld)},
             kNoon, {});
        const auto lines = history.journalOf(kFirefox);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(std::get<JournalEvent::IncidentReport>(lines[0].event->value).unheld, unheld);
        EXPECT_EQ(lines[0].shownText(kNoon).find("there were no IP leaks") == std::string::npos, unheld)
            << lines[0].shownText(kNoon);
        EXPECT_EQ(lines[0].shownText(kNoon).find("may have gone out directly") != std::string::npos, unheld)
            << lines[0].shownText(kNoon);
    }
}

// A gap of the whole service is a line of its own and unprotected time in the bars, whatever the
// journal said before it: after a pause and its resume (the service, stopped for the pause,
// reports the time it was away from its last beat to its start after the resume; the paused
// minutes beneath it are unprotected time, apps having gone out directly), and after a pause
// line left open (Vorlane removed while paused, the history kept), a crash's gap days later.
TEST(Incidents, AGapOfTheServiceIsItsOwnLineAndUnprotectedTimeAfterAPauseToo) {
    const auto profile = historytest::sampleProfile();
    const Date pausedAt = kNoon - 600, resumedAt = kNoon - 480;
    struct Case {
        const char* name;
        Date pause;
        std::optional<Date> resume;
        Date gapStart, gapEnd;
        const char* reason;
        bool pausedMinutes;  // the gap lies over minutes recorded as paused
    };
    const Case cases[] = {
        {"a pause and its resume", pausedAt, resumedAt, pausedAt + 0.4, resumedAt + 2, "network extension was stopped",
         true},
        {"a start slow after the resume", pausedAt, resumedAt, pausedAt + 0.4, resumedAt + 300,
         "network extension was stopped", true},
        {"a pause left open, then a crash", kNoon - 3 * 86'400.0, std::nullopt, kNoon - 300, kNoon - 240,
         "network extension restarted after a crash", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        History history(std::nullopt, c.pause);
        history.append(JournalEvent::paused(), std::nullopt, Kind::warning, c.pause);
        if (c.pausedMinutes)
            for (Date at = c.pause; at < *c.resume; at = at + 30) history.ingest(profile, std::nullopt, true, at, {});
        if (c.resume) history.append(JournalEvent::resumed(), std::nullopt, Kind::info, *c.resume);
        const auto gap = incident(41, std::nullopt, Incident::Kind::unprotected, c.gapStart, c.gapEnd, 0, c.reason);
        const auto firefox = [](Date) { return std::set<Uuid>{kFirefox}; };
        poll(history, profile, {gap}, c.gapEnd + 1, firefox);
        poll(history, profile, {gap}, kNoon, firefox);

        const auto& journal = history.journal();
        ASSERT_EQ(journal.size(), c.resume ? 3u : 2u);
        EXPECT_EQ(journal[0].event, JournalEvent::paused());
        if (c.resume) {
            EXPECT_EQ(journal[1].event, JournalEvent::resumed());
        }
        const JournalEntry& line = journal.back();
        EXPECT_EQ(line.event, JournalEvent::gap(c.gapEnd - c.gapStart, c.reason, {"Firefox"}, false));
        EXPECT_EQ(line.kind, Kind::warning);
        EXPECT_EQ(line.date, c.gapStart);
        EXPECT_EQ(line.end, c.gapEnd);
        EXPECT_EQ(history.incidentsOf(kFirefox, c.gapStart).size(), 1u);

        const auto buckets = history.minutes()[kFirefox];
        EXPECT_EQ(std::any_of(buckets.begin(), buckets.end(), [](const auto& each) { return each.second.paused; }),
                  c.pausedMinutes);
        // Every bar the gap overlaps is unprotected, the paused minutes beneath it included; no
        // other bar is.
        for (const auto& bar : history.bars(kFirefox, 30, 2, false, kNoon)) {
            const Date from = Date::fromUnixTime(static_cast<double>(bar.start) * 60.0);
            const bool overlapped = c.gapStart < from + 120 && c.gapEnd >= from;
            EXPECT_EQ(bar.kind == TimelineBar::Kind::unprotected, overlapped) << testing::PrintToString(bar);
            EXPECT_NE(bar.kind, TimelineBar::Kind::paused) << testing::PrintToString(bar);
        }
    }
}

}  // namespace
}  // namespace vorlane
