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

std::shared_ptr<HTTPGateway> HTTPGateway::create(asio::any_io_executor executor, std::uint16_t port,
                                                 GatewayResolveAsync resolve, UpstreamConnect connect, Options options) {
    return std::make_shared<HTTPGateway>(std::move(executor), port, std::move(resolve), std::move(connect),
                                         std::move(options));
}

HTTPGateway::HTTPGateway(asio::any_io_executor executor, std::uint16_t port, GatewayResolveAsync resolve,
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
    for (const auto& client : options_.clientExecutors) headDeadlines_.push_back(std::make_shared<HeadDeadlines>(client));
    if (headDeadlines_.empty()) headDeadlines_.push_back(std::make_shared<HeadDeadlines>(executor_));
    if (!options_.makeListener) {
        options_.makeListener = [](asio::any_io_executor on) {
            auto listener = std::make_shared<Listener>(on);
            listener->open(asio::ip::tcp::v4());
            return listener;
        };
    }
}

HTTPGateway::~HTTPGateway() { closeListeners(std::move(listeners_), nullptr); }

std::chrono::seconds HTTPGateway::restartDelay(int retries) {
    const int exponent = std::min(std::max(retries, 1), 6) - 1;
    return std::chrono::seconds(std::min(2 << exponent, 60));
}

asio::any_io_executor HTTPGateway::clientContext(std::size_t index) const {
    return options_.clientExecutors.empty() ? executor_ : options_.clientExecutors[index];
}

void HTTPGateway::start() {
    std::uint64_t generation = 0;
    {
        const std::lock_guard guard(mutex_);
        stopped_ = false;
        generation = ++generation_;
    }
    open(generation);
}

// Any thread; throws when a listener cannot be created. Each listener lives on a strand of the
// client executor it accepts for (the gateway's strand without client executors); it is bound
// and set listening on the gateway's strand before any accept waits on it.
void HTTPGateway::open(std::uint64_t generation) {
    Listeners listeners;
    if (options_.clientExecutors.empty()) {
        listeners.push_back(options_.makeListener(queue_));
    } else {
        for (const auto& executor : options_.clientExecutors)
            listeners.push_back(options_.makeListener(asio::make_strand(executor)));
    }
    {
        const std::lock_guard guard(mutex_);
        if (generation != generation_) return;
        listeners_ = listeners;
    }
    asio::post(queue_, [weak = weak_from_this(), listeners = std::move(listeners)] {
        if (auto self = weak.lock()) self->listen(listeners);
    });
}

// Strand only. The listeners are set up under the lock: a stop() takes them only once they are
// all bound, or before any is, and closes them on their own strands after that. They share the
// port when there are several: the first takes it (any free one for port 0), the others join it
// right away, and nobody else may join it (the kernel lets only listeners of the same user that
// asked to share it in before binding; see platform::sharePort).
void HTTPGateway::listen(const Listeners& listeners) {
    std::string failure;
    std::uint16_t port = port_;
    {
        const std::lock_guard guard(mutex_);
        if (listeners_ != listeners) return;  // stopped or restarted meanwhile
        for (const auto& listener : listeners) {
            if (!listener->is_open()) {  // closed before it could listen
                listening_ = false;
                return;
            }
        }
        const bool shared = listeners.size() > 1;
        for (const auto& listener : listeners) {
            asio::error_code error;
            listener->set_option(asio::socket_base::reuse_address(true), error);
            if (!error && shared) error = platform::sharePort(listener->native_handle());
            if (!error) listener->bind({asio::ip::address_v4::loopback(), port}, error);
            if (!error) listener->listen(asio::socket_base::max_listen_connections, error);
            if (!error && port == 0) port = listener->local_endpoint(error).port();
            if (error) {
                failure = error.message();
                break;
            }
        }
        if (failure.empty() && shared) {
            // A connection goes to the listener of the core it came from rather than to any:
            // a quiet browser's connections then meet the same thread, whose core is still
            // awake from the last one, where a thread picked at random would be woken on a core
            // that went to sleep. A busy context hands clients on to the least loaded one, as
            // before. Without it (an older kernel) the kernel's hash spreads them.
            (void)platform::spreadByArrivalCore(listeners.front()->native_handle(),
                                                static_cast<unsigned>(listeners.size()));
        }
        if (failure.empty()) {
            listening_ = true;
            retries_ = 0;
            boundPort_ = port;
        }
    }
    if (!failure.empty()) {
        listenerFailed(failure);
        return;
    }
    if (options_.onListening) options_.onListening(port);
    for (std::size_t index = 0; index < listeners.size(); ++index) resumeAccepting(listeners[index], index);
}

