#include "engine/gateway/HTTPGatewayClient.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

#include <asio/buffer.hpp>
#include <asio/dispatch.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "engine/gateway/HTTPProxyRequest.h"
#include "engine/model/ProxyError.h"
#include "engine/traffic/SOCKSConnection.h"
#include "platform/linux/UniqueFd.h"

namespace vorlane {
namespace {

constexpr std::string_view kEndOfHead = "\r\n\r\n";

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

HTTPGatewayClient::HTTPGatewayClient(asio::ip::tcp::socket connection, Callbacks callbacks,
                                     std::chrono::steady_clock::duration headTimeLimit)
    : connection_(std::move(connection)),
      headTimer_(connection_.get_executor(), headTimeLimit),
      callbacks_(std::move(callbacks)) {}

void HTTPGatewayClient::close() {
    // The finished callback may drop the owner's reference: stay alive until the end.
    const auto self = shared_from_this();
    std::shared_ptr<StreamConnection> upstream;
    {
        const std::lock_guard guard(mutex_);
        if (closed_) return;
        closed_ = true;
        upstream = std::move(upstream_);
    }
    if (upstream) upstream->cancel();
    // The socket belongs to the client's strand: close it there, whoever calls.
    asio::dispatch(connection_.get_executor(), [self] {
        asio::error_code ignored;
        self->connection_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        self->connection_.close(ignored);
        if (self->upstreamSocket_) {
            self->upstreamSocket_->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
            self->upstreamSocket_->close(ignored);
        }
        self->headTimer_.cancel();
    });
    if (callbacks_.finished) callbacks_.finished();
}

asio::awaitable<HTTPGatewayClient::ReadResult> HTTPGatewayClient::read(std::size_t maximum) {
    ReadResult result;
    result.data.resize(maximum);
    asio::error_code error;
    const std::size_t size =
        co_await connection_.async_read_some(asio::buffer(result.data), asio::redirect_error(asio::use_awaitable, error));
    result.data.resize(size);
    if (error == asio::error::eof) {
        result.isComplete = true;
    } else if (error) {
        throw std::system_error(error);
    }
    co_return result;
}

asio::awaitable<void> HTTPGatewayClient::write(std::string_view bytes, bool final) {
    if (!bytes.empty()) co_await asio::async_write(connection_, asio::buffer(bytes), asio::use_awaitable);
    if (final) {
        asio::error_code error;
        connection_.shutdown(asio::ip::tcp::socket::shutdown_send, error);
        if (error) throw std::system_error(error);
    }
}

asio::awaitable<void> HTTPGatewayClient::write(const Bytes& bytes, bool final) {
    co_await write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), final);
}

asio::awaitable<void> HTTPGatewayClient::run() {
    // The head time limit: the client is closed unless relaying has started by then.
    headTimer_.async_wait([weak = weak_from_this()](asio::error_code error) {
        if (error) return;
        if (auto self = weak.lock()) self->close();
    });
    try {
        co_await serve();
    } catch (...) {
        // Every failure ends the run the same way: closed, nothing reported.
    }
    headTimer_.cancel();
    close();
}

asio::awaitable<void> HTTPGatewayClient::serve() {
    // 1. The head, up to and including the first empty line.
    Bytes buffer;
    std::size_t headEnd = 0;
    for (;;) {
        auto chunk = co_await read(kHeadReadSize);
        const std::size_t searchFrom = buffer.size() >= kEndOfHead.size() - 1 ? buffer.size() - (kEndOfHead.size() - 1) : 0;
        buffer.insert(buffer.end(), chunk.data.begin(), chunk.data.end());
        const auto found = std::search(buffer.begin() + static_cast<long>(searchFrom), buffer.end(), kEndOfHead.begin(),
                                       kEndOfHead.end());
        if (found != buffer.end()) {
            headEnd = static_cast<std::size_t>(found - buffer.begin()) + kEndOfHead.size();
            break;
        }
        if (chunk.isComplete) throw ProxyError("incomplete HTTP request");
        if (buffer.size() > kHeadLimit) throw ProxyError("HTTP header too large");
    }
    const Bytes head(buffer.begin(), buffer.begin() + static_cast<long>(headEnd));
    Bytes rest(buffer.begin() + static_cast<long>(headEnd), buffer.end());
    const auto request = HTTPProxyRequest::parse(head);

    // 2. Where it goes.
    auto decision = callbacks_.resolve(request.host, request.port);
    if (std::holds_alternative<std::string>(decision)) {  // the refusal's text is not shown
        headTimer_.cancel();
        co_await write(kRefused, true);
        co_return;
    }
    const UpstreamTarget target = std::get<UpstreamTarget>(std::move(decision));

    // 3. The upstream.
    std::shared_ptr<StreamConnection> upstream;
    std::exception_ptr failure;
    try {
        upstream = co_await callbacks_.connect(target);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A failed proxy or around-VPN route concerns the owner; a direct destination or a site
        // the proxy could not open does not.
        if (!std::holds_alternative<UpstreamTarget::Direct>(target.value) && !ProxyError::isDestinationError(failure) &&
            callbacks_.failed) {
            callbacks_.failed(describe(failure));
        }
        co_await write(kUpstreamFailed, true);
        co_return;
    }
    bool alreadyClosed = false;
    {
        const std::lock_guard guard(mutex_);
        alreadyClosed = closed_;
        if (!closed_) upstream_ = upstream;
    }
    if (alreadyClosed) {
        upstream->cancel();
        co_return;
    }
    if (callbacks_.opened) callbacks_.opened();

    // 4. The first bytes, uncounted.
    if (request.isTunnel) {
        co_await write(kTunnelOpen, false);
    } else {
        co_await upstream->send(request.forwardHeader, false);
    }
    if (!rest.empty()) co_await upstream->send(std::move(rest), false);

    headTimer_.cancel();
    co_await relay(std::move(upstream));
}

