#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/support/SleepingLock.h"

namespace vorlane {
namespace {

// Many more threads than cores, each adding to a plain counter with a yield between its read and
// its write, so that holders are preempted inside the section and waiters outlast their spin and
// go to sleep: no addition is lost to two holders at once, and every sleeper is woken (a lost
// wake-up leaves a thread asleep for good and the test hangs).
TEST(SleepingLockConcurrentTest, HoldersExcludeEachOtherAndEverySleeperWakes) {
    SleepingLock lock;
    std::int64_t counter = 0;
    constexpr int kThreads = 16;
    constexpr int kPerThread = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) {
                const std::lock_guard guard(lock);
                const std::int64_t seen = counter;
                if (i % 8 == 0) std::this_thread::yield();
                counter = seen + 1;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counter, std::int64_t{kThreads} * kPerThread);
}

// The activity log's snapshot holds a thousand of them at once (a std::mutex in their place ends
// a program under ThreadSanitizer). A thread waiting on each in turn gets every one once the
// holder lets them go, in the order it takes them.
TEST(SleepingLockConcurrentTest, OneThreadMayHoldAThousandAtOnce) {
    constexpr std::size_t kLocks = 1024;
    const auto locks = std::make_unique<std::array<SleepingLock, kLocks>>();
    std::array<int, kLocks> taken{};
    for (auto& lock : *locks) lock.lock();

    std::atomic<bool> started{false};
    std::thread waiter([&] {
        started = true;
        for (std::size_t i = 0; i < kLocks; ++i) {
            const std::lock_guard guard((*locks)[i]);
            ++taken[i];
        }
    });
    while (!started) std::this_thread::yield();
    for (auto& lock : *locks) lock.unlock();
    waiter.join();

    for (std::size_t i = 0; i < kLocks; ++i) EXPECT_EQ(taken[i], 1) << "lock " << i;
}

}  // namespace
}  // namespace vorlane
