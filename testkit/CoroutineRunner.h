#pragma once
// Runs one coroutine to its end on a fresh io_context and hands back its result or exception.
#include <exception>
#include <optional>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

namespace vorlane::testkit {

template <typename T>
T runCoroutine(asio::io_context& context, asio::awaitable<T> task) {
    std::optional<T> result;
    std::exception_ptr failure;
    asio::co_spawn(context, std::move(task), [&](std::exception_ptr error, T value) {
        failure = error;
        if (!error) result = std::move(value);
    });
    context.restart();
    context.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

inline void runCoroutine(asio::io_context& context, asio::awaitable<void> task) {
    std::exception_ptr failure;
    asio::co_spawn(context, std::move(task), [&](std::exception_ptr error) { failure = error; });
    context.restart();
    context.run();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace vorlane::testkit
