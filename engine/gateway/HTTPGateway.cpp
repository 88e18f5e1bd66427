#include "engine/gateway/HTTPGateway.h"
#include "engine/support/ExceptionText.h"

#include <algorithm>
#include <exception>
#include <utility>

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
    void schedule(std::chrono::milliseconds delay, std::function<void()> work) override {
        auto timer = std::make_shared<asio::steady_timer>(executor_, delay);
        timer->async_wait([timer, work = std::move(work)](asio::error_code error) {
            if (!error) work();
        });
    }

private:
    asio::any_io_executor executor_;
};

// Accept errors that mean "no descriptor (or kernel memory) for one more socket": the
// listener is sound, and accepting resumes once some connection has closed.
bool outOfDescriptors(const asio::error_code& error) {
    return error == asio::error::no_descriptors || error == std::errc::too_many_files_open_in_system ||
           error == asio::error::no_buffer_space || error == asio::error::no_memory;
}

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
    if (!options_.timers) options_.timers = std::make_shared<StrandTimers>(queue_);
    if (!options_.pipes) options_.pipes = std::make_shared<platform::PipePool>();
    if (!options_.clientExecutors.empty()) clientExecutors_.emplace(options_.clientExecutors);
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
    const auto bound = listener->local_endpoint(error);
    if (error) {
        listenerFailed(error.message());
        return;
    }
    {
        const std::lock_guard guard(mutex_);
        if (listener_ != listener) return;
        listening_ = true;
        retries_ = 0;
        boundPort_ = bound.port();
    }
    if (options_.onListening) options_.onListening(bound.port());
    acceptOn(listener);
}

// Strand only.
void HTTPGateway::acceptOn(std::shared_ptr<Listener> listener) {
    asio::co_spawn(queue_, acceptLoop(weak_from_this(), listener),
                   [weak = weak_from_this(), listener](std::exception_ptr failure, LoopEnd end) {
                       if (auto self = weak.lock()) self->acceptLoopEnded(listener, std::move(failure), end);
                   });
}

bool HTTPGateway::isCurrent(const std::shared_ptr<Listener>& listener) {
    const std::lock_guard guard(mutex_);
    return listener_ == listener && !stopped_ && listener->is_open();
}

// Strand only. A loop that threw is reported and replaced at once (the listener itself is
// sound); one that ran out of descriptors rests, then accepts again from the same backlog.
void HTTPGateway::acceptLoopEnded(const std::shared_ptr<Listener>& listener, std::exception_ptr failure, LoopEnd end) {
    if (failure) {
        reportListener("accepting failed: " + describe(failure));
        if (isCurrent(listener)) acceptOn(listener);
        return;
    }
    if (end != LoopEnd::outOfDescriptors) return;
    options_.timers->schedule(options_.descriptorPause, [weak = weak_from_this(), listener] {
        auto self = weak.lock();
        if (!self) return;
        asio::post(self->queue_, [weak, listener] {
            if (auto again = weak.lock(); again && again->isCurrent(listener)) again->acceptOn(listener);
        });
    });
}

asio::awaitable<HTTPGateway::LoopEnd> HTTPGateway::acceptLoop(std::weak_ptr<HTTPGateway> gateway,
                                                              std::shared_ptr<Listener> listener) {
    for (;;) {
        // The next client's place, chosen by the load as its accept begins (accepted straight
        // onto its executor, the socket never moves between contexts).
        LeastLoaded::Lease place;
        asio::any_io_executor clientExecutor;
        if (auto self = gateway.lock()) {
            if (self->clientExecutors_) place = self->clientExecutors_->assign();
            clientExecutor = place.executor() ? place.executor() : self->executor_;
        } else {
            co_return LoopEnd::closed;
        }
        // Each client gets a strand of its own; only accepting happens on the gateway's.
        // The peer's address comes with the connection: the owner check needs no second call.
        asio::ip::tcp::endpoint peer;
        auto [error, connection] = co_await listener->async_accept(
            asio::make_strand(clientExecutor), peer, asio::experimental::as_tuple(asio::use_awaitable));
        auto self = gateway.lock();
        if (!self) co_return LoopEnd::closed;
        if (error == asio::error::connection_aborted) continue;  // the peer gave up first
        if (outOfDescriptors(error) && listener->is_open()) {
            // Reported once per shortage; the connections stay queued in the backlog.
            if (!std::exchange(self->descriptorsShort_, true)) self->reportListener(error.message());
            co_return LoopEnd::outOfDescriptors;
        }
        if (error) {
            if (error == asio::error::operation_aborted || !listener->is_open()) {
                const std::lock_guard guard(self->mutex_);
                if (self->listener_ == listener || !self->listener_) self->listening_ = false;
                co_return LoopEnd::closed;
            }
            self->listenerFailed(error.message());
            co_return LoopEnd::failed;
        }
        self->descriptorsShort_ = false;
        const auto executor = connection.get_executor();
        asio::co_spawn(executor, admit(gateway, std::move(connection), peer.port(), std::move(place)), asio::detached);
    }
}

