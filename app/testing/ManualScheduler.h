#pragma once
// A scheduler that runs nothing until the test moves its manual clock forward.
#include <map>
#include <utility>

#include "app/services/Scheduler.h"
#include "testkit/ManualClock.h"

namespace vorlane::testing {

class ManualScheduler final : public Scheduler {
public:
    explicit ManualScheduler(testkit::ManualClock& clock) : clock_(clock) {}

    TimerID after(double seconds, Task task) override { return add(seconds, 0, std::move(task)); }
    TimerID every(double seconds, Task task) override { return add(seconds, seconds, std::move(task)); }
    void cancel(TimerID id) override { tasks_.erase(id); }

    // Moves the clock forward, running every task that falls due on the way, in time order
    // (ties in the order they were scheduled), each with the clock set to its due time.
    void advance(double seconds) {
        const Date target = clock_.now() + seconds;
        for (;;) {
            auto next = tasks_.end();
            for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
                if (it->second.due <= target && (next == tasks_.end() || it->second.due < next->second.due)) next = it;
            }
            if (next == tasks_.end()) break;
            if (next->second.due > clock_.now()) clock_.set(next->second.due);
            Task task = next->second.task;
            if (next->second.interval > 0) {
                next->second.due = next->second.due + next->second.interval;
            } else {
                tasks_.erase(next);
            }
            task();
        }
        clock_.set(target);
    }
    // Runs what is due now (posted work and everything that it posts in turn).
    void runPending() { advance(0); }
    std::size_t pending() const { return tasks_.size(); }

private:
    struct Entry {
        Date due;
        double interval;
        Task task;
    };
    TimerID add(double seconds, double interval, Task task) {
        const TimerID id = next_++;
        tasks_.emplace(id, Entry{clock_.now() + seconds, interval, std::move(task)});
        return id;
    }

    testkit::ManualClock& clock_;
    TimerID next_ = 1;
    std::map<TimerID, Entry> tasks_;
};

}  // namespace vorlane::testing
