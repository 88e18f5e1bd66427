// ActivityLog::record runs for every relayed chunk of every flow. Goal: at least 20 million
// records per second in total with 8 threads recording into 100 routes.
//
//   bench_activity_log --benchmark_filter=Record
//
// `items_per_second` is the total over all threads (wall-clock time). The single-lock variant
// is the same bookkeeping behind one global mutex, for comparison.
#include <benchmark/benchmark.h>

#include <mutex>
#include <unordered_map>
#include <vector>

#include "engine/protocol/ActivityLog.h"

namespace {

using vorlane::ActivityLog;
using vorlane::ActivityMinute;
using vorlane::Date;
using vorlane::Uuid;

constexpr std::size_t kRoutes = 100;

const std::vector<Uuid>& routes() {
    static const std::vector<Uuid> ids = [] {
        std::vector<Uuid> out;
        for (std::size_t i = 0; i < kRoutes; ++i) out.push_back(Uuid::random());
        return out;
    }();
    return ids;
}

const Date kNow = Date::fromUnixTime(1772366400.0);

void BM_Record(benchmark::State& state) {
    static ActivityLog* log = nullptr;
    if (state.thread_index() == 0) log = new ActivityLog;
    const auto& ids = routes();
    // Each thread walks the routes from its own starting point, as flows of different apps do.
    std::size_t next = static_cast<std::size_t>(state.thread_index()) * 37;
    for (auto _ : state) {
        log->record(ActivityLog::Event::bytes(1400), ids[next % kRoutes], kNow);
        ++next;
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        delete log;
        log = nullptr;
    }
}
BENCHMARK(BM_Record)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

// The same work behind a single global lock.
class SingleLockLog {
public:
    void record(std::int64_t bytes, const Uuid& route, Date date) {
        const std::int64_t minute = vorlane::minuteIndex(date);
        const std::lock_guard guard(lock_);
        auto& buckets = routes_[route];
        if (buckets.empty() || buckets.back().minute != minute) buckets.push_back(ActivityMinute{minute, 0, 0, 0, 0});
        buckets.back().bytes += bytes;
    }

private:
    std::mutex lock_;
    std::unordered_map<Uuid, std::vector<ActivityMinute>> routes_;
};

void BM_RecordSingleLockBaseline(benchmark::State& state) {
    static SingleLockLog* log = nullptr;
    if (state.thread_index() == 0) log = new SingleLockLog;
    const auto& ids = routes();
    std::size_t next = static_cast<std::size_t>(state.thread_index()) * 37;
    for (auto _ : state) {
        log->record(1400, ids[next % kRoutes], kNow);
        ++next;
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        delete log;
        log = nullptr;
    }
}
BENCHMARK(BM_RecordSingleLockBaseline)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

// A status reply's snapshot of 100 busy routes (one hour of buckets each).
void BM_Snapshot(benchmark::State& state) {
    ActivityLog log;
    const auto& ids = routes();
    for (int minute = 0; minute < 60; ++minute)
        for (const auto& id : ids) log.record(ActivityLog::Event::opened(), id, kNow + minute * 60.0);
    const std::set<Uuid> keep(ids.begin(), ids.end());
    for (auto _ : state) benchmark::DoNotOptimize(log.snapshot(keep, kNow + 59 * 60.0));
}
BENCHMARK(BM_Snapshot);

}  // namespace

BENCHMARK_MAIN();
