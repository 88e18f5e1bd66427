// "activity.json" on disk: saving, loading, its layout, and files that cannot be read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include "app/model/history/HistoryFile.h"
#include "app/model/history/tests/HistoryFixtures.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

using historytest::atMinute;
using historytest::id;
using historytest::kNoon;
using historytest::kNoonMinute;
using historytest::RowName;

std::string contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

unsigned mode(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// The files of the folder other than `except`.
std::vector<std::string> otherFiles(const testkit::TemporaryFolder& folder, const std::string& except) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        if (entry.path().filename() != except) out.push_back(entry.path().filename().string());
    return out;
}

// A history that has been through a few polls: buckets, a journal and incidents.
void fill(History& history, Date now) {
    const auto profile = historytest::sampleProfile();
    history.ingest(profile,
                   historytest::status({ProxyHealth(id(1), ProxyCheck::failed)},
                                       {RouteActivity{id(10), {historytest::counters(kNoonMinute - 1, 5000, 3, 2)}}},
                                       {historytest::incident(40, id(10), Incident::Kind::cutOff, now - 100, now - 90,
                                                              2, "proxy didn't respond"),
                                        historytest::incident(41, std::nullopt, Incident::Kind::unprotected, now - 300,
                                                              now - 200, 0, "Mac was starting up")}),
                   false, now, [](Date) { return std::set<Uuid>{id(11), id(10)}; });
    history.append(JournalEvent::paused(), std::nullopt, JournalEntry::Kind::warning, now + 0.75);
}

// The loader's job held until the test lets it run (and what it returns after it).
struct HeldLoad final : BackgroundWork {
    void post(Job job) override { held.push_back(std::move(job)); }
    void runAll() {
        for (auto& job : held) {
            if (auto next = job()) next();
        }
        held.clear();
    }
    std::vector<Job> held;
};

class ActivityFile : public testing::Test {
protected:
    testkit::TemporaryFolder folder;
    std::string path = folder.file("Vorlane/activity.json");
};

TEST_F(ActivityFile, WithoutAFileTheHistoryStartsEmptyAndItsFirstChangeIsWrittenAtOnce) {
    History history(path, kNoon);
    EXPECT_TRUE(history.journal().empty());
    EXPECT_FALSE(history.isDirty());
    history.save(kNoon, true);
    EXPECT_FALSE(std::filesystem::exists(path)) << "nothing to write";

    history.append(JournalEvent::resumed(), std::nullopt, JournalEntry::Kind::info, kNoon);
    history.save(kNoon, false);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(mode(path), 0600u);
    EXPECT_EQ(mode(folder.file("Vorlane")), 0700u);
    EXPECT_FALSE(history.isDirty());
}

TEST_F(ActivityFile, SavesAtMostOnceAMinuteUnlessForced) {
    History history(path, kNoon);
    const auto change = [&history] {
        history.append(JournalEvent::resumed(), std::nullopt, JournalEntry::Kind::info, kNoon);
    };
    // Each step: a change or not, then a save at that many seconds after the first, and
    // whether the file was written.
    struct Step {
        bool changed;
        double at;
        bool force;
        bool written;
    };
    const Step steps[] = {
        {true, 0, false, true},    // the first save is due at once
        {true, 30, false, false},  // too soon
        {false, 60, false, false}, // exactly a minute is still too soon
        {false, 61, false, true},  // the change of second 30 goes now
        {false, 62, true, false},  // forced but nothing changed
        {true, 63, true, true},    // forced
        {true, 100, false, false},
        {false, 123.5, false, true},
        {true, 20, false, true},   // the clock was set back behind the last save
    };
    for (const auto& step : steps) {
        if (step.changed) change();
        std::filesystem::remove(path);
        history.save(kNoon + step.at, step.force);
        EXPECT_EQ(std::filesystem::exists(path), step.written) << "at " << step.at;
    }
}

TEST_F(ActivityFile, KeepsMinutesJournalAndIncidentsAcrossARestart) {
    History history(path, kNoon);
    fill(history, kNoon);
    history.save(kNoon + 1, true);

    const History loaded(path, kNoon + 2);
    EXPECT_FALSE(loaded.isDirty());
    EXPECT_EQ(loaded.minutes(), history.minutes());
    EXPECT_EQ(loaded.incidents(), history.incidents());
    ASSERT_EQ(loaded.journal().size(), history.journal().size());
    for (std::size_t i = 0; i < loaded.journal().size(); ++i) {
        auto expected = history.journal()[i];
        expected.date = Date::fromUnixTime(std::floor(expected.date.unixTime()));  // whole seconds in the file
        EXPECT_EQ(loaded.journal()[i], expected) << i;
    }
    EXPECT_EQ(loaded.journal().back().date, kNoon) << "the fraction of a second is dropped";
    // Incidents read from the file never get a second line.
    EXPECT_EQ(loaded.journaled(), (std::unordered_set<Uuid>{id(40), id(41)}));
    EXPECT_TRUE(loaded.outages().empty());
}

