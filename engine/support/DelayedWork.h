#pragma once
#include <chrono>
#include <functional>

namespace vorlane {

// Runs work after a delay. Whoever waits through it (the gateway's listener restarts, for one)
// lets tests drive the delays themselves.
class DelayedWork {
public:
    virtual ~DelayedWork() = default;
    virtual void schedule(std::chrono::seconds delay, std::function<void()> work) = 0;
};

}  // namespace vorlane
