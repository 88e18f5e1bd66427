// The app's history at its largest: 200 tracked routes with a bucket in every minute of the day,
// a full journal of 1000 lines, and the extension's 200 incidents. Goals: one status ingest
// under 1 ms; loading and saving "activity.json" (about 40 MB) under 150 ms each.
//
//   bench_history
//
// Peers measured in the same run: decoding the status text that an ingest folds in (work that
// every poll does anyway), reading the file's bytes into memory, decoding them the general way
// (as a file in another form than the app writes is read) and parsing them into a document tree,
// and writing the same bytes with the atomic writer alone, with and without the flush to disk.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/history/History.h"
#include "app/model/history/HistoryFile.h"
#include "engine/support/Json.h"
#include "platform/AtomicFile.h"
#include "testkit/TemporaryFolder.h"

namespace {

using namespace vorlane;

constexpr int kRoutes = 200;
constexpr std::int64_t kWindow = 60;  // minutes of activity a status carries per route
const Date kNow = Date::fromUnixTime(1768478400.0 + 30);
const std::int64_t kCurrent = minuteIndex(kNow);

RoutingProfile profile() {
    RoutingProfile out;
    out.proxies.push_back(ProxyProfile{Uuid::random(), "Amsterdam", "127.0.0.1", 1080, "", ProxyKind::socks5});
    for (int i = 0; i < kRoutes; ++i) {
        const auto name = "App " + std::to_string(i);
        out.routes.push_back(AppRoute::make(Uuid::random(), ApplicationRule{"/opt/" + name, name, name, {name}},
                                            AppMode::proxy, out.proxies[0].id));
    }
    return out;
}

// The extension's incident log at its largest, the same in every poll.
const std::vector<Incident>& incidents(const RoutingProfile& profile) {
    static const std::vector<Incident> log = [&profile] {
        std::vector<Incident> out;
        for (int i = 0; i < 200; ++i) {
            const Date end = kNow - 600 - 60.0 * i;
            out.push_back(Incident{Uuid::random(), profile.routes[static_cast<std::size_t>(i)].id,
                                   Incident::Kind::cutOff, end - 20, end, 3, "proxy didn't respond", {}, false, false});
        }
        return out;
    }();
    return log;
}

// The status of a poll at `minute`: the last hour of every route, all proxies up, and the
// extension's full incident log.
EngineStatus statusAt(const RoutingProfile& profile, std::int64_t minute, std::int64_t extraBytes = 0) {
    EngineStatus status;
    status.proxies.push_back(ProxyHealth(profile.proxies[0].id, ProxyCheck::ok));
    status.activity.emplace();
    for (const auto& route : profile.routes) {
        RouteActivity activity{route.id, {}};
        for (auto m = minute - kWindow + 1; m <= minute; ++m)
            activity.minutes.push_back(ActivityMinute{m, 1'000'000 + (m == minute ? extraBytes : 0), 12, 0, 0});
        status.activity->push_back(std::move(activity));
    }
    status.incidents = incidents(profile);
    return status;
}

struct Day {
    RoutingProfile profile = ::profile();
    std::unique_ptr<History> history = std::make_unique<History>(std::nullopt, kNow);

    Day() {
        // A day of polls, an hour apart, fills every minute of every route.
        for (auto minute = kCurrent - 1440 + kWindow; minute <= kCurrent; minute += kWindow)
            history->ingest(profile, statusAt(profile, minute), false, Date::fromUnixTime(minute * 60.0 + 30), {});
        for (int i = 0; history->journal().size() < History::kJournalLimit; ++i)
            history->append(JournalEvent::recovered("Amsterdam", 60 + i, i % 7), profile.routes[i % kRoutes].id,
                            JournalEntry::Kind::recovered, kNow - 3000 + i);
    }
};

Day& day() {
    static Day instance;
    return instance;
}

// The day as "activity.json" in a temporary folder.
struct DayFile {
    testkit::TemporaryFolder folder;
    std::string path = folder.file("activity.json");
    std::string text;