TEST_F(ActivityFile, ReadOffTheCallersThreadTheFileFillsInUnderWhatWasRecordedMeanwhile) {
    {
        History earlier(path, kNoon);
        fill(earlier, kNoon);
        earlier.save(kNoon + 1, true);
    }
    const auto before = History(path, kNoon + 2);
    const auto profile = historytest::sampleProfile();

    HeldLoad loader;
    int loadedCalls = 0;
    History history(path, kNoon + 2, nullptr, loader, [&loadedCalls](const History&) { ++loadedCalls; });
    ASSERT_EQ(loader.held.size(), 1u) << "the file is read by the loader";
    EXPECT_TRUE(history.loading());
    EXPECT_TRUE(history.journal().empty());

    // Recorded while the file is read: a later minute of the route the file has, and a line.
    const std::int64_t later = kNoonMinute + 1;
    history.ingest(profile,
                   historytest::status({}, {RouteActivity{id(10), {historytest::counters(later, 700, 1, 0)}}}, {}),
                   false, kNoon + 62, [](Date) { return std::set<Uuid>{}; });
    history.append(JournalEvent::resumed(), std::nullopt, JournalEntry::Kind::info, kNoon + 62);
    const auto meanwhile = history.minutes().at(id(10)).at(later);
    // Nothing is saved before the file is in: it would replace the fuller record.
    const std::string onDisk = contents(path);
    history.save(kNoon + 200, true);
    EXPECT_EQ(contents(path), onDisk);
    EXPECT_EQ(loadedCalls, 0);

    loader.runAll();
    EXPECT_FALSE(history.loading());
    EXPECT_EQ(loadedCalls, 1);
    // The file's minutes fill in around the one recorded meanwhile, which stays as recorded.
    const auto read = before.minutes().at(id(10));
    const auto filled = history.minutes().at(id(10));
    ASSERT_FALSE(read.contains(later));
    EXPECT_EQ(filled.size(), read.size() + 1);
    for (const auto& [minute, bucket] : read) EXPECT_EQ(filled.at(minute), bucket) << minute;
    EXPECT_EQ(filled.at(later), meanwhile);
    // The file's lines come first, the one added meanwhile last; the file's incidents keep
    // their lines.
    ASSERT_EQ(history.journal().size(), before.journal().size() + 1);
    EXPECT_EQ(history.journal().front().text, before.journal().front().text);
    EXPECT_EQ(history.journal().back().event, JournalEvent::resumed());
    EXPECT_EQ(history.incidents(), before.incidents());
    EXPECT_EQ(history.journaled(), before.journaled());
    // The union is saved with the next save.
    EXPECT_TRUE(history.isDirty());
    history.save(kNoon + 300, true);
    const History reread(path, kNoon + 301);
    EXPECT_EQ(reread.minutes(), history.minutes());
    EXPECT_EQ(reread.journal().size(), history.journal().size());
}

TEST_F(ActivityFile, AHistoryGoneBeforeItsFileIsReadIsLeftAlone) {
    {
        History earlier(path, kNoon);
        fill(earlier, kNoon);
        earlier.save(kNoon + 1, true);
    }
    HeldLoad loader;
    bool called = false;
    std::make_unique<History>(path, kNoon + 2, nullptr, loader, [&called](const History&) { called = true; }).reset();
    loader.runAll();
    EXPECT_FALSE(called);
}