void HTTPGateway::resumeAccepting(const std::shared_ptr<Listener>& listener, std::size_t index) {
    asio::post(listener->get_executor(), [weak = weak_from_this(), listener, index] {
        if (auto self = weak.lock()) self->acceptNext(listener, index);
    });
}

bool HTTPGateway::isCurrent(const std::shared_ptr<Listener>& listener) {
    const std::lock_guard guard(mutex_);
    return !stopped_ && std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end();
}

// On the listener's strand, once per accept. The connection is accepted onto a strand of the
// listener's client executor: it is served on the thread whose event loop saw it arrive.
void HTTPGateway::acceptNext(const std::shared_ptr<Listener>& listener, std::size_t index) {
    try {
        if (!isCurrent(listener)) return;  // stopped, or a new listener: this one is being closed
        const ClientStrand strand = asio::make_strand(clientContext(index));
        // The peer's address comes with the connection: the owner check needs no second call.
        auto peer = std::make_shared<asio::ip::tcp::endpoint>();
        listener->async_accept(strand, *peer,
                               [weak = weak_from_this(), listener, index, peer](asio::error_code error,
                                                                                asio::ip::tcp::socket connection) {
                                   if (auto self = weak.lock())
                                       self->accepted(listener, index, error, std::move(connection), peer->port());
                               });
    } catch (...) {
        acceptFailed(listener, index, {}, std::current_exception());
    }
}

// On the listener's strand: the client is admitted, on the client executor that accepted it
// unless another one has fewer live clients; then the next accept is queued behind the client's
// first steps (its owner check, its head, its upstream connect), which it would otherwise
// delay, mostly to find no other connection waiting.
void HTTPGateway::accepted(const std::shared_ptr<Listener>& listener, std::size_t index, asio::error_code error,
                           asio::ip::tcp::socket connection, std::uint16_t remotePort) {
    if (error == asio::error::connection_aborted) {  // the peer gave up first
        acceptNext(listener, index);
        return;
    }
    if (error && outOfDescriptors(error) && listener->is_open()) {
        // No descriptor for the browser: it is refused at once through the spare one rather than
        // left waiting in the backlog for as long as the shortage lasts.
        const auto refusals = spare_->refuseWaiting(listener->native_handle(), kUnavailable);
        if (refusals.refused > 0) {
            if (!descriptorsShort_.exchange(true)) reportListener(error.message());
            if (options_.onTurnedAway)
                for (std::size_t i = 0; i < refusals.refused; ++i) options_.onTurnedAway();
        }
        if (!refusals.stillWaiting) {
            // The kernel says "too many open files" before it looks at the backlog: an accept
            // with no browser waiting fails so too. The next one is tried once one waits,
            // neither at once (it would fail again at once) nor after a pause.
            listener->async_wait(Listener::wait_read, [weak = weak_from_this(), listener, index](asio::error_code) {
                if (auto self = weak.lock()) self->acceptNext(listener, index);
            });
            return;
        }
    }
    if (error) {
        acceptFailed(listener, index, error, nullptr);
        return;
    }
    descriptorsShort_ = false;
    try {
        placeClient(index, std::move(connection), remotePort, 0);
    } catch (...) {
        acceptFailed(listener, index, {}, std::current_exception());  // accepting resumes from there
        return;
    }
    resumeAccepting(listener, index);
}

// On the strand of the listener at `index`: the client is served where it was accepted unless
// another client executor has fewer live clients. Before it moves, the work already waiting on
// this event loop runs first, for a few turns: a quiet browser's last tunnel, whose end arrived
// with the next connection, then has ended and freed its place, and the next one is served here
// rather than waking another thread.
void HTTPGateway::placeClient(std::size_t index, asio::ip::tcp::socket connection, std::uint16_t remotePort, int turns) {
    LeastLoaded::Lease lease;
    if (clientExecutors_) lease = clientExecutors_->assign(index);
    if (!lease.executor() || lease.index() == index) {
        const auto executor = connection.get_executor();
        asio::co_spawn(executor, admit(weak_from_this(), std::move(connection), remotePort, std::move(lease)),
                       asio::detached);
        return;
    }
    if (turns < kSettlingTurns) {
        lease = {};
        const auto executor = connection.get_executor();
        asio::post(executor, [weak = weak_from_this(), index, connection = std::move(connection), remotePort, turns]() mutable {
            const auto self = weak.lock();
            if (!self) return;
            try {
                self->placeClient(index, std::move(connection), remotePort, turns + 1);
            } catch (const std::exception&) {
                // The connection closes: the browser sees it refused, as when it cannot move.
            }
        });
        return;
    }
    // The socket leaves this event loop for the other one's (a failure closes it).
    std::error_code failed;
    platform::UniqueFd descriptor(connection.release(failed));
    asio::ip::tcp::socket moved(asio::make_strand(lease.executor()));
    if (!failed) moved.assign(asio::ip::tcp::v4(), descriptor.get(), failed);
    if (!failed) {
        (void)descriptor.release();
        const auto executor = moved.get_executor();
        asio::co_spawn(executor, admit(weak_from_this(), std::move(moved), remotePort, std::move(lease)), asio::detached);
    }
}

