#pragma once
// A look at the system that the GUI thread must not wait for (every process's files, the
// application folders), taken on a worker thread of its own, one at a time: requests that come
// while a look runs are answered by one more look after it, however many came. What a look
// finds is handed over on the owner's thread; once the owner is gone, nothing is.
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/services/WorkerThread.h"

namespace vorlane {

template <typename Result>
class RepeatedLook {
public:
    // `look` runs on the worker and must only use what it owns or what outlives this object;
    // `found` runs on the owner's thread.
    RepeatedLook(std::string name, std::function<Result()> look, std::function<void(Result)> found)
        : look_(std::move(look)), found_(std::move(found)), worker_(std::move(name)) {}

    void request() {
        if (running_) {
            again_ = true;
            return;
        }
        running_ = true;
        worker_.post([this, look = look_]() -> std::function<void()> {
            auto result = std::make_shared<Result>(look());
            // Runs on the owner's thread, through the worker's object, which goes with this one.
            return [this, result] {
                running_ = false;
                found_(std::move(*result));
                if (std::exchange(again_, false)) request();
            };
        });
    }

private:
    const std::function<Result()> look_;
    const std::function<void(Result)> found_;
    bool running_ = false;
    bool again_ = false;
    // Last, so that it ends first: it waits for the look under way and drops its result.
    WorkerThread worker_;
};

}  // namespace vorlane
