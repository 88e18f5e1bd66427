// The engine queue on a real strand and steady timers: ticks keep to their schedule from the
// start however long each takes, and nothing on the queue runs at the same time as anything
// else on it.
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "extension/StrandQueue.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class StrandQueueTest : public ::testing::Test {
protected:
    StrandQueueTest() {
        for (int i = 0; i < 3; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~StrandQueueTest() override {
        work_.reset();
        io_.stop();
        for (auto& thread : threads_) thread.join();
    }

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    std::vector<std::thread> threads_;
};

TEST_F(StrandQueueTest, TicksKeepTheirScheduleAndRunOneThingAtATime) {
    constexpr auto kPeriod = 100ms;
    constexpr int kTicks = 10;
    StrandQueue queue(io_.get_executor(), kPeriod);

    std::mutex lock;
    std::condition_variable changed;
    std::vector<Clock::time_point> ticks;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    int otherWork = 0;
    // Each piece of work takes a while and notes whether anything else on the queue ran meanwhile.
    auto busy = [&](std::chrono::milliseconds length) {
        if (++inside > 1) overlapped = true;
        std::this_thread::sleep_for(length);
        --inside;
    };

    const auto start = Clock::now();
    queue.startTicks([&] {
        const auto now = Clock::now();
        busy(60ms);  // more than half a period: a timer counted from each tick would drift
        const std::lock_guard guard(lock);
        ticks.push_back(now);
        changed.notify_all();
    });
    for (int i = 0; i < 20; ++i) {
        auto work = [&] {
            busy(5ms);
            const std::lock_guard guard(lock);
            ++otherWork;
            changed.notify_all();
        };
        if (i % 2 == 0)
            queue.post(work);
        else
            queue.after(std::chrono::milliseconds(20 * i), work);
    }
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return ticks.size() >= kTicks && otherWork == 20; }));
    }
    queue.cancelTicks();

    const std::lock_guard guard(lock);
    for (std::size_t n = 0; n < kTicks; ++n) EXPECT_GE(ticks[n] - start, kPeriod * (n + 1)) << "tick " << n + 1 << " early";
    // On schedule, the tenth tick comes at 1 s; drifting by each tick's 60 ms, after 1.54 s.
    EXPECT_LT(ticks[kTicks - 1] - start, kPeriod * kTicks + 350ms);
    EXPECT_FALSE(overlapped);
}

TEST_F(StrandQueueTest, NoTickAfterTheTicksAreCancelled) {
    StrandQueue queue(io_.get_executor(), 20ms);
    std::atomic<int> count{0};
    queue.startTicks([&] { ++count; });
    for (const auto until = Clock::now() + 10s; count < 3 && Clock::now() < until;) std::this_thread::sleep_for(1ms);
    ASSERT_GE(count, 3);
    queue.cancelTicks();
    // Whatever the queue runs next comes after a tick under way when cancelled. From there the
    // witness waits five periods on the same queue: a tick still scheduled would be due before
    // it and run first.
    std::promise<std::pair<int, int>> counts;
    queue.post([&] {
        const int settled = count;
        queue.after(100ms, [&, settled] { counts.set_value({settled, count.load()}); });
    });
    auto future = counts.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    const auto [settled, later] = future.get();
    EXPECT_EQ(later, settled);
}

}  // namespace
}  // namespace vorlane
