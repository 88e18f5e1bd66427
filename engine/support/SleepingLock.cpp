#include "engine/support/SleepingLock.h"

namespace vorlane {

void SleepingLock::lockContended() noexcept {
    // A holder keeps the lock for nanoseconds: a short spin on a plain read (which leaves the
    // holder its cache line) usually finds it free without a trip into the kernel.
    for (int spins = 0; spins < 64; ++spins) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (state_.load(std::memory_order_relaxed) != kFree) continue;
        std::uint32_t expected = kFree;
        if (state_.compare_exchange_weak(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
            return;
    }
    // From here on the lock is taken as "held with sleepers" even when no one else waits any
    // more: that costs one needless wake-up at most, while taking it as plainly "held" could
    // leave another sleeper unwoken.
    while (state_.exchange(kHeldWithSleepers, std::memory_order_acquire) != kFree)
        state_.wait(kHeldWithSleepers, std::memory_order_relaxed);
}

}  // namespace vorlane
