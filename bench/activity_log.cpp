// ActivityLog::record runs for every relayed chunk of every flow. Goal: at least 20 million
// records per second in total with 8 threads recording into 100 routes.
//
//   bench_activity_log --benchmark_filter=Record
//
// `items_per_second` is the total over all threads (wall-clock time). The single-lock variant
// is the same bookkeeping behind one global mutex, for comparison. BM_ShardLock shows what the
// shard lock (SleepingLock) costs by itself beside the spin-then-yield lock it replaced, in the
// log's own pattern: 1,024 shards of a cache line, threads walking 100 routes, a section of a few
// nanoseconds. Run it on fewer cores than threads as well, where a spinning waiter takes the core
// of a preempted holder:
//
//   taskset -c 0-3 bench_activity_log --benchmark_filter=ShardLock
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/protocol/ActivityLog.h"
#include "engine/support/SleepingLock.h"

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

// The yardstick: the shard lock the log had before, spinning on a plain read, then yielding.
class SpinThenYieldLock {
public:
    void lock() noexcept {
        for (int spins = 0;;) {
            if (!locked_.exchange(true, std::memory_order_acquire)) return;
            while (locked_.load(std::memory_order_relaxed)) {
                if (++spins < 100) {
#if defined(__x86_64__) || defined(__i386__)
                    __builtin_ia32_pause();
#endif
                } else {
                    std::this_thread::yield();
                }
            }
        }
    }
    void unlock() noexcept { locked_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> locked_{false};
};

template <class Lock>
struct alignas(64) CountingShard {
    Lock lock;
    std::int64_t bytes = 0;
    std::int64_t records = 0;
};

template <class Lock>
void BM_ShardLock(benchmark::State& state) {
    constexpr std::size_t kShards = 1024;
    static CountingShard<Lock>* shards = nullptr;
    if (state.thread_index() == 0) shards = new CountingShard<Lock>[kShards];
    const auto& ids = routes();
    std::vector<std::size_t> shardOf;
    for (const auto& id : ids) shardOf.push_back(std::hash<Uuid>{}(id) % kShards);
    std::size_t next = static_cast<std::size_t>(state.thread_index()) * 37;
    for (auto _ : state) {
        auto& shard = shards[shardOf[next % kRoutes]];
        const std::lock_guard guard(shard.lock);
        shard.bytes += 1400;
        ++shard.records;
        ++next;
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        delete[] shards;
        shards = nullptr;
    }
}
BENCHMARK_TEMPLATE(BM_ShardLock, vorlane::SleepingLock)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();
BENCHMARK_TEMPLATE(BM_ShardLock, SpinThenYieldLock)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
