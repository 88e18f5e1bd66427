#include "engine/gateway/HTTPGateway.h"

#include <algorithm>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

namespace vorlane {
namespace {

// Restarts on a timer of the gateway's strand.
class StrandTimers final : public DelayedWork {
public:
    explicit StrandTimers(asio::any_io_executor executor) : executor_(std::move(executor)) {}
    void schedule(std::chrono::seconds delay, std::function<void()> work) override {
        auto timer = std::make_shared<asio::steady_timer>(executor_, delay);
        timer->async_wait([timer, work = std::move(work)](asio::error_code error) {
            if (!error) work();
        });
    }

private:
    asio::any_io_executor executor_;
};

}  // namespace

std::shared_ptr<HTTPGateway> HTTPGateway::create(asio::any_io_executor executor, std::uint16_t port,
                                                 GatewayResolve resolve, UpstreamConnect connect, Options options) {
    return std::make_shared<HTTPGateway>(std::move(executor), port, std::move(resolve), std::move(connect),
                                         std::move(options));
}

HTTPGateway::HTTPGateway(asio::any_io_executor executor, std::uint16_t port, GatewayResolve resolve,
                         UpstreamConnect connect, Options options)
    : executor_(executor),
      queue_(asio::make_strand(executor)),
      port_(port),
      resolve_(std::move(resolve)),
      connect_(std::move(connect)),
      options_(std::move(options)) {
    if (!options_.restarts) options_.restarts = std::make_shared<StrandTimers>(queue_);
    if (!options_.makeListener) {
        options_.makeListener = [](asio::any_io_executor on) {
            auto listener = std::make_shared<Listener>(on);
            listener->open(asio::ip::tcp::v4());
            return listener;
        };
    }
}

HTTPGateway::~HTTPGateway() {
    if (listener_) {
        asio::post(queue_, [listener = listener_] {
            asio::error_code ignored;
            listener->close(ignored);
        });
    }
}

std::chrono::seconds HTTPGateway::restartDelay(int retries) {
    const int exponent = std::min(std::max(retries, 1), 6) - 1;
    return std::chrono::seconds(std::min(2 << exponent, 60));
}

void HTTPGateway::start() {
    auto listener = options_.makeListener(queue_);
    {
        const std::lock_guard guard(mutex_);
        listener_ = listener;
        stopped_ = false;
    }
    asio::post(queue_, [weak = weak_from_this(), listener] {
        if (auto self = weak.lock()) self->listen(listener);
    });
}

void HTTPGateway::listen(std::shared_ptr<Listener> listener) {
    if (!listener->is_open()) {  // stopped before it could listen
        const std::lock_guard guard(mutex_);
        if (listener_ == listener || !listener_) listening_ = false;
        return;
    }
    asio::error_code error;
    listener->set_option(asio::socket_base::reuse_address(true), error);
    if (!error) listener->bind({asio::ip::address_v4::loopback(), port_}, error);
    if (!error) listener->listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        listenerFailed(error.message());
        return;
    }
    {
        const std::lock_guard guard(mutex_);
        if (listener_ != listener) return;
        listening_ = true;
        retries_ = 0;
        boundPort_ = listener->local_endpoint(error).port();
    }
    asio::co_spawn(queue_, acceptLoop(weak_from_this(), listener), asio::detached);
}

asio::any_io_executor HTTPGateway::nextClientExecutor() {
    if (options_.clientExecutors.empty()) return executor_;
    return options_.clientExecutors[nextClient_++ % options_.clientExecutors.size()];
}

asio::awaitable<void> HTTPGateway::acceptLoop(std::weak_ptr<HTTPGateway> gateway, std::shared_ptr<Listener> listener) {
    for (;;) {
        asio::any_io_executor clientExecutor;
        if (auto self = gateway.lock()) {
            clientExecutor = self->nextClientExecutor();
        } else {
            co_return;
        }
        // Each client gets a strand of its own; only accepting happens on the gateway's.
        auto [error, connection] = co_await listener->async_accept(
            asio::make_strand(clientExecutor), asio::experimental::as_tuple(asio::use_awaitable));
        auto self = gateway.lock();
        if (!self) co_return;
        if (error == asio::error::connection_aborted) continue;  // the peer gave up first
        if (error) {
            if (error == asio::error::operation_aborted || !listener->is_open()) {
                const std::lock_guard guard(self->mutex_);
                if (self->listener_ == listener || !self->listener_) self->listening_ = false;
            } else {
                self->listenerFailed(error.message());
            }
            co_return;
        }
        self->accept(std::move(connection));
    }
}

