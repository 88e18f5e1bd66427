#pragma once
// Runs a blocking call (a netlink exchange, a scan of /proc, a file flushed to disk) on a
// pool for such work and resumes the awaiting coroutine on its own executor.
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

namespace vorlane {

template <class Call>
asio::awaitable<std::invoke_result_t<Call>> onBlockingPool(asio::any_io_executor pool, Call call) {
    using Result = std::invoke_result_t<Call>;
    // Named first: GCC 12 can destroy a temporary argument of an awaited call twice.
    auto body = [call = std::move(call)]() -> asio::awaitable<Result> { co_return call(); };
    co_return co_await asio::co_spawn(pool, std::move(body), asio::use_awaitable);
}

}  // namespace vorlane