TEST_F(ActivityFile, HasTheLayoutOfTheFileFormat) {
    History history(path, kNoon);
    fill(history, kNoon);
    history.save(kNoon, true);
    const auto root = json::parse(contents(path));

    ASSERT_TRUE(root.at("minutes").is_array());
    const auto& minutes = root.at("minutes");
    ASSERT_EQ(minutes.size(), 8u) << "four tracked items, each an identifier and its buckets";
    std::map<std::string, Json> byItem;
    for (std::size_t i = 0; i < minutes.size(); i += 2) byItem[minutes[i].get<std::string>()] = minutes[i + 1];
    EXPECT_EQ(byItem.at("00000000-0000-4000-8000-00000000000A"),
              json::parse(R"({")" + std::to_string(kNoonMinute - 1) +
                          R"(":{"activity":{"minute":)" + std::to_string(kNoonMinute - 1) +
                          R"(,"bytes":5000,"opened":3,"refused":2,"blocked":0},"mode":"proxy","proxyDown":false,"paused":false},")" +
                          std::to_string(kNoonMinute) + R"(":{"activity":{"minute":)" + std::to_string(kNoonMinute) +
                          R"(,"bytes":0,"opened":0,"refused":0,"blocked":0},"mode":"proxy","proxyDown":true,"paused":false}})"));
    EXPECT_EQ(byItem.at("00000000-0000-4000-8000-000000000014"), Json::object()) << "tracked, nothing recorded";

    ASSERT_EQ(root.at("journal").size(), history.journal().size());
    EXPECT_EQ(root.at("journal").back().at("date"), "2026-01-15T12:00:00Z");
    const auto& incidents = root.at("incidents");
    ASSERT_EQ(incidents.size(), 2u);
    for (const auto& incident : incidents) {
        if (incident.at("id") != "00000000-0000-4000-8000-000000000029") continue;
        EXPECT_EQ(incident, json::parse(R"({"id":"00000000-0000-4000-8000-000000000029","kind":"unprotected",
            "start":"2026-01-15T11:55:00Z","end":"2026-01-15T11:56:40Z","refused":0,"reason":"Mac was starting up",
            "affected":["00000000-0000-4000-8000-00000000000A","00000000-0000-4000-8000-00000000000B"]})"));
    }
}

TEST_F(ActivityFile, WritesTheIncidentsKeyAlsoWithoutIncidentsAndReadsAFileWithoutIt) {
    History history(path, kNoon);
    history.append(JournalEvent::resumed(), std::nullopt, JournalEntry::Kind::info, kNoon);
    history.save(kNoon, true);
    EXPECT_EQ(json::parse(contents(path)).at("incidents"), Json::array());

    for (const char* text : {R"({"minutes":[],"journal":[]})", R"({"minutes":[],"journal":[],"incidents":null})"}) {
        folder.write("Vorlane/activity.json", text);
        const History loaded(path, kNoon);
        EXPECT_TRUE(loaded.incidents().empty()) << text;
        EXPECT_FALSE(loaded.setAside()) << text;
    }
}

TEST_F(ActivityFile, LeavesOutLinesWithoutEventsAndTheLinesAndIncidentsOfEarlierVersions) {
    const std::string legacy = "Прокси отклонил подключение: код 5";
    Json journal = Json::array();
    const auto line = [&](int n, const std::string& text, bool withEnd, bool withEvent) {
        Json entry{{"id", id(n).text()}, {"date", "2026-01-15T11:00:00Z"}, {"kind", "outage"}, {"text", text}};
        if (withEnd) entry["end"] = "2026-01-15T11:01:00Z";
        if (withEvent) entry["event"] = json::encode(JournalEvent::paused());
        journal.push_back(entry);
    };
    line(1, "kept", false, true);
    line(2, "no event", false, false);
    line(3, legacy, true, true);   // a span with the old phrase
    line(4, legacy, false, true);  // a point line with it stays
    const auto incident = [](int n, std::optional<std::string> reason) {
        return HistoryFile::encodeIncident(historytest::incident(n, std::nullopt, Incident::Kind::cutOff, kNoon - 60,
                                                                 kNoon - 50, 0, std::move(reason)));
    };
    Json incidents{incident(5, "proxy dropped the connection"), incident(6, legacy), incident(7, std::nullopt)};
    auto duplicate = incident(5, "second copy");
    incidents.push_back(duplicate);
    folder.write("Vorlane/activity.json",
                 json::dump(Json{{"minutes", Json::array()}, {"journal", journal}, {"incidents", incidents}}));

    const History loaded(path, kNoon);
    std::vector<Uuid> lines;
    for (const auto& entry : loaded.journal()) lines.push_back(entry.id);
    EXPECT_EQ(lines, (std::vector<Uuid>{id(1), id(4)}));
    ASSERT_EQ(loaded.incidents().size(), 2u);
    EXPECT_EQ(loaded.incidents().at(id(5)).reason, "second copy") << "the later of two copies";
    EXPECT_TRUE(loaded.incidents().contains(id(7)));
    EXPECT_EQ(loaded.journaled(), (std::unordered_set<Uuid>{id(5), id(7)}));
}

