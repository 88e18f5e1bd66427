#pragma once
// Work run later on the main thread: the app's timers (debounce, notice, poll) and the hop back
// from background work. Tests drive a manual scheduler together with a manual clock.
#include <cstdint>
#include <functional>

namespace vorlane {

class Scheduler {
public:
    using Task = std::function<void()>;
    using TimerID = std::uint64_t;

    virtual ~Scheduler() = default;
    // Runs `task` once, `seconds` from now (0: on a later turn of the main loop, never inline).
    virtual TimerID after(double seconds, Task task) = 0;
    // Runs `task` every `seconds` until cancelled.
    virtual TimerID every(double seconds, Task task) = 0;
    // Cancelling an id that has run or was cancelled does nothing.
    virtual void cancel(TimerID id) = 0;

    TimerID post(Task task) { return after(0, std::move(task)); }
};

}  // namespace vorlane
