#include "engine/traffic/StreamConnection.h"

#include <system_error>

#include <asio/execution/context.hpp>
#include <asio/query.hpp>

#include "platform/SocketOptions.h"

namespace vorlane {

asio::awaitable<std::optional<asio::ip::tcp::socket>> StreamConnection::releaseSocket(asio::any_io_executor executor) {
    auto descriptor = co_await releaseDescriptor();
    if (!descriptor) co_return std::nullopt;
    asio::ip::tcp::socket socket(std::move(executor));
    std::error_code error;
    const bool v6 = platform::isIPv6Socket(descriptor.get());
    socket.assign(v6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), descriptor.get(), error);
    if (error) throw std::system_error(error);
    (void)descriptor.release();  // the socket owns it now
    co_return std::move(socket);
}

bool sameContext(const asio::any_io_executor& a, const asio::any_io_executor& b) {
    return &asio::query(a, asio::execution::context) == &asio::query(b, asio::execution::context);
}

}  // namespace vorlane