void HTTPGateway::accept(asio::ip::tcp::socket connection) {
    asio::error_code error;
    if (authorize) {
        const auto remote = connection.remote_endpoint(error);
        if (error || !authorize(remote.port())) {
            connection.close(error);
            return;
        }
    }
    const Uuid id = Uuid::random();
    const std::weak_ptr<HTTPGateway> weak = weak_from_this();
    HTTPGatewayClient::Callbacks callbacks;
    callbacks.resolve = resolve_;
    callbacks.connect = connect_;
    callbacks.failed = [weak](const std::string& text) {
        if (auto self = weak.lock(); self && self->onFailure) self->onFailure(text);
    };
    callbacks.counted = [weak](std::size_t size) {
        if (auto self = weak.lock(); self && self->onBytes) self->onBytes(size);
    };
    callbacks.opened = [weak] {
        if (auto self = weak.lock(); self && self->onOpened) self->onOpened();
    };
    callbacks.finished = [weak, id] {
        if (auto self = weak.lock()) {
            const std::lock_guard guard(self->mutex_);
            self->clients_.erase(id);
        }
    };
    std::shared_ptr<HTTPGatewayClient> client;
    {
        const std::lock_guard guard(mutex_);
        if (!stopped_ && clients_.size() < kMaximumClients) {
            client = std::make_shared<HTTPGatewayClient>(std::move(connection), std::move(callbacks),
                                                         options_.headTimeLimit);
            clients_.emplace(id, client);
        }
    }
    if (!client) {
        // Stopped, or full: the browser sees the connection close without an answer.
        connection.close(error);
        return;
    }
    const auto executor = client->executor();
    asio::co_spawn(executor, [client]() -> asio::awaitable<void> { co_await client->run(); }, asio::detached);
}

void HTTPGateway::listenerFailed(const std::string& reason) {
    {
        const std::lock_guard guard(mutex_);
        listening_ = false;
        boundPort_.reset();
    }
    if (onListenerFailure) onListenerFailure("browser gateway on port " + std::to_string(port_) + ": " + reason);
    scheduleRestart();
}

void HTTPGateway::scheduleRestart() {
    int retries = 0;
    {
        const std::lock_guard guard(mutex_);
        retries = ++retries_;
    }
    options_.restarts->schedule(restartDelay(retries), [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        asio::post(self->queue_, [weak] {
            if (auto again = weak.lock()) again->restart();
        });
    });
}

void HTTPGateway::restart() {
    std::shared_ptr<Listener> taken;
    bool stopped = false;
    {
        const std::lock_guard guard(mutex_);
        stopped = stopped_;
        taken = std::move(listener_);
        listener_.reset();
    }
    if (taken) {
        asio::error_code ignored;
        taken->close(ignored);
    }
    if (stopped) return;
    try {
        start();
    } catch (const std::exception& error) {
        // A listener that cannot even be created is one more failure: reported, and retried
        // after the next delay, so that the browser route does not stay down unnoticed.
        listenerFailed(error.what());
    }
}

void HTTPGateway::stop() {
    std::shared_ptr<Listener> taken;
    {
        const std::lock_guard guard(mutex_);
        stopped_ = true;
        listening_ = false;
        boundPort_.reset();
        taken = std::move(listener_);
        listener_.reset();
    }
    if (taken) {
        asio::post(queue_, [taken] {
            asio::error_code ignored;
            taken->close(ignored);
        });
    }
    closeClients();
}

void HTTPGateway::closeClients() {
    std::map<Uuid, std::shared_ptr<HTTPGatewayClient>> taken;
    {
        const std::lock_guard guard(mutex_);
        taken.swap(clients_);
    }
    for (auto& [id, client] : taken) client->close();
}

bool HTTPGateway::isListening() const {
    const std::lock_guard guard(mutex_);
    return listening_;
}

std::optional<std::uint16_t> HTTPGateway::boundPort() const {
    const std::lock_guard guard(mutex_);
    return boundPort_;
}

std::size_t HTTPGateway::clientCount() const {
    const std::lock_guard guard(mutex_);
    return clients_.size();
}

}  // namespace vorlane