TEST_F(ActivityFile, ReadsTheVariantsOfValuesThatTheFormatAllows) {
    const auto minute = std::to_string(kNoonMinute);
    folder.write("Vorlane/activity.json",
                 R"({"later":{"a":[1,2]},"minutes":["00000000-0000-4000-8000-00000000000a",{")" + minute +
                     R"(":{"activity":{"minute":)" + minute +
                     R"(,"bytes":80.0,"opened":1,"refused":0,"blocked":0,"extra":true},"mode":"bypass","proxyDown":false,"paused":true,"note":null}}],
                     "journal":[{"id":"00000000-0000-4000-8000-000000000001","date":"2026-01-15T13:00:00+01:00","kind":"info","text":"t","route":null,"event":{"resumed":{}}}]})");
    const History loaded(path, kNoon);
    ASSERT_FALSE(loaded.setAside());
    EXPECT_EQ(loaded.minutes().at(id(10)).at(kNoonMinute),
              historytest::bucket(kNoonMinute, 80, AppMode::bypass, 1, 0, 0, false, true));
    ASSERT_EQ(loaded.journal().size(), 1u);
    EXPECT_EQ(loaded.journal()[0].date, kNoon);
    EXPECT_FALSE(loaded.journal()[0].route);
}

struct Damage {
    const char* name;
    std::string text;
};

const std::string kBucket =
    R"({"activity":{"minute":1,"bytes":1,"opened":0,"refused":0,"blocked":0},"mode":"proxy","proxyDown":false,"paused":false})";
const std::string kId = R"("00000000-0000-4000-8000-00000000000A")";
const std::string kEntry =
    R"({"id":"00000000-0000-4000-8000-000000000001","date":"2026-01-15T12:00:00Z","kind":"info","text":"t","event":{"paused":{}}})";

std::string withMinutes(const std::string& minutes) { return R"({"minutes":)" + minutes + R"(,"journal":[]})"; }
std::string withJournal(const std::string& entry) { return R"({"minutes":[],"journal":[)" + entry + "]}"; }
std::string replaced(std::string text, const std::string& what, const std::string& with) {
    return text.replace(text.find(what), what.size(), with);
}

const Damage kDamages[] = {
    {"empty", ""},
    {"notJson", "activity"},
    {"truncated", withMinutes("[" + kId + ",{\"1\":" + kBucket + "}]").substr(0, 60)},
    {"contentAfterTheObject", withMinutes("[]") + " {}"},
    {"anArray", "[]"},
    {"withoutMinutes", R"({"journal":[]})"},
    {"withoutJournal", R"({"minutes":[]})"},
    {"minutesNull", R"({"minutes":null,"journal":[]})"},
    {"oddMinutes", withMinutes("[" + kId + ",{\"1\":" + kBucket + "}," + kId + "]")},
    {"identifierNotAText", withMinutes("[7,{}]")},
    {"malformedIdentifier", withMinutes(R"(["not-an-id",{}])")},
    {"minuteKeyWithLetters", withMinutes("[" + kId + ",{\"1a\":" + kBucket + "}]")},
    {"minuteKeyWithFraction", withMinutes("[" + kId + ",{\"1.5\":" + kBucket + "}]")},
    {"minuteKeyEmpty", withMinutes("[" + kId + ",{\"\":" + kBucket + "}]")},
    {"unknownMode", withMinutes("[" + kId + ",{\"1\":" + replaced(kBucket, "proxy", "tunnel") + "}]")},
    {"bucketWithoutPaused", withMinutes("[" + kId + ",{\"1\":" + replaced(kBucket, R"(,"paused":false)", "") + "}]")},
    {"counterWithFraction", withMinutes("[" + kId + ",{\"1\":" + replaced(kBucket, R"("bytes":1)", R"("bytes":1.5)") + "}]")},
    {"counterBeyondRange",
     withMinutes("[" + kId + ",{\"1\":" + replaced(kBucket, R"("bytes":1)", R"("bytes":9223372036854775808)") + "}]")},
    {"counterWithALeadingZero",
     withMinutes("[" + kId + ",{\"1\":" + replaced(kBucket, R"("bytes":1)", R"("bytes":01)") + "}]")},
    {"counterMissing", withMinutes("[" + kId + ",{\"1\":" + replaced(kBucket, R"(,"blocked":0)", "") + "}]")},
    {"flagNotABoolean", withMinutes("[" + kId + ",{\"1\":" + replaced(kBucket, R"("proxyDown":false)", R"("proxyDown":0)") + "}]")},
    {"unknownKind", withJournal(replaced(kEntry, R"("info")", R"("notice")"))},
    {"eventWithTwoCases", withJournal(replaced(kEntry, R"({"paused":{}})", R"({"paused":{},"resumed":{}})"))},
    {"dateWithFraction", withJournal(replaced(kEntry, "12:00:00Z", "12:00:00.5Z"))},
    {"dateInAnotherForm", withJournal(replaced(kEntry, "2026-01-15T12:00:00Z", "15.01.2026 12:00"))},
    {"incidentWithNumericDates",
     R"({"minutes":[],"journal":[],"incidents":[{"id":"00000000-0000-4000-8000-000000000001","kind":"cutOff","start":790171200,"end":790171210,"refused":0}]})"},
    {"invalidUtf8", withJournal(replaced(kEntry, R"("text":"t")", "\"text\":\"\xff\""))},
};

