// The file form of journal events and entries.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/model/history/JournalEntry.h"
#include "app/model/history/tests/HistoryFixtures.h"

namespace vorlane {
namespace {

using historytest::id;

struct EventForm {
    const char* name;
    JournalEvent event;
    const char* json;
};

const EventForm kEventForms[] = {
    {"paused", JournalEvent::paused(), R"({"paused":{}})"},
    {"resumed", JournalEvent::resumed(), R"({"resumed":{}})"},
    {"routeThroughProxy", JournalEvent::route(AppMode::proxy, "Amsterdam"),
     R"({"route":{"mode":"proxy","proxy":"Amsterdam"}})"},
    {"routeWithoutProxy", JournalEvent::route(AppMode::bypass, std::nullopt), R"({"route":{"mode":"bypass"}})"},
    {"timezone", JournalEvent::timezone("Asia/Dubai"), R"({"timezone":{"_0":"Asia/Dubai"}})"},
    {"timezoneOfTheSystem", JournalEvent::timezone(std::nullopt), R"({"timezone":{}})"},
    {"opened", JournalEvent::opened("Firefox", "Europe/Berlin"),
     R"({"opened":{"app":"Firefox","zone":"Europe/Berlin"}})"},
    {"openedWithoutZone", JournalEvent::opened("Firefox", std::nullopt), R"({"opened":{"app":"Firefox"}})"},
    {"proxyDeletedApp", JournalEvent::proxyDeletedApp(), R"({"proxyDeletedApp":{}})"},
    {"proxyDeletedSite", JournalEvent::proxyDeletedSite(), R"({"proxyDeletedSite":{}})"},
    {"outage", JournalEvent::outage("Amsterdam", "Firefox"), R"({"outage":{"proxy":"Amsterdam","app":"Firefox"}})"},
    {"recovered", JournalEvent::recovered("Amsterdam", 660.5, 33),
     R"({"recovered":{"proxy":"Amsterdam","lasted":660.5,"refused":33}})"},
    {"recoveredNamingTheApp", JournalEvent::recovered("Amsterdam", 5, 0, "Firefox"),
     R"({"recovered":{"proxy":"Amsterdam","lasted":5.0,"refused":0,"app":"Firefox"}})"},
    {"incident", JournalEvent::incident(Incident::Kind::cutOff, "Amsterdam", 12, 4, "proxy didn't respond"),
     R"({"incident":{"kind":"cutOff","exit":"Amsterdam","lasted":12.0,"refused":4,"reason":"proxy didn't respond"}})"},
    {"incidentBare", JournalEvent::incident(Incident::Kind::update, std::nullopt, 3, 0, std::nullopt),
     R"({"incident":{"kind":"update","lasted":3.0,"refused":0}})"},
    {"updated", JournalEvent::updated(95, true), R"({"updated":{"lasted":95.0,"sites":true}})"},
    {"gap", JournalEvent::gap(40, "Mac was starting up", {"Firefox", "Curl"}, false),
     R"({"gap":{"lasted":40.0,"reason":"Mac was starting up","apps":["Firefox","Curl"],"sites":false}})"},
    {"gapWithNoApps", JournalEvent::gap(40, std::nullopt, {}, true), R"({"gap":{"lasted":40.0,"apps":[],"sites":true}})"},
};

class JournalEventForm : public testing::TestWithParam<EventForm> {};

TEST_P(JournalEventForm, EncodesExactlyAndReadsBack) {
    const auto& form = GetParam();
    EXPECT_EQ(json::encode(form.event), json::parse(form.json));
    EXPECT_EQ(json::decode<JournalEvent>(json::parse(form.json)), form.event);
}

INSTANTIATE_TEST_SUITE_P(AllCases, JournalEventForm, testing::ValuesIn(kEventForms),
                         historytest::RowName());

struct EventReading {
    const char* name;
    const char* json;
    std::optional<JournalEvent> expected;  // absent: reading fails
    const char* error;                     // part of the failure's text
};

const EventReading kEventReadings[] = {
    {"twoCaseKeys", R"({"route":{"mode":"proxy"},"opened":{"app":"A"}})", std::nullopt,
     "Invalid number of keys found, expected one."},
    {"onlyAnUnknownKey", R"({"renamed":{}})", std::nullopt, "Invalid number of keys found, expected one."},
    {"noKeyAtAll", R"({})", std::nullopt, "Invalid number of keys found, expected one."},
    {"unknownKeyBesideACase", R"({"route":{"mode":"direct"},"later":1})", JournalEvent::route(AppMode::direct, {}),
     ""},
    {"unknownInnerKeyIgnored", R"({"opened":{"app":"A","pid":7}})", JournalEvent::opened("A", {}), ""},
    {"nullOptionalIsAbsent", R"({"route":{"mode":"proxy","proxy":null}})", JournalEvent::route(AppMode::proxy, {}),
     ""},
    {"caseWithoutValuesNeedsAnObject", R"({"paused":true})", std::nullopt, "paused"},
    {"caseWithoutValuesNull", R"({"resumed":null})", std::nullopt, "resumed"},
    {"missingRequiredValue", R"({"outage":{"proxy":"P"}})", std::nullopt, "app"},
    {"wrongType", R"({"recovered":{"proxy":"P","lasted":"long","refused":1}})", std::nullopt, "lasted"},
    {"fractionalCount", R"({"recovered":{"proxy":"P","lasted":1,"refused":1.5}})", std::nullopt, "refused"},
    {"unknownMode", R"({"route":{"mode":"tunnel"}})", std::nullopt, "mode"},
    {"unknownIncidentKind", R"({"incident":{"kind":"outage","lasted":1,"refused":0}})", std::nullopt, "kind"},
    {"gapWithoutApps", R"({"gap":{"lasted":1,"sites":false}})", std::nullopt, "apps"},
    {"notAnObject", R"(["paused"])", std::nullopt, "journal event"},
};

class JournalEventReading : public testing::TestWithParam<EventReading> {};

TEST_P(JournalEventReading, FollowsTheReadingRules) {
    const auto& reading = GetParam();
    if (reading.expected) {
        EXPECT_EQ(json::decode<JournalEvent>(json::parse(reading.json)), *reading.expected);
        return;
    }
    try {
        json::decode<JournalEvent>(json::parse(reading.json));
        FAIL() << "decoded " << reading.json;
    } catch (const json::DecodeError& error) {
        EXPECT_NE(std::string(error.what()).find(reading.error), std::string::npos) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, JournalEventReading, testing::ValuesIn(kEventReadings),
                         historytest::RowName());

TEST(JournalEventForm, LengthsThatAreNotNumbersAreWrittenAsZeroSoTheFileStaysReadable) {
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto written = json::encode(JournalEvent::recovered("P", nan, 1));
    EXPECT_EQ(written, json::parse(R"({"recovered":{"proxy":"P","lasted":0.0,"refused":1}})"));
    EXPECT_EQ(json::decode<JournalEvent>(json::parse(json::dump(written))), JournalEvent::recovered("P", 0, 1));
    EXPECT_EQ(json::encode(JournalEvent::gap(std::numeric_limits<double>::infinity(), {}, {}, false))["gap"]["lasted"],
              0.0);
}

JournalEntry sampleEntry() {
    return JournalEntry{.id = id(5),
                        .date = Date::fromUnixTime(1768478405.0),
                        .route = id(10),
                        .kind = JournalEntry::Kind::recovered,
                        .text = "Amsterdam is back after 1 min",
                        .end = Date::fromUnixTime(1768478465.0),
                        .event = JournalEvent::recovered("Amsterdam", 60, 0)};
}

TEST(JournalEntryForm, EncodesEveryFieldWithDatesAsWholeSecondsInUtc) {
    EXPECT_EQ(json::encode(sampleEntry()), json::parse(R"({
        "id": "00000000-0000-4000-8000-000000000005",
        "date": "2026-01-15T12:00:05Z",
        "route": "00000000-0000-4000-8000-00000000000A",
        "kind": "recovered",
        "text": "Amsterdam is back after 1 min",
        "end": "2026-01-15T12:01:05Z",
        "event": {"recovered": {"proxy": "Amsterdam", "lasted": 60.0, "refused": 0}}})"));
    EXPECT_EQ(json::decode<JournalEntry>(json::encode(sampleEntry())), sampleEntry());
}

TEST(JournalEntryForm, LeavesOutAbsentFieldsAndReadsThemAsAbsent) {
    auto entry = sampleEntry();
    entry.route.reset();
    entry.end.reset();
    entry.event.reset();
    const auto written = json::encode(entry);
    EXPECT_FALSE(written.contains("route"));
    EXPECT_FALSE(written.contains("end"));
    EXPECT_FALSE(written.contains("event"));
    EXPECT_EQ(json::decode<JournalEntry>(written), entry);
}

struct EntryReading {
    const char* name;
    const char* field;
    Json value;  // null: the field is removed
    bool reads;
};

const EntryReading kEntryReadings[] = {
    {"withoutText", "text", nullptr, false},
    {"withoutDate", "date", nullptr, false},
    {"withoutKind", "kind", nullptr, false},
    {"withoutId", "id", nullptr, false},
    {"withoutEvent", "event", nullptr, true},
    {"withoutEnd", "end", nullptr, true},
    {"unknownKind", "kind", "error", false},
    {"kindInOtherCase", "kind", "Outage", false},
    {"dateWithFraction", "date", "2026-01-15T12:00:05.250Z", false},
    {"dateWithOffset", "date", "2026-01-15T14:00:05+02:00", true},
    {"dateAsNumber", "date", 790171205.0, false},
    {"dateWithoutZone", "date", "2026-01-15T12:00:05", false},
    {"endWithFraction", "end", "2026-01-15T12:01:05.5Z", false},
    {"badEvent", "event", Json{{"nothing", Json::object()}}, false},
};

class JournalEntryReading : public testing::TestWithParam<EntryReading> {};

TEST_P(JournalEntryReading, ReadsOrFailsAsAWhole) {
    const auto& reading = GetParam();
    auto written = json::encode(sampleEntry());
    if (reading.value.is_null()) written.erase(reading.field);
    else written[reading.field] = reading.value;
    if (reading.reads) {
        EXPECT_NO_THROW(json::decode<JournalEntry>(written));
    } else {
        EXPECT_THROW(json::decode<JournalEntry>(written), json::DecodeError);
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, JournalEntryReading, testing::ValuesIn(kEntryReadings),
                         historytest::RowName());

TEST(JournalEntryForm, AnOffsetDateReadsAsTheSameMoment) {
    auto written = json::encode(sampleEntry());
    written["date"] = "2026-01-15T14:00:05+02:00";
    EXPECT_EQ(json::decode<JournalEntry>(written).date, sampleEntry().date);
}

TEST(JournalEntryForm, EqualityComparesEveryField) {
    auto other = sampleEntry();
    EXPECT_EQ(other, sampleEntry());
    other.id = id(6);
    EXPECT_NE(other, sampleEntry());
    other = sampleEntry();
    other.event = JournalEvent::recovered("Amsterdam", 60, 1);
    EXPECT_NE(other, sampleEntry());
}

}  // namespace
}  // namespace vorlane
