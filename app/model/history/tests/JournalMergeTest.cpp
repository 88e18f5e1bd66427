// The journal of every item at once: the lines the history writes per item for one proxy outage
// and for its end come out as one line each, naming the proxy and what it hit.
#include <gtest/gtest.h>

#include "app/model/history/JournalMerge.h"
#include "app/model/history/tests/HistoryFixtures.h"

namespace vorlane {
namespace journalmerge {

using historytest::counters;
using historytest::id;
using historytest::kNoon;
using historytest::kNoonMinute;
using historytest::status;
using Kind = JournalEntry::Kind;

const Uuid kFirefox = id(10), kExample = id(20), kBanks = id(30);
const Uuid kAmsterdam = id(1), kTokyo = id(2);

struct Shown {
    Kind kind;
    std::string text;
    bool merged;
    std::optional<Uuid> route;
    friend bool operator==(const Shown&, const Shown&) = default;
};

std::vector<Shown> shown(const std::vector<JournalMerge::Line>& lines) {
    std::vector<Shown> out;
    for (const auto& line : lines)
        out.push_back({line.entry.kind, line.entry.shownText(kNoon), line.merged, line.entry.route});
    return out;
}

void PrintTo(const Shown& line, std::ostream* out) {
    *out << rawValue(line.kind) << " \"" << line.text << "\"" << (line.merged ? " merged" : "");
}

TEST(JournalMerge, OneLinePerOutageAndPerEndNamingWhatItHit) {
    // Amsterdam carries two apps and a site; Tokyo the bank group.
    auto profile = historytest::sampleProfile();
    profile.routes[1].mode = AppMode::proxy;
    profile.sites[0].mode = AppMode::proxy;
    profile.sites[0].proxyID = kAmsterdam;
    History history(std::nullopt, kNoon);
    const auto ok = ProxyHealth(kAmsterdam, ProxyCheck::ok);
    const auto down = ProxyHealth(kAmsterdam, ProxyCheck::failed);
    history.ingest(profile, status({ok, ProxyHealth(kTokyo, ProxyCheck::ok)}), false, kNoon - 3, {});
    history.ingest(profile,
                   status({down, ProxyHealth(kTokyo, ProxyCheck::ok)},
                          {RouteActivity{kFirefox, {counters(kNoonMinute, 0, 0, 2)}},
                           RouteActivity{kExample, {counters(kNoonMinute, 0, 0, 3)}}}),
                   false, kNoon, {});
    history.ingest(profile, status({ok, ProxyHealth(kTokyo, ProxyCheck::failed)}), false, kNoon + 39, {});
    ASSERT_EQ(history.journal().size(), 7u) << "the history keeps a line per item";

    const auto lines = JournalMerge::proxyOutages(history.journalOf(std::nullopt), kNoon);
    EXPECT_EQ(shown(lines),
              (std::vector<Shown>{
                  {Kind::recovered,
                   "Amsterdam is back after 39 s. Back online: Firefox, Curl, example.com. Connections held back: 5",
                   true, std::nullopt},
                  // One item alone: its own line, which names it already.
                  {Kind::outage, "Tokyo is down. Banks is offline, nothing goes around the proxy", false, kBanks},
                  {Kind::outage, "Amsterdam is down. Offline, nothing goes around the proxy: Firefox, Curl, example.com",
                   true, std::nullopt},
              }));
    // The journal of one item keeps its own lines.
    EXPECT_EQ(history.journalOf(kExample).size(), 2u);
}

TEST(JournalMerge, OnlyLinesOfOneMomentAndOneProxyJoin) {
    const auto line = [](Date date, JournalEvent event, Kind kind, int route) {
        return JournalEntry{Uuid::random(), date, id(route), kind, "", std::nullopt, std::move(event)};
    };
    const std::vector<JournalEntry> entries{
        // Written before recoveries named their item: the proxy's return, once.
        line(kNoon + 60, JournalEvent::recovered("Amsterdam", 60, 0), Kind::recovered, 10),
        line(kNoon + 60, JournalEvent::recovered("Amsterdam", 58, 1), Kind::recovered, 11),
        // A single recovery that names its item says so.
        line(kNoon + 30, JournalEvent::recovered("Tokyo", 30, 0, "bank.test"), Kind::recovered, 21),
        // Same moment, other proxies: apart.
        line(kNoon, JournalEvent::outage("Amsterdam", "Firefox"), Kind::outage, 10),
        line(kNoon, JournalEvent::outage("Tokyo", "bank.test"), Kind::outage, 21),
        line(kNoon, JournalEvent::route(AppMode::direct, std::nullopt), Kind::change, 10),
        // Same proxy, another moment: apart.
        line(kNoon - 5, JournalEvent::outage("Amsterdam", "Curl"), Kind::outage, 11),
    };
    EXPECT_EQ(shown(JournalMerge::proxyOutages(entries, kNoon)),
              (std::vector<Shown>{
                  {Kind::recovered, "Amsterdam is back after 1 min. Connections held back: 1", true, std::nullopt},
                  {Kind::recovered, "Tokyo is back after 30 s. Back online: bank.test", true, std::nullopt},
                  {Kind::outage, "Amsterdam is down. Firefox is offline, nothing goes around the proxy", false, id(10)},
                  {Kind::outage, "Tokyo is down. bank.test is offline, nothing goes around the proxy", false, id(21)},
                  {Kind::change, "Route: regular network", false, id(10)},
                  {Kind::outage, "Amsterdam is down. Curl is offline, nothing goes around the proxy", false, id(11)},
              }));
}

}  // namespace journalmerge
}  // namespace vorlane
