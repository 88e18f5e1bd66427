#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/strand.hpp>

#include "engine/gateway/HTTPGatewayClient.h"
#include "engine/support/DelayedWork.h"
#include "engine/support/Uuid.h"

namespace vorlane {

// A small HTTP proxy on 127.0.0.1 for launched browsers (and the engine's own lookups). It
// decides nothing about routing: its owner's resolve callback does. It keeps its listener
// alive on its own: a failed listener is reported and restarted after a growing delay.
//
// Listener events and restarts run on the gateway's strand ("vorlane.http-gateway"); each
// client runs on a strand of its own. The lock guards only the listener, clients and flags.
// Callbacks are set after creation and before start(); they must be safe from any thread.
class HTTPGateway : public std::enable_shared_from_this<HTTPGateway> {
public:
    using Listener = asio::ip::tcp::acceptor;
    // Creates the (not yet bound) listening socket; throws when it cannot.
    using ListenerFactory = std::function<std::shared_ptr<Listener>(asio::any_io_executor)>;

    struct Options {
        std::shared_ptr<DelayedWork> restarts;  // default: timers on the gateway's strand
        ListenerFactory makeListener;           // default: an IPv4 TCP socket
        std::chrono::steady_clock::duration headTimeLimit = HTTPGatewayClient::kHeadTimeLimit;
        // Executors that clients are spread over, in turn (each client and its upstream stay on
        // one). Empty: the gateway's own executor. Several single-threaded io_contexts scale
        // better than one io_context run by several threads: a client never changes threads.
        // Their contexts must outlive the gateway's own.
        std::vector<asio::any_io_executor> clientExecutors;
    };

    static constexpr std::size_t kMaximumClients = 1024;

    static std::shared_ptr<HTTPGateway> create(asio::any_io_executor executor, std::uint16_t port, GatewayResolve resolve,
                                               UpstreamConnect connect, Options options);
    static std::shared_ptr<HTTPGateway> create(asio::any_io_executor executor, std::uint16_t port, GatewayResolve resolve,
                                               UpstreamConnect connect) {
        return create(std::move(executor), port, std::move(resolve), std::move(connect), Options{});
    }

    // Creates and starts the listener. Throws the platform's error when the listener cannot be
    // created; a listener that fails later (its port taken, say) is reported through
    // onListenerFailure and restarted.
    void start();
    void stop();
    void closeClients();
    bool isListening() const;
    std::optional<std::uint16_t> boundPort() const;
    std::uint16_t port() const { return port_; }
    std::size_t clientCount() const;

    std::function<void(const std::string&)> onFailure;
    std::function<void(const std::string&)> onListenerFailure;
    std::function<void(std::size_t)> onBytes;
    std::function<void()> onOpened;
    std::function<bool(std::uint16_t remotePort)> authorize;

    // The back-off before the n-th restart in a row: 2, 4, 8, 16, 32, then 60 seconds.
    static std::chrono::seconds restartDelay(int retries);

    HTTPGateway(asio::any_io_executor executor, std::uint16_t port, GatewayResolve resolve, UpstreamConnect connect,
                Options options);
    ~HTTPGateway();

private:
    void listen(std::shared_ptr<Listener> listener);
    static asio::awaitable<void> acceptLoop(std::weak_ptr<HTTPGateway> gateway, std::shared_ptr<Listener> listener);
    asio::any_io_executor nextClientExecutor();
    void accept(asio::ip::tcp::socket connection);
    void listenerFailed(const std::string& reason);
    void scheduleRestart();
    void restart();

    asio::any_io_executor executor_;
    asio::strand<asio::any_io_executor> queue_;
    const std::uint16_t port_;
    const GatewayResolve resolve_;
    const UpstreamConnect connect_;
    Options options_;

    mutable std::mutex mutex_;
    std::shared_ptr<Listener> listener_;
    std::map<Uuid, std::shared_ptr<HTTPGatewayClient>> clients_;
    bool stopped_ = false;
    bool listening_ = false;
    int retries_ = 0;
    std::optional<std::uint16_t> boundPort_;
    std::size_t nextClient_ = 0;  // used on the gateway's strand only
};

}  // namespace vorlane