asio::awaitable<void> HTTPGatewayClient::relay(std::shared_ptr<StreamConnection> upstream) {
    using namespace asio::experimental::awaitable_operators;
    // Each direction closes the client as soon as it fails, which ends the other one too.
    auto* socks = dynamic_cast<SOCKSConnection*>(upstream.get());
    if (!socks) {
        co_await (pumpToUpstream(upstream) && pumpToClient(upstream));
        co_return;
    }
    // A plain TCP upstream: the bytes need not pass through this process at all. The same
    // chunks (at most 64 KiB, each sent before the next is read) move from socket to socket
    // inside the kernel, which spares two copies of every byte.
    platform::UniqueFd descriptor(co_await socks->releaseDescriptor());
    if (!descriptor) throw ProxyError("connection cancelled");
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ::getsockname(descriptor.get(), reinterpret_cast<sockaddr*>(&local), &length);
    asio::error_code error;
    asio::ip::tcp::socket adopted(connection_.get_executor());
    adopted.assign(local.ss_family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), descriptor.get(), error);
    if (error) throw std::system_error(error);
    (void)descriptor.release();  // the socket owns it now
    adopted.native_non_blocking(true, error);
    if (!error) connection_.native_non_blocking(true, error);
    upstreamSocket_.emplace(std::move(adopted));
    {
        const std::lock_guard guard(mutex_);
        if (closed_) {
            upstreamSocket_->close(error);  // closed while the socket changed hands
            co_return;
        }
    }
    if (error) throw std::system_error(error);
    co_await (splicePump(connection_, *upstreamSocket_) && splicePump(*upstreamSocket_, connection_));
}

namespace {

// A pipe for splice(2), closed with the object.
struct Pipe {
    platform::UniqueFd read;
    platform::UniqueFd write;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
        read.reset(fds[0]);
        write.reset(fds[1]);
    }
};

constexpr unsigned kSpliceFlags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;

}  // namespace

asio::awaitable<void> HTTPGatewayClient::splicePump(asio::ip::tcp::socket& from, asio::ip::tcp::socket& to) {
    try {
        const Pipe pipe;
        for (;;) {
            const ssize_t moved = ::splice(from.native_handle(), nullptr, pipe.write.get(), nullptr, kRelayReadSize, kSpliceFlags);
            if (moved < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN) throw std::system_error(errno, std::generic_category());
                co_await from.async_wait(asio::socket_base::wait_read, asio::use_awaitable);
                continue;
            }
            if (moved == 0) {  // the sender has finished: pass the end on
                asio::error_code error;
                to.shutdown(asio::ip::tcp::socket::shutdown_send, error);
                if (error) throw std::system_error(error);
                co_return;
            }
            auto left = static_cast<std::size_t>(moved);
            while (left > 0) {
                const ssize_t sent = ::splice(pipe.read.get(), nullptr, to.native_handle(), nullptr, left, kSpliceFlags);
                if (sent < 0) {
                    if (errno == EINTR) continue;
                    if (errno != EAGAIN) throw std::system_error(errno, std::generic_category());
                    co_await to.async_wait(asio::socket_base::wait_write, asio::use_awaitable);
                    continue;
                }
                left -= static_cast<std::size_t>(sent);
            }
            if (callbacks_.counted) callbacks_.counted(static_cast<std::size_t>(moved));
        }
    } catch (...) {
        close();
        throw;
    }
}

asio::awaitable<void> HTTPGatewayClient::pumpToUpstream(std::shared_ptr<StreamConnection> upstream) {
    try {
        for (;;) {
            auto chunk = co_await read(kRelayReadSize);
            if (!chunk.data.empty()) {
                const std::size_t size = chunk.data.size();
                co_await upstream->send(std::move(chunk.data), false);
                if (callbacks_.counted) callbacks_.counted(size);
            }
            if (chunk.isComplete) {
                co_await upstream->send({}, true);
                co_return;
            }
        }
    } catch (...) {
        close();
        throw;
    }
}

asio::awaitable<void> HTTPGatewayClient::pumpToClient(std::shared_ptr<StreamConnection> upstream) {
    try {
        for (;;) {
            auto chunk = co_await upstream->receive(kRelayReadSize);
            if (!chunk.data.empty()) {
                co_await write(chunk.data, false);
                if (callbacks_.counted) callbacks_.counted(chunk.data.size());
            }
            if (chunk.isComplete) {
                co_await write(std::string_view(), true);
                co_return;
            }
        }
    } catch (...) {
        close();
        throw;
    }
}

}  // namespace vorlane
