#include "engine/gateway/HTTPGateway.h"
#include "engine/support/ExceptionText.h"
#include "platform/SocketOptions.h"
#include "platform/linux/UniqueFd.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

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

// It refers to no listener of the gateway's strand: what waits on a client's event loop must not
// keep alive objects of the gateway's own, whose context may end first. It belongs to the current
// listener for as long as it is the gateway's acceptance_.
struct HTTPGateway::Acceptance {
    asio::ip::tcp protocol;
    // Guarded by the gateway's lock: the descriptor between accepts, or the object that holds it
    // (on a client's strand) while an accept waits. Both empty once closed.
    platform::UniqueFd descriptor;
    std::shared_ptr<Listener> acceptor;
};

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
    closeAcceptance(acceptance_);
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
    platform::UniqueFd descriptor(platform::duplicateDescriptor(listener->native_handle()));
    if (!descriptor) {
        listenerFailed(std::error_code(errno, std::system_category()).message());
        return;
    }
    {
        const std::lock_guard guard(mutex_);
        if (listener_ != listener) return;
        listening_ = true;
        retries_ = 0;
        boundPort_ = bound.port();
        acceptance_ = std::make_shared<Acceptance>(Acceptance{bound.protocol(), std::move(descriptor), nullptr});
    }
    if (options_.onListening) options_.onListening(bound.port());
    acceptOn(listener);
}

// Strand only.
void HTTPGateway::acceptOn(std::shared_ptr<Listener> listener) {
    std::shared_ptr<Acceptance> acceptance;
    {
        const std::lock_guard guard(mutex_);
        if (listener_ == listener) acceptance = acceptance_;
    }
    if (acceptance) acceptNext(std::move(acceptance));
}

bool HTTPGateway::isCurrent(const std::shared_ptr<Listener>& listener) {
    const std::lock_guard guard(mutex_);
    return listener_ == listener && !stopped_ && listener->is_open();
}

// Any thread, once per accept. The next client's place is chosen by the load as its accept
// begins, and the accept waits on that executor's own event loop: the connection is accepted
// and served there, never handed between threads. The accept is started right here (the event
// loop takes registrations from any thread), so that executor's thread wakes only for the
// connection.
void HTTPGateway::acceptNext(const std::shared_ptr<Acceptance>& acceptance) {
    try {
        LeastLoaded::Lease place;
        if (clientExecutors_) place = clientExecutors_->assign();
        const ClientStrand strand = asio::make_strand(place.executor() ? place.executor() : executor_);
        auto acceptor = std::make_shared<Listener>(strand);
        // The peer's address comes with the connection: the owner check needs no second call.
        auto peer = std::make_shared<asio::ip::tcp::endpoint>();
        // Under the lock: a close (on the acceptor's strand) comes after the accept has started.
        const std::lock_guard guard(mutex_);
        if (acceptance_ != acceptance || !acceptance->descriptor) return;  // stopped, or a new listener
        asio::error_code error;
        acceptor->assign(acceptance->protocol, acceptance->descriptor.get(), error);
        if (error) {
            acceptFailed(acceptance, error, nullptr);
            return;
        }
        (void)acceptance->descriptor.release();
        acceptance->acceptor = acceptor;
        try {
            acceptor->async_accept(strand, *peer,
                                   [weak = weak_from_this(), owner = std::weak_ptr<Acceptance>(acceptance), acceptor,
                                    peer, place = std::move(place)](asio::error_code failure,
                                                                    asio::ip::tcp::socket connection) mutable {
                                       auto self = weak.lock();
                                       auto current = owner.lock();
                                       if (self && current)
                                           self->accepted(current, acceptor, failure, std::move(connection),
                                                          peer->port(), std::move(place));
                                   });
        } catch (...) {
            // Not started: the descriptor stays the gateway's, for the next try.
            asio::error_code ignored;
            acceptance->descriptor.reset(acceptor->release(ignored));
            acceptance->acceptor.reset();
            throw;
        }
    } catch (...) {
        acceptFailed(acceptance, {}, std::current_exception());
    }
}