// On the listener's strand: accepting ended by an error or an exception; decided on the
// gateway's strand.
void HTTPGateway::acceptFailed(const std::shared_ptr<Listener>& listener, std::size_t index, asio::error_code error,
                               std::exception_ptr failure) {
    const bool open = listener->is_open();
    asio::post(queue_, [weak = weak_from_this(), listener, index, error, failure, open] {
        auto self = weak.lock();
        if (!self || !self->isCurrent(listener)) return;  // stopped, or replaced: that listener was closed
        const LoopEnd end = failure ? LoopEnd::failed : self->acceptEnded(open, error);
        self->acceptLoopEnded(listener, index, failure, end);
    });
}

// Strand only: what an accept's error means.
HTTPGateway::LoopEnd HTTPGateway::acceptEnded(bool open, const asio::error_code& error) {
    if (outOfDescriptors(error) && open) {
        // Reported once per shortage; the connections stay queued in the backlog.
        if (!descriptorsShort_.exchange(true)) reportListener(error.message());
        return LoopEnd::outOfDescriptors;
    }
    if (error == asio::error::operation_aborted || !open) {
        const std::lock_guard guard(mutex_);
        listening_ = false;
        return LoopEnd::closed;
    }
    listenerFailed(error.message());
    return LoopEnd::failed;
}

// Strand only. Accepting that threw is reported and started again at once (the listener itself
// is sound); accepting that ran out of descriptors rests, then accepts again from the same
// backlog.
void HTTPGateway::acceptLoopEnded(const std::shared_ptr<Listener>& listener, std::size_t index,
                                  std::exception_ptr failure, LoopEnd end) {
    if (failure) {
        reportListener("accepting failed: " + describe(failure));
        if (isCurrent(listener)) resumeAccepting(listener, index);
        return;
    }
    if (end != LoopEnd::outOfDescriptors) return;
    options_.timers->schedule(options_.descriptorPause, [weak = weak_from_this(), listener, index] {
        auto self = weak.lock();
        if (!self) return;
        asio::post(self->queue_, [weak, listener, index] {
            if (auto again = weak.lock(); again && again->isCurrent(listener)) again->resumeAccepting(listener, index);
        });
    });
}

// Any thread, without the lock. Closes each listener on its own strand, then runs `then` (on the
// strand of the last one closed).
void HTTPGateway::closeListeners(Listeners listeners, std::function<void()> then) {
    if (listeners.empty()) {
        if (then) then();
        return;
    }
    auto left = std::make_shared<std::atomic<std::size_t>>(listeners.size());
    auto last = std::make_shared<std::function<void()>>(std::move(then));
    for (auto& listener : listeners) {
        const auto executor = listener->get_executor();
        asio::post(executor, [listener = std::move(listener), left, last] {
            asio::error_code ignored;
            listener->close(ignored);
            if (left->fetch_sub(1, std::memory_order_acq_rel) == 1 && *last) (*last)();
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
    const std::size_t index = place.executor() ? place.index() : 0;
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
                                                      options_.headTimeLimit, options_.pipes, headDeadlines_[index]);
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

// Strand only. The old listeners are closed before the new ones bind: a fixed port is free
// again by then.
void HTTPGateway::restart() {
    Listeners taken;
    std::uint64_t generation = 0;
    {
        const std::lock_guard guard(mutex_);
        if (stopped_) return;
        generation = generation_;
        taken.swap(listeners_);
    }
    closeListeners(std::move(taken), [weak = weak_from_this(), generation] {
        auto self = weak.lock();
        if (!self) return;
        asio::post(self->queue_, [weak, generation] {
            auto again = weak.lock();
            if (!again) return;
            {
                const std::lock_guard guard(again->mutex_);
                if (again->stopped_ || again->generation_ != generation) return;
            }
            try {
                again->open(generation);
            } catch (const std::exception& error) {
                // A listener that cannot even be created is one more failure: reported, and
                // retried after the next delay, so that the browser route does not stay down
                // unnoticed.
                again->listenerFailed(error.what());
            }
        });
    });
}

void HTTPGateway::stop() {
    Listeners taken;
    {
        const std::lock_guard guard(mutex_);
        stopped_ = true;
        ++generation_;
        listening_ = false;
        boundPort_.reset();
        taken.swap(listeners_);
    }
    closeListeners(std::move(taken), nullptr);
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
