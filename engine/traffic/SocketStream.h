#pragma once
#include <atomic>
#include <cstddef>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "engine/traffic/StreamConnection.h"

namespace vorlane {

// A connected TCP socket as a stream: a browser's connection to the gateway, a captured flow.
//
// Executors: sends, receives and the releases are awaited from coroutines on the socket's
// own executor (one strand); cancel() is safe from any thread and closes the socket there.
// Failures are thrown as the platform's std::system_error.
class SocketStream final : public StreamConnection {
public:
    explicit SocketStream(asio::ip::tcp::socket socket);
    // Takes over a connected TCP socket's descriptor (one a relay released and gives back).
    SocketStream(asio::any_io_executor executor, platform::UniqueFd descriptor);

    asio::awaitable<void> send(Bytes data, bool final) override;
    asio::awaitable<ReceiveResult> receive(std::size_t maximum) override;
    void cancel() override;
    asio::awaitable<platform::UniqueFd> releaseDescriptor() override;
    asio::awaitable<std::optional<asio::ip::tcp::socket>> releaseSocket(asio::any_io_executor executor) override;

private:
    // Shared with the close that cancel() queues, which may run after the stream is gone.
    struct State {
        explicit State(asio::ip::tcp::socket s) : socket(std::move(s)) {}
        asio::ip::tcp::socket socket;
        std::atomic<bool> cancelled{false};
    };
    std::shared_ptr<State> state_;
};

}  // namespace vorlane
