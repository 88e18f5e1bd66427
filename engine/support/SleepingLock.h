#pragma once
#include <atomic>
#include <cstdint>

namespace vorlane {

// A lock in one atomic word for sections of a few nanoseconds: a waiter spins briefly, then
// sleeps in the kernel until the holder's unlock wakes it (std::atomic's wait and notify), so
// it never takes the core of a holder that was preempted. Unlike std::mutex it is plain atomics
// to ThreadSanitizer, whose deadlock detector follows at most 64 mutexes held by one thread:
// one thread may hold any number of these at once. Not recursive; meets BasicLockable.
class SleepingLock {
public:
    SleepingLock() = default;
    SleepingLock(const SleepingLock&) = delete;
    SleepingLock& operator=(const SleepingLock&) = delete;

    void lock() noexcept {
        std::uint32_t expected = kFree;
        if (state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        lockContended();
    }

    void unlock() noexcept {
        // Only a holder that someone may be asleep on pays for the wake-up.
        if (state_.exchange(kFree, std::memory_order_release) == kHeldWithSleepers) state_.notify_one();
    }

private:
    static constexpr std::uint32_t kFree = 0;
    static constexpr std::uint32_t kHeld = 1;
    // Held, and a waiter may be asleep on the word: the unlock must wake one.
    static constexpr std::uint32_t kHeldWithSleepers = 2;

    void lockContended() noexcept;

    std::atomic<std::uint32_t> state_{kFree};
};

}  // namespace vorlane