class DamagedHistoryFile : public testing::TestWithParam<Damage> {};

TEST_P(DamagedHistoryFile, IsMovedAsideAndAFreshHistoryStarts) {
    testkit::TemporaryFolder folder;
    const auto path = folder.write("activity.json", GetParam().text, std::filesystem::perms::owner_read |
                                                                         std::filesystem::perms::owner_write |
                                                                         std::filesystem::perms::group_read);
    History history(path, kNoon);
    EXPECT_TRUE(history.journal().empty());
    EXPECT_TRUE(history.minutes().empty());
    ASSERT_TRUE(history.setAside());
    EXPECT_EQ(contents(*history.setAside()), GetParam().text);
    EXPECT_EQ(mode(*history.setAside()), 0600u);
    EXPECT_FALSE(std::filesystem::exists(path));

    history.append(JournalEvent::resumed(), std::nullopt, JournalEntry::Kind::info, kNoon);
    history.save(kNoon, false);
    EXPECT_EQ(History(path, kNoon).journal().size(), 1u);
    EXPECT_EQ(contents(*history.setAside()), GetParam().text) << "the damaged file is kept";
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedHistoryFile, testing::ValuesIn(kDamages), RowName());

TEST_F(ActivityFile, AFileBeyondTheSizeLimitIsSetAsideUnread) {
    std::filesystem::create_directories(folder.file("Vorlane"));
    {
        std::ofstream file(path);
    }
    std::filesystem::resize_file(path, History::kFileSizeLimit + 1);  // sparse: no space taken
    const History history(path, kNoon);
    ASSERT_TRUE(history.setAside());
    EXPECT_EQ(std::filesystem::file_size(*history.setAside()), History::kFileSizeLimit + 1);
}

TEST_F(ActivityFile, AFailedWriteKeepsTheChangesForTheNextSave) {
    // A file where the folder should be: neither the folder nor the file can be made.
    const auto blocker = folder.write("Vorlane", "in the way");
    History history(path, kNoon);
    history.append(JournalEvent::paused(), std::nullopt, JournalEntry::Kind::warning, kNoon);
    history.save(kNoon, true);
    EXPECT_TRUE(history.isDirty());

    std::filesystem::remove(blocker);
    history.save(kNoon + 30, false);
    EXPECT_FALSE(std::filesystem::exists(path)) << "the failed attempt counts for the minute";
    history.save(kNoon + 61, false);
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(history.isDirty());
    EXPECT_EQ(History(path, kNoon).journal().size(), 1u);
}

TEST_F(ActivityFile, ReplacesAFileOfWiderPermissionsWithAPrivateOne) {
    folder.write("Vorlane/activity.json", R"({"minutes":[],"journal":[]})",
                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                     std::filesystem::perms::others_read);
    History history(path, kNoon);
    history.append(JournalEvent::paused(), std::nullopt, JournalEntry::Kind::warning, kNoon);
    history.save(kNoon, false);
    EXPECT_EQ(mode(path), 0600u);
    EXPECT_TRUE(otherFiles(folder, "Vorlane").empty()) << "no temporary files left";
}

TEST_F(ActivityFile, KeepsTheNewestThousandLinesAcrossARestart) {
    History history(path, kNoon);
    for (int n = 0; n < 1005; ++n)
        history.append(JournalEvent::recovered("P", n, 0), std::nullopt, JournalEntry::Kind::recovered, kNoon + n);
    history.save(kNoon + 1005, true);
    const History loaded(path, kNoon);
    ASSERT_EQ(loaded.journal().size(), 1000u);
    EXPECT_EQ(loaded.journal().front().event, JournalEvent::recovered("P", 5, 0));
    EXPECT_EQ(loaded.journal().back().event, JournalEvent::recovered("P", 1004, 0));
}

TEST(HistoryWithoutFile, NeverReadsOrWrites) {
    testkit::TemporaryFolder folder;
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    History history(std::nullopt, kNoon);
    history.append(JournalEvent::paused(), std::nullopt, JournalEntry::Kind::warning, kNoon);
    history.save(kNoon, true);
    std::filesystem::current_path(cwd);
    EXPECT_TRUE(history.isDirty());
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

}  // namespace
}  // namespace vorlane
