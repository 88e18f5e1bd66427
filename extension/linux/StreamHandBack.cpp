#include "extension/linux/StreamHandBack.h"

#include <cstring>
#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>

#include "engine/traffic/SocketStream.h"
#include "engine/traffic/StreamRelay.h"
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

asio::awaitable<void> relay(asio::ip::tcp::socket app, platform::SocketAddress destination, std::uint32_t mark,
                            std::shared_ptr<platform::PipePool> pipes) {
    const auto executor = co_await asio::this_coro::executor;
    asio::ip::tcp::socket upstream(executor);
    try {
        upstream.assign(destination.family() == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(),
                        platform::openMarkedSocket(destination, SOCK_STREAM, mark).release());
        asio::ip::tcp::endpoint endpoint;
        std::memcpy(endpoint.data(), destination.get(), destination.length);
        co_await upstream.async_connect(endpoint, asio::use_awaitable);
    } catch (const std::system_error&) {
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
