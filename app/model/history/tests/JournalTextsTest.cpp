// The sentences of journal lines (English, the texts' own keys).
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

#include "app/model/history/JournalEntry.h"
#include "app/model/history/tests/HistoryFixtures.h"
#include "app/services/Texts.h"

namespace vorlane {
namespace {

using historytest::id;
using historytest::kNoon;
using historytest::RowName;

struct Duration {
    const char* name;
    double seconds;
    const char* text;
};

const Duration kDurations[] = {
    {"zero", 0, "0 s"},
    {"justBelowHalf", 59.4, "59 s"},
    {"halfRoundsUp", 59.5, "1 min"},
    {"remainderDropped", 119, "1 min"},
    {"lastMinute", 3599.4, "59 min"},
    {"roundsToAnHour", 3599.6, "1 h 0 min"},
    {"hoursAndMinutes", 7322, "2 h 2 min"},
    {"negative", -42.6, "-43 s"},
    {"notANumber", std::numeric_limits<double>::quiet_NaN(), "0 s"},
    {"infinite", std::numeric_limits<double>::infinity(), "0 s"},
    {"minusInfinite", -std::numeric_limits<double>::infinity(), "0 s"},
    {"beyondAnyInteger", 1e300, "2500000000000000 h 0 min"},
    {"farBelowZero", -1e300, "-9000000000000000000 s"},
};

class DurationText : public testing::TestWithParam<Duration> {};

TEST_P(DurationText, RoundsToWholeSecondsAndNeverOverflows) {
    EXPECT_EQ(JournalEvent::durationText(GetParam().seconds), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Lengths, DurationText, testing::ValuesIn(kDurations), RowName());

constexpr const char* kGuardedGap =
    "The Vorlane service wasn’t running for 40 s (the Vorlane service restarted after a crash). Pinned apps were kept offline and nothing of theirs went around Vorlane; other apps’ lookups of proxied or blocked sites were held back, and apps that aren’t pinned used the regular network for everything else";

struct Sentence {
    const char* name;
    JournalEvent event;
    const char* text;
};

const Sentence kSentences[] = {
    {"routeThroughProxy", JournalEvent::route(AppMode::proxy, "Amsterdam"), "Route: through Amsterdam"},
    {"routeThroughUnnamedProxy", JournalEvent::route(AppMode::proxy, std::nullopt), "Route: through proxy"},
    {"routeBlocked", JournalEvent::route(AppMode::blocked, "Amsterdam"), "Route: no network"},
    {"routeDirect", JournalEvent::route(AppMode::direct, std::nullopt), "Route: regular network"},
    {"routeBypass", JournalEvent::route(AppMode::bypass, std::nullopt), "Route: around VPN"},
    {"timezoneOfTheSystem", JournalEvent::timezone(std::nullopt), "Time zone: System default"},
    {"timezoneUnknownToTheSystem", JournalEvent::timezone("Mars/Olympus_Mons"), "Time zone: Olympus Mons"},
    {"opened", JournalEvent::opened("Firefox", std::nullopt), "Firefox opened through Vorlane"},
    {"openedWithZone", JournalEvent::opened("Firefox", "America/New_York"),
     "Firefox opened through Vorlane, time zone New York"},
    {"outage", JournalEvent::outage("Amsterdam", "Firefox"),
     "Amsterdam is down. Firefox is offline, nothing goes around the proxy"},
    {"recoveredWithoutRefusals", JournalEvent::recovered("Amsterdam", 660, 0), "Amsterdam is back after 11 min"},
    {"recoveredWithRefusals", JournalEvent::recovered("Amsterdam", 660, 33),
     "Amsterdam is back after 11 min. Connections held back: 33"},
    {"cutOffWithReason", JournalEvent::incident(Incident::Kind::cutOff, "Amsterdam", 52, 18, "proxy didn't respond"),
     "Amsterdam didn’t respond for 52 s (proxy didn't respond): the app had no network, there were no IP leaks. "
     "Connections held back: 18"},
    {"cutOffWithoutExitOrReason", JournalEvent::incident(Incident::Kind::cutOff, std::nullopt, 2, 0, std::nullopt),
     "Exit didn’t respond for 2 s: the app had no network, there were no IP leaks. Connections held back: 0"},
    {"unprotectedStartingUp",
     JournalEvent::incident(Incident::Kind::unprotected, std::nullopt, 7, 0, "Mac was starting up"),
     "The Vorlane service wasn’t running for 7 s (the Mac was starting up): connections may have gone out directly"},
    {"unprotectedGuarded",
     JournalEvent::incident(Incident::Kind::unprotected, std::nullopt, 40, 0, "network extension restarted after a crash",
                            true),
     kGuardedGap},
    {"cutOffOverlappedByAnUnguardedGap",
     JournalEvent::incident(Incident::Kind::cutOff, "Amsterdam", 52, 18, "proxy didn't respond", false, true),
     "Amsterdam didn’t respond for 52 s (proxy didn't respond): connections were held back while the Vorlane service "
     "ran, but it wasn’t running for part of this time and nothing kept the app offline then. Connections held back: "
     "18"},
    {"cutOffWithoutReasonOverlappedByAnUnguardedGap",
     JournalEvent::incident(Incident::Kind::cutOff, std::nullopt, 2, 0, std::nullopt, false, true),
     "Exit didn’t respond for 2 s: connections were held back while the Vorlane service ran, but it wasn’t running "
     "for part of this time and nothing kept the app offline then. Connections held back: 0"},
    // By the service's own counts not all of the app's traffic was held: no "no IP leaks".
    {"cutOffNotAllHeld",
     JournalEvent::incident(Incident::Kind::cutOff, "Amsterdam", 52, 18, "proxy didn't respond", false, false, true),
     "Amsterdam didn’t respond for 52 s (proxy didn't respond): connections were held back, but Vorlane couldn’t "
     "follow all of the app’s traffic then, so some of it may have gone out directly. Connections held back: 18"},
    {"cutOffWithoutReasonNotAllHeld",
     JournalEvent::incident(Incident::Kind::cutOff, std::nullopt, 2, 0, std::nullopt, false, false, true),
     "Exit didn’t respond for 2 s: connections were held back, but Vorlane couldn’t follow all of the app’s traffic "
     "then, so some of it may have gone out directly. Connections held back: 0"},
    {"updateIncidentLikeAnUpdate", JournalEvent::incident(Incident::Kind::update, std::nullopt, 3, 5, "ignored"),
     "Vorlane was updating for 3 s: pinned apps were paused and did not connect"},
    {"updated", JournalEvent::updated(3, false),
     "Vorlane was updating for 3 s: pinned apps were paused and did not connect"},
    {"updatedWithSites", JournalEvent::updated(3, true),
     "Vorlane was updating for 3 s: pinned apps were paused and did not connect. Pinned sites could open directly "
     "in other apps"},
    {"gapWithNobody", JournalEvent::gap(40, std::nullopt, {}, false),
     "The Vorlane service wasn’t running for 40 s (the Vorlane service wasn't running). No pinned app was open, nothing went "
     "around Vorlane"},
    {"gapWithAppsAndSites", JournalEvent::gap(40, "network extension was stopped", {"A", "B"}, true),
     "The Vorlane service wasn’t running for 40 s (the Vorlane service was stopped). Could have connected directly: A, B, "
     "pinned sites in other apps"},
    {"gapWithSitesOnly", JournalEvent::gap(40, "odd reason", {}, true),
     "The Vorlane service wasn’t running for 40 s (odd reason). Could have connected directly: pinned sites in other apps"},
    {"gapGuardedWithApps",
     JournalEvent::gap(40, "network extension restarted after a crash", {"A", "B"}, true, true), kGuardedGap},
    {"gapGuardedWithNobody", JournalEvent::gap(40, "network extension restarted after a crash", {}, false, true),
     kGuardedGap},
    {"paused", JournalEvent::paused(), "Vorlane paused: apps use your regular connection"},
    {"resumed", JournalEvent::resumed(), "Pause ended"},
    {"proxyDeletedApp", JournalEvent::proxyDeletedApp(), "Proxy deleted: this app stays offline until you pick another"},
    {"proxyDeletedSite", JournalEvent::proxyDeletedSite(),
     "Proxy deleted: this site stays blocked until you pick another"},
};

class EventSentence : public testing::TestWithParam<Sentence> {};

TEST_P(EventSentence, ReadsAsWritten) { EXPECT_EQ(GetParam().event.text(kNoon), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(Events, EventSentence, testing::ValuesIn(kSentences), RowName());

TEST(EventSentence, TimeZoneShowsTheOffsetAtTheMomentOfRendering) {
    const auto event = JournalEvent::timezone("Europe/Berlin");
    EXPECT_EQ(event.text(Date::fromUnixTime(1768478400.0)), "Time zone: Berlin UTC+1");  // January
    EXPECT_EQ(event.text(Date::fromUnixTime(1784116800.0)), "Time zone: Berlin UTC+2");  // July
    const auto south = JournalEvent::timezone("America/Sao_Paulo");
    EXPECT_EQ(south.text(Date::fromUnixTime(1784116800.0)), "Time zone: Sao Paulo UTC\u22123");
}

TEST(EventSentence, GapReasonsOfTheEngineBecomePhrasesOthersStayAsTheyAre) {
    const std::pair<std::optional<std::string>, std::string> reasons[] = {
        {std::nullopt, "the Vorlane service wasn't running"},
        {"Mac was starting up", "the Mac was starting up"},
        {"network extension was stopped", "the Vorlane service was stopped"},
        {"network extension restarted after a crash", "the Vorlane service restarted after a crash"},
        {"network extension was updated", "the Vorlane service was updated"},
        {"the Vorlane service was stopped", "the Vorlane service was stopped"},
        {"mac was starting up", "mac was starting up"},
        {"", ""},
    };
    for (const auto& [reason, phrase] : reasons) EXPECT_EQ(JournalEvent::gapReasonText(reason), phrase);
}

TEST(EventSentence, ExitNamesFollowTheModeAndTheProfile) {
    const auto profile = historytest::sampleProfile();
    EXPECT_EQ(JournalEvent::exitName(AppMode::proxy, id(2), profile), "Tokyo");
    EXPECT_EQ(JournalEvent::exitName(AppMode::proxy, id(99), profile), "Proxy");
    EXPECT_EQ(JournalEvent::exitName(AppMode::proxy, std::nullopt, profile), "Proxy");
    EXPECT_EQ(JournalEvent::exitName(AppMode::bypass, id(2), profile), "Around-VPN exit");
    EXPECT_EQ(JournalEvent::exitName(AppMode::direct, id(2), profile), "Network");
    EXPECT_EQ(JournalEvent::exitName(AppMode::blocked, std::nullopt, profile), "Network");
}

TEST(EntryKinds, EventsMadeFromIncidentsGetTheirKindFromWhatTheyConcern) {
    using Kind = JournalEntry::Kind;
    const std::pair<JournalEvent, Kind> kinds[] = {
        {JournalEvent::gap(1, {}, {}, false), Kind::info},
        {JournalEvent::gap(1, {}, {"A"}, false), Kind::warning},
        {JournalEvent::gap(1, {}, {}, true), Kind::warning},
        {JournalEvent::updated(1, false), Kind::info},
        {JournalEvent::updated(1, true), Kind::warning},
        {JournalEvent::incident(Incident::Kind::cutOff, {}, 1, 0, {}), Kind::outage},
        {JournalEvent::incident(Incident::Kind::unprotected, {}, 1, 0, {}), Kind::warning},
        {JournalEvent::incident(Incident::Kind::unprotected, {}, 1, 0, {}, true), Kind::info},
        {JournalEvent::gap(1, {}, {"A"}, true, true), Kind::info},
        {JournalEvent::incident(Incident::Kind::cutOff, {}, 1, 0, {}, false, true), Kind::outage},
        {JournalEvent::incident(Incident::Kind::update, {}, 1, 0, {}), Kind::info},
        {JournalEvent::paused(), Kind::outage},
    };
    for (const auto& [event, kind] : kinds) EXPECT_EQ(entryKind(event), kind) << event.text(kNoon);
}

// Lines and incidents written before the guard was known carry neither flag: they read as
// unguarded gaps and cut-offs nobody doubts, as they did; the flags are written only when set.
TEST(EventJson, TheGuardFlagsAreOptionalAndWrittenOnlyWhenSet) {
    const auto oldGap = json::decodeText<JournalEvent>(
        R"({"gap": {"lasted": 40, "reason": "network extension was stopped", "apps": ["A"], "sites": false}})");
    EXPECT_EQ(oldGap, JournalEvent::gap(40, "network extension was stopped", {"A"}, false));
    const auto oldCutOff = json::decodeText<JournalEvent>(
        R"({"incident": {"kind": "cutOff", "exit": "Amsterdam", "lasted": 2, "refused": 1}})");
    EXPECT_EQ(oldCutOff, JournalEvent::incident(Incident::Kind::cutOff, "Amsterdam", 2, 1, std::nullopt));
    EXPECT_EQ(json::encodeText(oldCutOff).find("guard"), std::string::npos);

    for (const auto& event : {JournalEvent::gap(40, std::nullopt, {}, true, true),
                              JournalEvent::incident(Incident::Kind::unprotected, std::nullopt, 3, 0, "x", true),
                              JournalEvent::incident(Incident::Kind::cutOff, "A", 3, 2, "x", false, true),
                              JournalEvent::incident(Incident::Kind::cutOff, "A", 3, 2, "x", false, false, true)})
        EXPECT_EQ(json::decodeText<JournalEvent>(json::encodeText(event)), event) << json::encodeText(event);
    EXPECT_EQ(json::encodeText(oldCutOff).find("unheld"), std::string::npos);

    const auto oldIncident = json::decodeText<Incident>(
        R"({"id": "00000000-0000-4000-8000-000000000001", "kind": "unprotected", "start": 10, "end": 20, "refused": 0})");
    EXPECT_FALSE(oldIncident.guarded);
    auto guarded = oldIncident;
    guarded.guarded = true;
    EXPECT_EQ(json::decodeText<Incident>(json::encodeText(guarded)), guarded);
    EXPECT_EQ(json::encodeText(oldIncident).find("guarded"), std::string::npos);
    EXPECT_FALSE(oldIncident.unheld);
    auto unheld = oldIncident;
    unheld.kind = Incident::Kind::cutOff;
    unheld.unheld = true;
    EXPECT_EQ(json::decodeText<Incident>(json::encodeText(unheld)), unheld);
    EXPECT_EQ(json::encodeText(oldIncident).find("unheld"), std::string::npos);
}

TEST(EntryText, ALineWithAnEventIsRenderedAgainOtherwiseItsStoredTextShows) {
    JournalEntry entry;
    entry.text = "Zeitzone: Berlin";
    EXPECT_EQ(entry.shownText(kNoon), "Zeitzone: Berlin");
    entry.event = JournalEvent::timezone(std::nullopt);
    EXPECT_EQ(entry.shownText(kNoon), "Time zone: System default");
}

// The texts of one language's table of the source tree, for the length of a test.
class InterfaceLanguage {
public:
    InterfaceLanguage(const std::string& code, QLocale locale) {
        std::ifstream file(std::string(VORLANE_SOURCE_DIR) + "/resources/" + code + ".lproj/Localizable.strings");
        std::stringstream text;
        text << file.rdbuf();
        TextCatalog::install(std::make_shared<const StringsTable>(StringsTable::parse(text.str()).value()), locale);
    }
    ~InterfaceLanguage() { TextCatalog::install(nullptr, QLocale::c()); }
};

TEST(EventSentence, IsRenderedInTheInterfaceLanguageWithItsPhrasesLookedUpToo) {
    const InterfaceLanguage german("de", QLocale(QLocale::German));
    EXPECT_EQ(JournalEvent::gap(3725, "Mac was starting up", {"Firefox"}, true).text(kNoon),
              "Der Vorlane-Dienst lief 1 h 2 min lang nicht (der Computer wurde gestartet). Hätten sich direkt "
              "verbinden können: Firefox, zugewiesene Websites in anderen Apps");
    EXPECT_EQ(JournalEvent::route(AppMode::proxy, std::nullopt).text(kNoon), "Weg: über Proxy");
    // The engine's reason for a cut-off, in the interface language too.
    EXPECT_EQ(JournalEvent::incident(Incident::Kind::cutOff, "Berlin", 12, 4, "proxy closed the connection").text(kNoon),
              "Berlin hat 12 s lang nicht geantwortet (Der Proxy hat die Verbindung geschlossen): Die App hatte kein "
              "Netzwerk, es gab keine IP-Lecks. Zurückgehaltene Verbindungen: 4");
    EXPECT_EQ(JournalEvent::recovered("Amsterdam", 45, 1200).text(kNoon),
              "Amsterdam ist nach 45 s wieder da. Zurückgehaltene Verbindungen: 1200");
    JournalEntry entry;
    entry.text = "Pause ended";
    entry.event = JournalEvent::resumed();
    EXPECT_EQ(entry.shownText(kNoon), "Pause beendet") << "rendered again, not the stored text";
}

// The engine sends its reasons in the words it always used, and journals keep them as sent: a
// line written long ago reads in the interface language like a new one.
TEST(EventSentence, TheEnginesReasonsReadInTheInterfaceLanguageAsEver) {
    const InterfaceLanguage german("de", QLocale(QLocale::German));
    const auto old = json::decodeText<JournalEvent>(
        R"({"gap": {"lasted": 40, "reason": "network extension restarted after a crash", "apps": [], "sites": false}})");
    EXPECT_EQ(old.text(kNoon), "Der Vorlane-Dienst lief 40 s lang nicht (der Vorlane-Dienst wurde nach einem Absturz "
                               "neu gestartet). Keine zugewiesene App war offen, nichts ging an Vorlane vorbei");
    for (const char* reason :
         {"network extension was stopped", "network extension was updated", "network extension restarted after a crash"}) {
        SCOPED_TRACE(reason);
        EXPECT_NE(JournalEvent::gapReasonText(reason), reason);
    }
}

TEST(EventSentence, NamesTheLinuxFacilitiesInEnglish) {
    const InterfaceLanguage english("en", QLocale(QLocale::English));
    EXPECT_EQ(JournalEvent::incident(Incident::Kind::unprotected, std::nullopt, 7, 0, std::nullopt).text(kNoon),
              "The Vorlane service wasn’t running for 7 s (the Vorlane service wasn't running): connections may have "
              "gone out directly");
}

}  // namespace
}  // namespace vorlane