// On the client's strand: the owner's check, then the client, unless the gateway is stopped or
// full. A refused connection closes without an answer.
asio::awaitable<void> HTTPGateway::admit(std::weak_ptr<HTTPGateway> gateway, asio::ip::tcp::socket connection,
                                         std::uint16_t remotePort, LeastLoaded::Lease place) {
    std::shared_ptr<HTTPGatewayClient> client;
    try {
        auto self = gateway.lock();
        if (!self) co_return;
        if (self->options_.authorize) {
            const Authorize& authorize = self->options_.authorize;
            if (!co_await authorize(remotePort)) co_return;
        }
        client = self->enroll(connection, std::move(place));
    } catch (const std::exception&) {
        co_return;  // refused: an owner check that fails, or a peer already gone
    }
    if (client) co_await client->run();
}

std::shared_ptr<HTTPGatewayClient> HTTPGateway::enroll(asio::ip::tcp::socket& connection, LeastLoaded::Lease place) {
    const std::uint64_t id = nextClientId_++;
    const std::weak_ptr<HTTPGateway> weak = weak_from_this();
    HTTPGatewayClient::Callbacks callbacks;
    callbacks.resolve = resolve_;
    callbacks.connect = connect_;
    if (options_.onFailure) {
        callbacks.failed = [weak](const std::string& text) {
            if (auto self = weak.lock()) self->options_.onFailure(text);
        };
    }
    if (options_.onBytes) {
        callbacks.counted = [weak](std::size_t size) {
            if (auto self = weak.lock()) self->options_.onBytes(size);
        };
    }
    if (options_.onOpened) {
        callbacks.opened = [weak] {
            if (auto self = weak.lock()) self->options_.onOpened();
        };
    }
    // The client counts as its executor's load for as long as it lives.
    callbacks.finished = [weak, id, place = std::make_shared<LeastLoaded::Lease>(std::move(place))] {
        if (auto self = weak.lock()) {
            const std::lock_guard guard(self->mutex_);
            self->clients_.erase(id);
        }
    };
    const std::lock_guard guard(mutex_);
    // Stopped, or full: the browser sees the connection close without an answer.
    if (stopped_ || clients_.size() >= kMaximumClients) return nullptr;
    auto client = std::make_shared<HTTPGatewayClient>(std::move(connection), std::move(callbacks),
                                                      options_.headTimeLimit, options_.pipes);
    clients_.emplace(id, client);
    return client;
}

void HTTPGateway::reportListener(const std::string& reason) {
    if (options_.onListenerFailure) options_.onListenerFailure("browser gateway on port " + std::to_string(port_) + ": " + reason);
}

void HTTPGateway::listenerFailed(const std::string& reason) {
    {
        const std::lock_guard guard(mutex_);
        listening_ = false;
        boundPort_.reset();
    }
    reportListener(reason);
    scheduleRestart();
}

void HTTPGateway::scheduleRestart() {
    int retries = 0;
    {
        const std::lock_guard guard(mutex_);
        retries = ++retries_;
    }
    options_.timers->schedule(restartDelay(retries), [weak = weak_from_this()] {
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
    std::unordered_map<std::uint64_t, std::shared_ptr<HTTPGatewayClient>> taken;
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
