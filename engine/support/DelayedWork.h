#pragma once
#include <chrono>
#include <functional>

namespace vorlane {

// Runs work after a delay. Whoever waits through it (the gateway's listener restarts and its
// pauses when descriptors run out, for two) lets tests drive the delays themselves.
class DelayedWork {
public:
    virtual ~DelayedWork() = default;
    virtual void schedule(std::chrono::milliseconds delay, std::function<void()> work) = 0;
};

}  // namespace vorlane
