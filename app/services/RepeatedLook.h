#pragma once
// A look at the system that the GUI thread must not wait for (every process's files, the
// application folders), taken on a background worker, one at a time: requests that come while
// a look runs are answered by one more look after it, however many came. What a look finds is
// handed over on the owner's thread; once the owner is gone, nothing is.
#include <functional>
#include <memory>
#include <utility>

#include "app/services/BackgroundWork.h"

namespace vorlane {

template <typename Result>
class RepeatedLook {
public:
    // `look` runs on the worker and must only use what it owns or what outlives the worker;
    // `found` runs on the owner's thread.
    RepeatedLook(BackgroundWork& work, std::function<Result()> look, std::function<void(Result)> found)
        : work_(work), look_(std::move(look)), found_(std::move(found)) {}
    RepeatedLook(const RepeatedLook&) = delete;
    RepeatedLook& operator=(const RepeatedLook&) = delete;

    void request() {
        if (running_) {
            again_ = true;
            return;
        }
        running_ = true;
        std::weak_ptr<RepeatedLook*> owner = self_;
        work_.post([owner, look = look_]() -> std::function<void()> {
            auto result = std::make_shared<Result>(look());
            return [owner, result] {
                if (const auto alive = owner.lock()) (*alive)->handOver(std::move(*result));
            };
        });
    }
    // Whether a look is under way or asked for; inside `found`, whether another one follows.
    bool busy() const { return running_; }

private:
    void handOver(Result result) {
        running_ = false;
        if (std::exchange(again_, false)) request();
        found_(std::move(result));
    }

    BackgroundWork& work_;
    const std::function<Result()> look_;
    const std::function<void(Result)> found_;
    bool running_ = false;
    bool again_ = false;
    // Goes with this object: the answer of a look still under way then finds nobody.
    std::shared_ptr<RepeatedLook*> self_ = std::make_shared<RepeatedLook*>(this);
};

}  // namespace vorlane
