#pragma once
// Coroutines an owner starts on strands of their own and ends together when it stops: each
// runs with a cancellation slot of its own, and cancelling them all emits a terminal
// cancellation on every one still running (on its strand), so whatever socket, timer or wait it
// is parked on fails at once and the coroutine lets go of what it holds. Once cancelled, new
// coroutines are refused: their completion runs at once with an aborted error.
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace vorlane {

class StoppableTasks {
public:
    using Body = std::function<asio::awaitable<void>()>;
    using Done = std::function<void(std::exception_ptr)>;

    StoppableTasks();

    // Runs `body` on a new strand of `executor`; `done` (if any) runs on that strand when it
    // ends, with its exception or none.
    void spawn(const asio::any_io_executor& executor, Body body, Done done = {});
    // Cancels every coroutine still running and refuses new ones. Returns at once; the
    // coroutines end on their strands.
    void cancelAll();

private:
    struct Task;
    struct State {
        std::mutex lock;
        bool cancelled = false;
        std::uint64_t next = 0;
        std::map<std::uint64_t, std::shared_ptr<Task>> running;
    };
    // Shared with the completions, which may run after the owner is gone.
    std::shared_ptr<State> state_;
};

}  // namespace vorlane
