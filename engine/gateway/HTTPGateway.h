#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/strand.hpp>

#include "engine/gateway/HTTPGatewayClient.h"
#include "engine/gateway/HeadDeadlines.h"
#include "engine/support/DelayedWork.h"
#include "engine/traffic/LeastLoaded.h"
#include "platform/SpareDescriptor.h"

namespace vorlane {

// A small HTTP proxy on 127.0.0.1 for launched browsers (and the engine's own lookups). It
// decides nothing about routing: its owner's resolve callback does. It keeps its listener
// alive on its own: a failed listener is reported and restarted after a growing delay, and an
// accept loop that ends by an error is reported and started again on the same listener. Out of
// descriptors, it refuses each new browser at once with 503, through a descriptor it keeps spare.
//
// With client executors, each of them has a listener of its own, all bound at once to the one
// port (the kernel hands each new connection to one of them): a client is accepted on that
// executor's event loop, on a strand of its own, where it is also authorized and served without
// changing threads, unless another client executor has fewer live clients; then it moves there
// once. Nothing of accepting runs on the gateway's own executor, which keeps the listeners'
// starts, failures and restarts. A slow owner check never holds up accepting. The lock guards
// only the listeners, clients and flags. The owner's callbacks are fixed at creation (Options);
// they must be safe from any thread.
class HTTPGateway : public std::enable_shared_from_this<HTTPGateway> {
public:
    using Listener = asio::ip::tcp::acceptor;
    // Creates a (not yet bound) listening socket on the given executor; throws when it cannot.
    // It is asked once per client executor at every start.
    using ListenerFactory = std::function<std::shared_ptr<Listener>(asio::any_io_executor)>;
    // Whether a new connection, known by its peer's port, is served; a throw refuses it. It is
    // awaited on the client's own strand; an owner whose check blocks (a scan of /proc) runs
    // it on a pool of its own.
    using Authorize = std::function<asio::awaitable<bool>(std::uint16_t remotePort)>;

    static constexpr std::chrono::milliseconds kDescriptorPause{100};
    // The answer of a browser refused because the process is out of descriptors.
    static constexpr std::string_view kUnavailable =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

    struct Options {
        // Listener restarts and the pauses when descriptors run out. Default: timers on the
        // gateway's strand.
        std::shared_ptr<DelayedWork> timers;
        ListenerFactory makeListener;  // default: an IPv4 TCP socket
        std::chrono::steady_clock::duration headTimeLimit = HTTPGatewayClient::kHeadTimeLimit;
        // Executors that clients are spread over, each with a listener of its own: a new client
        // stays on the one whose listener the kernel gave it to unless another has fewer live
        // clients (each client and its upstream stay on one). Empty: the gateway's own
        // executor. One single-threaded io_context per core scales better than one io_context
        // run by several threads: a client never changes threads after its accept. Their
        // contexts must outlive the gateway's own.
        std::vector<asio::any_io_executor> clientExecutors;
        // Pipes for tunnels between plain sockets. Empty: a pool of the gateway's own.
        std::shared_ptr<platform::PipePool> pipes;
        // How long accepting rests when the process (or the system) is out of descriptors and
        // not even the spare descriptor can be had to refuse the next browser. The listener and
        // the connections waiting in its backlog stay.
        std::chrono::milliseconds descriptorPause{kDescriptorPause};

        // The owner's callbacks, all optional.
        std::function<void(const std::string&)> onFailure;          // a client's upstream failed
        std::function<void(const std::string&)> onListenerFailure;  // the listener or its accept loop
        std::function<void(std::uint16_t port)> onListening;        // a listener is ready on `port`
        std::function<void(std::size_t)> onBytes;                   // a relayed chunk, either way
        std::function<void()> onOpened;                             // an upstream connection opened
        std::function<void()> onTurnedAway;  // a browser refused (503) for want of descriptors
        Authorize authorize;                                        // absent: everyone is served
    };
    static constexpr std::size_t kMaximumClients = 1024;
    // How many times a client about to move to a less loaded client executor first lets the work
    // waiting on its own event loop run.
    static constexpr int kSettlingTurns = 3;

