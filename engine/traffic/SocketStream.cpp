#include "engine/traffic/SocketStream.h"

#include <algorithm>
#include <system_error>

#include <asio/buffer.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "engine/traffic/PlatformError.h"
#include "platform/SocketOptions.h"

namespace vorlane {

SocketStream::SocketStream(asio::ip::tcp::socket socket) : state_(std::make_shared<State>(std::move(socket))) {}

SocketStream::SocketStream(asio::any_io_executor executor, platform::UniqueFd descriptor)
    : state_(std::make_shared<State>(asio::ip::tcp::socket(std::move(executor)))) {
    std::error_code error;
    state_->socket.assign(platform::isIPv6Socket(descriptor.get()) ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), descriptor.get(), error);
    if (error) throw platformError(error);
    (void)descriptor.release();  // the socket owns it now
}

asio::awaitable<void> SocketStream::send(Bytes data, bool final) {
    std::error_code error;
    if (!data.empty()) {
        co_await asio::async_write(state_->socket, asio::buffer(data), asio::redirect_error(asio::use_awaitable, error));
        if (error) throw platformError(error);
    }
    if (final) {
        state_->socket.shutdown(asio::ip::tcp::socket::shutdown_send, error);
        if (error) throw platformError(error);
    }
}

asio::awaitable<ReceiveResult> SocketStream::receive(std::size_t maximum) {
    ReceiveResult result;
    result.data.resize(std::max<std::size_t>(maximum, 1));
    std::error_code error;
    const std::size_t size =
        co_await state_->socket.async_read_some(asio::buffer(result.data), asio::redirect_error(asio::use_awaitable, error));
    result.data.resize(size);
    if (error == asio::error::eof) {
        result.isComplete = true;
    } else if (error) {
        throw platformError(error);
    }
    co_return result;
}

void SocketStream::cancel() {
    state_->cancelled = true;
    // The socket belongs to its executor: close it there, whoever calls.
    asio::post(state_->socket.get_executor(), [state = state_] {
        std::error_code ignored;
        state->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        state->socket.close(ignored);
    });
}

asio::awaitable<platform::UniqueFd> SocketStream::releaseDescriptor() {
    auto& socket = state_->socket;
    if (state_->cancelled || !socket.is_open()) co_return platform::UniqueFd();
    std::error_code error;
    // A socket that has waited for bytes already, or was made nonblocking by its owner, is
    // nonblocking: no system call then.
    if (!socket.native_non_blocking() && !socket.non_blocking()) socket.native_non_blocking(true, error);
    if (error) co_return platform::UniqueFd();
    const int descriptor = socket.release(error);
    co_return platform::UniqueFd(error ? -1 : descriptor);
}

asio::awaitable<std::optional<asio::ip::tcp::socket>> SocketStream::releaseSocket(asio::any_io_executor executor) {
    auto& socket = state_->socket;
    if (!sameContext(executor, socket.get_executor())) co_return co_await StreamConnection::releaseSocket(std::move(executor));
    if (state_->cancelled || !socket.is_open()) co_return std::nullopt;
    std::error_code error;
    if (!socket.native_non_blocking() && !socket.non_blocking()) socket.native_non_blocking(true, error);
    if (error) co_return std::nullopt;
    co_return std::move(socket);
}

}  // namespace vorlane
