#pragma once
// Work the GUI thread must not wait for (walking folders, reading many files): a job runs away
// from the caller's thread and returns what is to follow, which then runs on the thread that
// owns the runner, through its event loop.
#include <functional>

namespace vorlane {

class BackgroundWork {
public:
    // Runs away from the caller; returns what runs next on the owner's thread (may be empty).
    // It must only use what it owns (copies), never the model.
    using Job = std::function<std::function<void()>()>;

    virtual ~BackgroundWork() = default;
    virtual void post(Job job) = 0;
};

// Runs the job and what follows at once on the caller's thread: for tests and tools.
class ImmediateWork final : public BackgroundWork {
public:
    void post(Job job) override {
        if (auto next = job()) next();
    }
};

}  // namespace vorlane
