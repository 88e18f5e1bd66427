#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

namespace vorlane {

// The head time limits of the clients served on one executor, on one timer of its own. The
// timer waits for the earliest limit pending when it was set; a limit cancelled early (the
// client started relaying) leaves it set, and a new limit later than the one it waits for sets
// nothing: clients that come one after another with the same time limit set the timer about
// once per limit's length, not twice each, and an executor without clients waiting for their
// heads has no timer set once the last one set has run out. Safe from any thread; `expired`
// runs on the executor, without the lock.
class HeadDeadlines : public std::enable_shared_from_this<HeadDeadlines> {
public:
    using Clock = std::chrono::steady_clock;

    explicit HeadDeadlines(asio::any_io_executor executor) : timer_(std::move(executor)) {}
    HeadDeadlines(const HeadDeadlines&) = delete;
    HeadDeadlines& operator=(const HeadDeadlines&) = delete;

    // Calls `expired` once `deadline` has passed, unless cancel() with the number returned
    // comes first.
    std::uint64_t add(Clock::time_point deadline, std::function<void()> expired);
    // No effect for a limit that has run out already (or an unknown number).
    void cancel(std::uint64_t id);
    std::size_t pending() const;

private:
    struct Pending {
        Clock::time_point deadline;
        std::function<void()> expired;
    };
    // Under the lock.
    void arm(Clock::time_point deadline);
    void fired();

    mutable std::mutex mutex_;  // guards every use of the timer and the fields below
    asio::steady_timer timer_;
    std::map<std::uint64_t, Pending> pending_;  // by number: the order they came in
    std::optional<Clock::time_point> armedFor_;
    std::uint64_t nextId_ = 0;
};

}  // namespace vorlane
