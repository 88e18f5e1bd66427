#include "extension/StoppableTasks.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

namespace vorlane {

struct StoppableTasks::Task {
    explicit Task(asio::strand<asio::any_io_executor> on) : strand(std::move(on)) {}
    asio::strand<asio::any_io_executor> strand;
    asio::cancellation_signal signal;  // used on the strand only
};

StoppableTasks::StoppableTasks() : state_(std::make_shared<State>()) {}

void StoppableTasks::spawn(const asio::any_io_executor& executor, Body body, Done done) {
    auto task = std::make_shared<Task>(asio::make_strand(executor));
    std::uint64_t key = 0;
    {
        const std::lock_guard guard(state_->lock);
        if (!state_->cancelled) {
            key = state_->next++;
            state_->running.emplace(key, task);
        } else {
            task.reset();
        }
    }
    if (!task) {
        if (done) done(std::make_exception_ptr(std::system_error(asio::error::operation_aborted)));
        return;
    }
    // The completion runs on the task's strand, as the cancellation does: a task is cancelled
    // only while it is still listed, never after its end.
    auto finished = [state = state_, task, key, done = std::move(done)](std::exception_ptr error) {
        {
            const std::lock_guard guard(state->lock);
            state->running.erase(key);
        }
        if (done) done(error);
    };
    asio::co_spawn(task->strand, std::move(body), asio::bind_cancellation_slot(task->signal.slot(), std::move(finished)));
}

void StoppableTasks::cancelAll() {
    std::map<std::uint64_t, std::shared_ptr<Task>> running;
    {
        const std::lock_guard guard(state_->lock);
        state_->cancelled = true;
        running = state_->running;
    }
    for (const auto& entry : running) {
        asio::post(entry.second->strand, [state = state_, task = entry.second, key = entry.first] {
            {
                const std::lock_guard guard(state->lock);
                if (!state->running.contains(key)) return;
            }
            task->signal.emit(asio::cancellation_type::terminal);
        });
    }
}

}  // namespace vorlane
