// The reader of the file as the app writes it, beside the general decoder: whatever the compact
// reader accepts, both read to the same values; any other form falls to the general one.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/model/history/CompactHistory.h"
#include "app/model/history/FileWindow.h"
#include "app/model/history/HistoryFile.h"
#include "app/model/history/tests/HistoryFixtures.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

using historytest::id;
using historytest::kNoon;
using historytest::RowName;

std::optional<HistoryFile::Stored> readCompactText(const std::string& text) {
    std::istringstream in(text);
    return HistoryFile::readCompact(in);
}

void expectSame(const HistoryFile::Stored& one, const HistoryFile::Stored& other) {
    EXPECT_EQ(one.minutes, other.minutes);
    EXPECT_EQ(one.journal, other.journal);
    EXPECT_EQ(one.incidents, other.incidents);
}

std::unordered_map<Uuid, Incident> oneIncident() {
    const auto incident =
        historytest::incident(40, id(10), Incident::Kind::cutOff, kNoon - 100, kNoon - 90, 2, "proxy didn't respond");
    return {{incident.id, incident}};
}

std::vector<JournalEntry> oneLine() {
    return {JournalEntry{.id = id(50), .date = kNoon, .route = id(10), .kind = JournalEntry::Kind::outage,
                         .text = "t", .end = std::nullopt, .event = JournalEvent::paused()}};
}

// Some 4 MB of buckets with counters of every length, so that the reader's window is refilled
// at many different places of a bucket.
TEST(CompactHistory, ReadsAWrittenStoreLargerThanItsWindowToTheSameValues) {
    std::unordered_map<Uuid, MinuteBuckets> minutes;
    std::uint64_t seed = 12345;
    const auto draw = [&seed] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::int64_t>(seed >> (1 + seed % 63));  // from one digit to nineteen
    };
    constexpr AppMode kModes[] = {AppMode::proxy, AppMode::direct, AppMode::bypass, AppMode::blocked};
    for (int item = 0; item < 20; ++item) {
        auto& buckets = minutes[id(100 + item)];
        for (std::int64_t minute = 29'000'000; minute < 29'001'440; ++minute)
            buckets.emplace(minute, HistoryMinute{{minute, draw(), draw(), -draw(), draw() % 7}, kModes[minute % 4],
                                                  minute % 3 == 0, minute % 5 == 0});
    }
    minutes[id(99)];  // tracked, nothing recorded
    const auto text = HistoryFile::encode(minutes, oneLine(), oneIncident());
    ASSERT_GT(text.size(), 16u * FileWindow::kCapacity);

    const auto compact = readCompactText(text);
    ASSERT_TRUE(compact);
    EXPECT_EQ(compact->minutes, minutes);
    expectSame(*compact, HistoryFile::decode(text));
}

struct Variant {
    const char* name;
    std::string text;
    bool compact;  // read by the compact reader, else left to the general one
};

const std::string kId = R"("00000000-0000-4000-8000-00000000000A")";
std::string bucket(const std::string& counters, const std::string& mode = "proxy") {
    return R"({"activity":{)" + counters + R"(},"mode":")" + mode + R"(","proxyDown":false,"paused":true})";
}
const std::string kCounters = R"("minute":1,"bytes":2,"opened":3,"refused":4,"blocked":5)";
const std::string kTail = R"("journal":[],"incidents":[])";
std::string file(const std::string& minutes, const std::string& tail = kTail) {
    return R"({"minutes":[)" + minutes + "]," + tail + "}";
}

const Variant kVariants[] = {
    {"asWritten", file(kId + R"(,{"1":)" + bucket(kCounters) + R"(,"2":)" + bucket(kCounters) + "}"), true},
    {"noItems", file(""), true},
    {"anItemWithoutBuckets", file(kId + ",{}"), true},
    {"aRepeatedMinuteKeepsTheLaterBucket",
     file(kId + R"(,{"1":)" + bucket(kCounters) + R"(,"1":)" + bucket(R"("minute":1,"bytes":9,"opened":3,"refused":4,"blocked":5)") + "}"),
     true},
    {"anItemListedTwiceKeepsItsLaterBuckets",
     file(kId + R"(,{"1":)" + bucket(kCounters) + "}," + kId + R"(,{"2":)" + bucket(kCounters) + "}"), true},
    {"lowerCaseIdentifier", file(R"("00000000-0000-4000-8000-00000000000a",{})"), true},
    {"negativeZeroAndNegatives", file(kId + R"(,{"-3":)" + bucket(R"("minute":-3,"bytes":-0,"opened":-1,"refused":0,"blocked":0)") + "}"), true},
    {"incidentsBeforeTheJournal", file(kId + ",{}", R"("incidents":[],"journal":[],"later":{"a":1})"), true},
    {"aKeyWithLeadingZeros", file(kId + R"(,{"007":)" + bucket(kCounters) + "}"), true},
    {"aWholeNumberWithAFraction", file(kId + R"(,{"1":)" + bucket(R"("minute":1,"bytes":80.0,"opened":3,"refused":4,"blocked":5)") + "}"), false},
    {"anExponent", file(kId + R"(,{"1":)" + bucket(R"("minute":1,"bytes":1e3,"opened":3,"refused":4,"blocked":5)") + "}"), false},
    {"anEscapedKey", file(kId + R"(,{"\u0031":)" + bucket(kCounters) + "}"), false},
    {"countersInAnotherOrder", file(kId + R"(,{"1":)" + bucket(R"("bytes":2,"minute":1,"opened":3,"refused":4,"blocked":5)") + "}"), false},
    {"spaces", file(kId + R"(, {"1": )" + bucket(kCounters) + "}"), false},
    {"minutesAfterTheJournal", R"({"journal":[],"minutes":[)" + kId + ",{}]}", false},
    {"minutesTwiceTheLaterCounts", file(kId + ",{}", R"("journal":[],"minutes":[])"), false},
    {"nullIncidents", file("", R"("journal":[],"incidents":null)"), true},
};

class CompactOrGeneral : public testing::TestWithParam<Variant> {};

TEST_P(CompactOrGeneral, ReadsTheSameValuesAsTheGeneralDecoder) {
    const auto& variant = GetParam();
    const auto general = HistoryFile::decode(variant.text);
    const auto compact = readCompactText(variant.text);
    ASSERT_EQ(compact.has_value(), variant.compact);
    if (compact) expectSame(*compact, general);

    testkit::TemporaryFolder folder;
    const auto loaded = HistoryFile::load(folder.write("activity.json", variant.text), History::kFileSizeLimit);
    ASSERT_TRUE(std::holds_alternative<HistoryFile::Stored>(loaded));
    expectSame(std::get<HistoryFile::Stored>(loaded), general);
}

INSTANTIATE_TEST_SUITE_P(Files, CompactOrGeneral, testing::ValuesIn(kVariants), RowName());

// Cut anywhere, a written file is never taken for a whole one.
TEST(CompactHistory, DeclinesAWrittenFileCutShort) {
    const auto text = HistoryFile::encode({{id(10), {{1, HistoryMinute{{1, 2, 3, 4, 5}, AppMode::proxy, false, true}}}}},
                                          oneLine(), oneIncident());
    ASSERT_TRUE(readCompactText(text));
    for (std::size_t length = 0; length < text.size(); ++length)
        EXPECT_FALSE(readCompactText(text.substr(0, length))) << length;
}

}  // namespace
}  // namespace vorlane