// On the client's strand: the descriptor goes back to the gateway (it waits on no event loop
// until the next accept), then the client is admitted right here.
void HTTPGateway::accepted(const std::shared_ptr<Acceptance>& acceptance, const std::shared_ptr<Listener>& acceptor,
                           asio::error_code error, asio::ip::tcp::socket connection, std::uint16_t remotePort,
                           LeastLoaded::Lease place) {
    try {
        {
            const std::lock_guard guard(mutex_);
            if (acceptance->acceptor == acceptor) {  // else closed meanwhile
                asio::error_code ignored;
                acceptance->descriptor.reset(acceptor->release(ignored));
                acceptance->acceptor.reset();
            }
        }
        if (error == asio::error::connection_aborted) {  // the peer gave up first
            acceptNext(acceptance);
            return;
        }
        if (error) {
            acceptFailed(acceptance, error, nullptr);
            return;
        }
        descriptorsShort_ = false;
        acceptNext(acceptance);
        const auto executor = connection.get_executor();
        // Starts at once: the connection is already on its strand.
        asio::co_spawn(executor, admit(weak_from_this(), std::move(connection), remotePort, std::move(place)),
                       asio::detached);
    } catch (...) {
        acceptFailed(acceptance, {}, std::current_exception());
    }
}

// Any thread: accepting ended by an error or an exception; decided on the gateway's strand.
void HTTPGateway::acceptFailed(const std::shared_ptr<Acceptance>& acceptance, asio::error_code error,
                               std::exception_ptr failure) {
    asio::post(queue_, [weak = weak_from_this(), owner = std::weak_ptr<Acceptance>(acceptance), error, failure] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<Listener> listener;
        {
            const std::lock_guard guard(self->mutex_);
            if (const auto current = owner.lock(); current && current == self->acceptance_) listener = self->listener_;
        }
        if (!listener) return;  // stopped, or replaced: that listener was closed
        const LoopEnd end = failure ? LoopEnd::failed : self->acceptEnded(listener, error);
        self->acceptLoopEnded(listener, failure, end);
    });
}

// Strand only: what an accept's error means.
HTTPGateway::LoopEnd HTTPGateway::acceptEnded(const std::shared_ptr<Listener>& listener, const asio::error_code& error) {
    if (outOfDescriptors(error) && listener->is_open()) {
        // Reported once per shortage; the connections stay queued in the backlog.
        if (!descriptorsShort_.exchange(true)) reportListener(error.message());
        return LoopEnd::outOfDescriptors;
    }
    if (error == asio::error::operation_aborted || !listener->is_open()) {
        const std::lock_guard guard(mutex_);
        if (listener_ == listener || !listener_) listening_ = false;
        return LoopEnd::closed;
    }
    listenerFailed(error.message());
    return LoopEnd::failed;
}

// Strand only. Accepting that threw is reported and started again at once (the listener itself
// is sound); accepting that ran out of descriptors rests, then accepts again from the same
// backlog.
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

// Without the lock. Closes the accepting descriptor, on the strand of the accept waiting on it.
void HTTPGateway::closeAcceptance(const std::shared_ptr<Acceptance>& acceptance) {
    if (!acceptance) return;
    std::shared_ptr<Listener> acceptor;
    platform::UniqueFd descriptor;
    {
        const std::lock_guard guard(mutex_);
        acceptor = std::move(acceptance->acceptor);
        descriptor = std::move(acceptance->descriptor);
    }
    if (acceptor) {
        asio::post(acceptor->get_executor(), [acceptor] {
            asio::error_code ignored;
            acceptor->close(ignored);
        });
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
    std::shared_ptr<Acceptance> acceptance;
    bool stopped = false;
    {
        const std::lock_guard guard(mutex_);
        stopped = stopped_;
        taken = std::move(listener_);
        listener_.reset();
        acceptance = std::move(acceptance_);
        acceptance_.reset();
    }
    closeAcceptance(acceptance);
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
    std::shared_ptr<Acceptance> acceptance;
    {
        const std::lock_guard guard(mutex_);
        stopped_ = true;
        listening_ = false;
        boundPort_.reset();
        taken = std::move(listener_);
        listener_.reset();
        acceptance = std::move(acceptance_);
        acceptance_.reset();
    }
    closeAcceptance(acceptance);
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