    DayFile() {
        text = HistoryFile::encode(day().history->minutes(), day().history->journal(), day().history->incidents());
        platform::writeFileAtomically(path, text);
    }
};

DayFile& dayFile() {
    static DayFile instance;
    return instance;
}

void BM_IngestQuietPoll(benchmark::State& state) {
    auto& [profile, history] = day();
    const auto status = statusAt(profile, kCurrent);
    history->ingest(profile, status, false, kNow, {});
    for (auto _ : state) history->ingest(profile, status, false, kNow, {});
    state.counters["buckets"] = static_cast<double>(kRoutes * 1440);
}
BENCHMARK(BM_IngestQuietPoll)->Unit(benchmark::kMicrosecond);

// Every poll brings more bytes in the current minute of every route.
void BM_IngestBusyPoll(benchmark::State& state) {
    auto& [profile, history] = day();
    std::vector<EngineStatus> statuses;
    for (int i = 0; i < 64; ++i) statuses.push_back(statusAt(profile, kCurrent, 1000 * (i + 1)));
    std::size_t next = 0;
    for (auto _ : state) {
        history->ingest(profile, statuses[next % statuses.size()], false, kNow, {});
        if (++next % statuses.size() == 0) {
            state.PauseTiming();
            statuses.clear();
            for (int i = 0; i < 64; ++i)
                statuses.push_back(statusAt(profile, kCurrent, 1000 * (static_cast<int>(next) + i + 1)));
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_IngestBusyPoll)->Unit(benchmark::kMicrosecond);

// Peer: reading the status reply that the poll ingests.
void BM_DecodeStatusPeer(benchmark::State& state) {
    const auto text = json::encodeText(statusAt(day().profile, kCurrent));
    for (auto _ : state) benchmark::DoNotOptimize(json::decodeText<EngineStatus>(text));
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_DecodeStatusPeer)->Unit(benchmark::kMicrosecond);

void BM_LoadFullFile(benchmark::State& state) {
    const auto& file = dayFile();
    std::optional<History> loaded;
    for (auto _ : state) {
        loaded.emplace(file.path, kNow);
        state.PauseTiming();
        if (loaded->minutes().size() != kRoutes) state.SkipWithError("the file did not load");
        loaded.reset();  // freeing the history is no part of loading it
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.text.size()));
}
BENCHMARK(BM_LoadFullFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Peer: the file's bytes read into memory, the first step of reading a file in another form.
void BM_ReadFilePeer(benchmark::State& state) {
    const auto& file = dayFile();
    for (auto _ : state) benchmark::DoNotOptimize(HistoryFile::read(file.path, History::kFileSizeLimit));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.text.size()));
}
BENCHMARK(BM_ReadFilePeer)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Peer: the same text decoded by the reader that takes every form of the file, with simdjson.
void BM_DecodeAnyFormPeer(benchmark::State& state) {
    const auto& file = dayFile();
    const auto text = std::get<std::string>(HistoryFile::read(file.path, History::kFileSizeLimit));
    std::optional<HistoryFile::Stored> stored;
    for (auto _ : state) {
        stored = HistoryFile::decode(text);
        state.PauseTiming();
        stored.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.text.size()));
}
BENCHMARK(BM_DecodeAnyFormPeer)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Peer: the same text parsed into a document tree, the first step of reading it through the
// shared codecs.
void BM_ParseFileAsTreePeer(benchmark::State& state) {
    const auto& file = dayFile();
    for (auto _ : state) benchmark::DoNotOptimize(json::parse(file.text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.text.size()));
}
BENCHMARK(BM_ParseFileAsTreePeer)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SaveFullFile(benchmark::State& state) {
    const auto& file = dayFile();
    History history(file.path, kNow);
    for (auto _ : state) {
        state.PauseTiming();
        history.append(JournalEvent::paused(), std::nullopt, JournalEntry::Kind::warning, kNow);
        state.ResumeTiming();
        history.save(kNow, true);
        if (history.isDirty()) state.SkipWithError("the file was not written");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.text.size()));
}
BENCHMARK(BM_SaveFullFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The part of a save before the write: the text of the whole history, in the pieces that a
// save hands to the writer.
void BM_EncodeFullFile(benchmark::State& state) {
    const auto& history = *day().history;
    std::size_t length = 0;
    for (auto _ : state)
        HistoryFile::encode(history.minutes(), history.journal(), history.incidents(),
                            [&length](std::string_view piece) { length += piece.size(); });
    benchmark::DoNotOptimize(length);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * dayFile().text.size()));
}
BENCHMARK(BM_EncodeFullFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Peer: the same bytes through the atomic writer (create, write, flush to disk, rename).
void BM_WriteSameBytesPeer(benchmark::State& state) {
    const auto& file = dayFile();
    for (auto _ : state) platform::writeFileAtomically(file.path, file.text);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.text.size()));
}
BENCHMARK(BM_WriteSameBytesPeer)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Peer: the same without the flush to disk, which a save keeps: what the flush costs.
void BM_WriteSameBytesUnsyncedPeer(benchmark::State& state) {
    const auto& file = dayFile();
    for (auto _ : state)
        platform::writeFileAtomically(file.path, file.text, 0600, platform::Durability::unsynced);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.text.size()));
}
BENCHMARK(BM_WriteSameBytesUnsyncedPeer)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
BENCHMARK_MAIN();
