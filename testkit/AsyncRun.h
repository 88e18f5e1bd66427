#pragma once
// Runs one coroutine to completion on a test's io_context, bounded in time.
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

namespace vorlane::testkit {

// Spawns `work` on `io` and runs `io` until the coroutine ends; returns its value or rethrows
// its exception. Throws std::runtime_error when it has not ended within `limit`.
template <class T>
T runAsync(asio::io_context& io, asio::awaitable<T> work,
           std::chrono::steady_clock::duration limit = std::chrono::seconds(10)) {
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(io, std::move(work), [&](std::exception_ptr e) {
            error = e;
            done = true;
        });
    } else {
        asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T value) {
            error = e;
            if (!e) result.emplace(std::move(value));
            done = true;
        });
    }
    io.restart();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        if (io.run_one_until(deadline) == 0 && io.stopped()) {
            // Out of work, yet the coroutine has not ended: only a time-out can follow.
            io.restart();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (!done) throw std::runtime_error("coroutine did not finish in time");
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace vorlane::testkit