    static std::shared_ptr<HTTPGateway> create(asio::any_io_executor executor, std::uint16_t port,
                                               GatewayResolveAsync resolve, UpstreamConnect connect, Options options);
    static std::shared_ptr<HTTPGateway> create(asio::any_io_executor executor, std::uint16_t port, GatewayResolve resolve,
                                               UpstreamConnect connect, Options options) {
        return create(std::move(executor), port, decidingAtOnce(std::move(resolve)), std::move(connect), std::move(options));
    }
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

    // The back-off before the n-th restart in a row: 2, 4, 8, 16, 32, then 60 seconds.
    static std::chrono::seconds restartDelay(int retries);

    HTTPGateway(asio::any_io_executor executor, std::uint16_t port, GatewayResolveAsync resolve, UpstreamConnect connect,
                Options options);
    ~HTTPGateway();

private:
    // How an accept loop ended without an exception.
    enum class LoopEnd { closed, failed, outOfDescriptors };

    // The listeners of one start, in the order of the client executors they accept for.
    using Listeners = std::vector<std::shared_ptr<Listener>>;
    using ClientStrand = asio::strand<asio::any_io_executor>;

    void open(std::uint64_t generation);
    void listen(const Listeners& listeners);
    void resumeAccepting(const std::shared_ptr<Listener>& listener, std::size_t index);
    void acceptNext(const std::shared_ptr<Listener>& listener, std::size_t index);
    void accepted(const std::shared_ptr<Listener>& listener, std::size_t index, asio::error_code error,
                  asio::ip::tcp::socket connection, std::uint16_t remotePort);
    void acceptFailed(const std::shared_ptr<Listener>& listener, std::size_t index, asio::error_code error,
                      std::exception_ptr failure);
    LoopEnd acceptEnded(bool open, const asio::error_code& error);
    void acceptLoopEnded(const std::shared_ptr<Listener>& listener, std::size_t index, std::exception_ptr failure,
                         LoopEnd end);
    static void closeListeners(Listeners listeners, std::function<void()> then);
    bool isCurrent(const std::shared_ptr<Listener>& listener);
    // The executor that clients accepted by listener `index` are served on.
    asio::any_io_executor clientContext(std::size_t index) const;
    void placeClient(std::size_t index, asio::ip::tcp::socket connection, std::uint16_t remotePort, int turns);
    static asio::awaitable<void> admit(std::weak_ptr<HTTPGateway> gateway, asio::ip::tcp::socket connection,
                                       std::uint16_t remotePort, LeastLoaded::Lease place);
    std::shared_ptr<HTTPGatewayClient> enroll(asio::ip::tcp::socket& connection, LeastLoaded::Lease place);
    void reportListener(const std::string& reason);
    void listenerFailed(const std::string& reason);
    void scheduleRestart();
    void restart();

    asio::any_io_executor executor_;
    asio::strand<asio::any_io_executor> queue_;
    const std::uint16_t port_;
    const GatewayResolveAsync resolve_;
    const UpstreamConnect connect_;
    Options options_;

    mutable std::mutex mutex_;
    Listeners listeners_;  // the current start's
    // Counts start() and stop() calls: a restart that finds it moved on leaves the listeners be.
    std::uint64_t generation_ = 0;
    // Clients by a number of the gateway's own: unique for its life, and free to make.
    std::unordered_map<std::uint64_t, std::shared_ptr<HTTPGatewayClient>> clients_;
    std::atomic<std::uint64_t> nextClientId_{0};
    bool stopped_ = false;
    bool listening_ = false;
    int retries_ = 0;
    std::optional<std::uint16_t> boundPort_;
    std::optional<LeastLoaded> clientExecutors_;
    // The clients' head time limits, one timer per client executor (or the gateway's executor).
    std::vector<std::shared_ptr<HeadDeadlines>> headDeadlines_;
    std::atomic<bool> descriptorsShort_{false};
    // Let go to take a waiting browser and refuse it when no descriptor is left for it.
    const std::shared_ptr<platform::SpareDescriptor> spare_ = std::make_shared<platform::SpareDescriptor>();
};

}  // namespace vorlane
