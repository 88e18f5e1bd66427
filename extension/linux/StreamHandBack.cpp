#include "extension/linux/StreamHandBack.h"

#include <cstring>
#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "engine/traffic/SocketStream.h"
#include "engine/traffic/StreamRelay.h"
#include "platform/SocketConnect.h"
#include "platform/SocketOptions.h"
#include "platform/linux/TransparentSockets.h"

namespace vorlane {
namespace {

void reset(asio::ip::tcp::socket& socket) {
    if (!socket.is_open()) return;
    (void)platform::setAbortiveClose(socket.native_handle());
    asio::error_code ignored;
    socket.close(ignored);
}

// Connects the nonblocking socket. A connection the kernel completed within the call, or by
// the time it is asked (a destination on this machine or next to it), goes on without a turn
// of the event loop.
asio::awaitable<std::error_code> connect(asio::ip::tcp::socket& socket, const platform::SocketAddress& destination) {
    const auto begun = platform::startConnect(socket.native_handle(), destination.get(), destination.length);
    if (begun != std::errc::operation_in_progress) co_return begun;
    for (;;) {
        if (const auto outcome = platform::connectOutcome(socket.native_handle())) co_return *outcome;
        asio::error_code error;
        co_await socket.async_wait(asio::socket_base::wait_write, asio::redirect_error(asio::use_awaitable, error));
        if (error) co_return error;
    }
}

asio::awaitable<void> relay(asio::ip::tcp::socket app, platform::SocketAddress destination, std::uint32_t mark,
                            std::shared_ptr<platform::PipePool> pipes) {
    const auto executor = co_await asio::this_coro::executor;
    asio::ip::tcp::socket upstream(executor);
    std::error_code failure;
    try {
        upstream.assign(destination.family() == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(),
                        platform::openMarkedSocket(destination, SOCK_STREAM, mark).release());
    } catch (const std::system_error& error) {
        failure = error.code();
    }
    if (!failure) failure = co_await connect(upstream, destination);
    if (failure) {
        // A refused or broken destination is a reset for the app, as without the divert.
        reset(app);
        reset(upstream);
        co_return;
    }
    StreamRelay::Options options;
    options.pipes = std::move(pipes);
    options.resetOnFailure = true;
    auto relay = StreamRelay::create(executor, std::make_shared<SocketStream>(std::move(app)),
                                     std::make_shared<SocketStream>(std::move(upstream)), std::move(options));
    (void)co_await relay->run();
}

}  // namespace

void handStreamBack(asio::any_io_executor executor, asio::ip::tcp::socket app, const platform::SocketAddress& destination,
                    std::uint32_t exemptMark, std::shared_ptr<platform::PipePool> pipes) {
    asio::co_spawn(executor, relay(std::move(app), destination, exemptMark, std::move(pipes)), asio::detached);
}

}  // namespace vorlane
