#pragma once
// The engine's serial queue: the one-second timer, the path monitor's reports and the delayed
// follow-ups of path changes run on it one at a time. Tests drive a manual one by hand.
#include <chrono>
#include <functional>

namespace vorlane {

class EngineQueue {
public:
    virtual ~EngineQueue() = default;

    // Calls `tick` on the queue once a second, the n-th time n seconds after this call (each
    // deadline counted from the start, so the timer never drifts), until cancelTicks().
    virtual void startTicks(std::function<void()> tick) = 0;
    // No tick starts after this returns.
    virtual void cancelTicks() = 0;
    // Runs `work` on the queue after `delay`.
    virtual void after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
    // Runs `work` on the queue soon.
    virtual void post(std::function<void()> work) = 0;
};

}  // namespace vorlane
