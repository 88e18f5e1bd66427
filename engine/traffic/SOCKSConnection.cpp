#include "engine/traffic/SOCKSConnection.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "engine/model/ProxyError.h"
#include "engine/model/UpstreamTarget.h"
#include "engine/support/CallbackBridge.h"
#include "engine/support/IPLiteral.h"
#include "engine/support/SerialExecutor.h"
#include "engine/traffic/PlatformError.h"
#include "platform/SocketConnect.h"
#include "platform/SocketReceive.h"
#include "platform/SocketSend.h"
#include "platform/SocketOptions.h"

namespace vorlane {
namespace {

using asio::ip::tcp;
constexpr auto asTuple = asio::experimental::as_tuple(asio::use_awaitable);

constexpr platform::KeepAlive kKeepAlive{.idleSeconds = 60, .intervalSeconds = 15, .count = 4};

ProxyError cancelledError() { return ProxyError("connection cancelled"); }
ProxyError startTimeoutError() { return ProxyError("server did not respond within 15 s"); }

// An IP literal with any surrounding brackets removed, or absent for a name.
std::optional<asio::ip::address> literalAddress(std::string_view host) {
    if (!Upstream::isIPLiteral(host)) return std::nullopt;
    while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
    while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
    std::error_code error;
    auto address = asio::ip::make_address(std::string(host), error);
    if (error) return std::nullopt;
    return address;
}

}  // namespace

// The connection's state, all of it on the connection's executor (which runs one handler at a
// time) except `cancelled`. The operations below run there: inline in the awaiting coroutine
// when that runs there too, which is how the engine uses a connection. Work queued on the
// executor holds the core, so a core outlives its SOCKSConnection until that work has run.
struct SOCKSConnection::Core : std::enable_shared_from_this<SOCKSConnection::Core> {
    Core(asio::any_io_executor executor_, std::string host_, std::uint16_t port_, ConnectionParameters parameters_,
         ConnectionLimits limits_)
        : executor(serialExecutor(std::move(executor_))),
          socket(executor),
          startTimer(executor),
          handshakeTimer(executor),
          host(std::move(host_)),
          port(port_),
          parameters(std::move(parameters_)),
          limits(limits_) {}

    const asio::any_io_executor executor;
    tcp::socket socket;
    asio::steady_timer startTimer;
    asio::steady_timer handshakeTimer;
    const std::string host;
    const std::uint16_t port;
    const ConnectionParameters parameters;
    const ConnectionLimits limits;

    // Set by cancel() from any thread; everything below is touched only on the executor.
    std::atomic<bool> cancelled{false};
    bool started = false;
    bool starting = false;  // start() has no result yet
    bool timedOut = false;  // the start limit passed before the start had its result
    // Present while the start waits for a name lookup, which cannot be interrupted: the time
    // limit and cancel() resume the start without it.
    std::optional<FlowCall::Completion> lookupCompletion;
    std::uint64_t handshakeGeneration = 0;
    // The start's time limit, counted from start(). Its timer is set only once the start has
    // to wait (for a name, for a connection under way): a connection the kernel completes at
    // once sets no timer.
    std::chrono::steady_clock::time_point startDeadline;
    bool startTimerSet = false;

    void awaitingStart() {
        if (startTimerSet || !starting) return;
        startTimerSet = true;
        startTimer.expires_at(startDeadline);
        startTimer.async_wait([self = shared_from_this()](std::error_code error) {
            if (error || !self->starting) return;
            self->timedOut = true;
            self->closeNow();
        });
    }

    void finishLookup(std::exception_ptr error) {
        if (!lookupCompletion) return;
        auto completion = std::move(*lookupCompletion);
        lookupCompletion.reset();
        completion(std::move(error));
    }

    void closeNow() {
        cancelled = true;
        finishLookup(std::make_exception_ptr(cancelledError()));
        startTimer.cancel();
        handshakeTimer.cancel();
        std::error_code ignored;
        socket.close(ignored);
    }

    asio::awaitable<void> start() {
        if (started) throw ProxyError("connection already started");
        started = true;
        if (cancelled) throw cancelledError();
        starting = true;
        startDeadline = std::chrono::steady_clock::now() + limits.start;
        std::exception_ptr failure;
        try {
            co_await connectAttempts();
        } catch (...) {
            failure = std::current_exception();
        }
        starting = false;
        if (startTimerSet) startTimer.cancel();
        if (timedOut) throw startTimeoutError();
        if (failure) std::rethrow_exception(failure);
    }

    asio::awaitable<void> connectAttempts() {
        std::vector<tcp::endpoint> endpoints;
        if (auto address = literalAddress(host)) {
            endpoints.emplace_back(*address, port);
        } else {
            for (const auto& found : co_await lookUp()) endpoints.emplace_back(found, port);
        }
        std::error_code lastError = asio::error::host_not_found;
        for (const auto& endpoint : endpoints) {
            if (cancelled) throw cancelledError();
            std::error_code error;
            socket.close(error);
            error = openSocket(endpoint.protocol());
            if (!error) error = route();
            if (!error) error = co_await connectTo(endpoint);
            if (cancelled) throw cancelledError();
            if (!error) co_return;
            lastError = error;
        }
        std::error_code ignored;
        socket.close(ignored);
        throw platformError(lastError);
    }

    // The host's addresses. The lookup runs on as its own coroutine, so that the start's time
    // limit and cancel() can end the wait for it; a lookup that ends after that is ignored.
    asio::awaitable<std::vector<asio::ip::address>> lookUp() {
        auto found = std::make_shared<std::vector<asio::ip::address>>();
        auto self = shared_from_this();
        auto body = [self, found](FlowCall::Completion completion) {
            self->lookupCompletion = std::move(completion);
            self->awaitingStart();
            HostLookup& names = self->parameters.names ? *self->parameters.names : HostLookup::system();
            asio::co_spawn(self->executor, names.addresses(self->host),
                           [self, found](std::exception_ptr error, std::vector<asio::ip::address> addresses) {
                               if (error) {
                                   try {
                                       std::rethrow_exception(error);
                                   } catch (const std::system_error& failure) {
                                       error = std::make_exception_ptr(platformError(failure.code()));
                                   } catch (...) {
                                   }
                               }
                               *found = std::move(addresses);
                               self->finishLookup(std::move(error));
                           });
        };
        try {
            co_await FlowCall::run(body);
        } catch (...) {
            if (cancelled) throw cancelledError();
            throw;
        }
        if (cancelled) throw cancelledError();
        co_return std::move(*found);
    }

    std::error_code openSocket(const tcp& protocol) {
        std::error_code error;
        platform::UniqueFd descriptor = platform::openNonBlockingStreamSocket(protocol == tcp::v6(), error);
        if (error) return error;
        socket.assign(protocol, descriptor.get(), error);
        if (error) return error;
        (void)descriptor.release();
        return {};
    }

    // A connection the kernel completed within the connect call (one to this machine) is taken
    // at once; otherwise the socket's writability is awaited. The options that need not precede
    // the connect are set once it has begun, while the handshake is under way.
    asio::awaitable<std::error_code> connectTo(const tcp::endpoint& endpoint) {
        const auto begun = platform::startConnect(socket.native_handle(), endpoint.data(), endpoint.size());
        if (begun && begun != std::errc::operation_in_progress) co_return begun;
        if (auto error = tune()) co_return error;
        if (!begun) co_return begun;
        for (;;) {
            if (auto outcome = platform::connectOutcome(socket.native_handle())) co_return *outcome;
            awaitingStart();
            auto [error] = co_await socket.async_wait(tcp::socket::wait_write, asTuple);
            if (error) co_return error;
            if (cancelled || !socket.is_open()) co_return asio::error::operation_aborted;
        }
    }

    // Where the connection may go (one interface, the mark that keeps it out of the capture):
    // set before the connect, whose first packet it already decides.
    std::error_code route() {
        return platform::bindSocket(socket.native_handle(), parameters.interfaceName, parameters.mark);
    }

    // How the connection notices a dead peer, and a relay's small writes (a request head, a TLS
    // record) going out at once: neither needs to precede the connect.
    std::error_code tune() {
        const int fd = socket.native_handle();
        if (parameters.keepAlive) {
            if (auto error = platform::setKeepAlive(fd, kKeepAlive)) return error;
        }
        return platform::setNoDelay(fd);
    }

    // Writes the bytes whole: what the socket takes at once goes out within the call, and only
    // a full socket is waited for.
    asio::awaitable<void> write(const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            if (!socket.is_open()) throw platformError(asio::error::bad_descriptor);
            std::error_code error;
            const std::size_t sent = platform::sendNow(socket.native_handle(), data, size, error);
            if (error == std::errc::operation_would_block) {
                auto [waitError] = co_await socket.async_wait(tcp::socket::wait_write, asTuple);
                if (waitError) throw platformError(waitError);
                continue;
            }
            if (error) throw platformError(error);
            data += sent;
            size -= sent;
        }
    }

    asio::awaitable<void> send(Bytes data, bool final) {
        co_await write(data.data(), data.size());
        if (final) {
            std::error_code error;
            socket.shutdown(tcp::socket::shutdown_send, error);
            if (error) throw platformError(error);
        }
    }

    asio::awaitable<ReceiveResult> receive(std::size_t maximum) {
        Bytes data(std::max<std::size_t>(maximum, 1));
        auto [error, count] = co_await socket.async_read_some(asio::buffer(data), asTuple);
        data.resize(count);
        if (error == asio::error::eof) co_return ReceiveResult{std::move(data), true};
        if (error) throw platformError(error);
        co_return ReceiveResult{std::move(data), false};
    }

    // A handshake's request is small and its socket's buffer empty: it goes out whole at once,
    // and the reply's read is the one operation that waits. Otherwise the rest of the request is
    // written first, and the reply read after it. Returns the first bytes of the reply, at most
    // `maximum` (none: the stream ended).
    asio::awaitable<Bytes> exchange(Bytes request, std::size_t maximum) {
        std::size_t sent = 0;
        std::error_code error;
        if (socket.is_open()) sent = platform::sendNow(socket.native_handle(), request.data(), request.size(), error);
        if (error || sent < request.size()) co_await write(request.data() + sent, request.size() - sent);
        co_return co_await readReply(maximum);
    }

    // The first bytes of a handshake reply, at most `maximum` (none: the stream ended). A proxy
    // has mostly answered by the time its request is out (three replies in four, through a veth
    // pair to a proxy in another namespace): they are taken at once, with no wait and no turn of
    // the event loop. Otherwise the socket's readability is awaited, and they are taken then.
    asio::awaitable<Bytes> readReply(std::size_t maximum) {
        Bytes reply(std::max<std::size_t>(maximum, 1));
        for (;;) {
            if (!socket.is_open()) throw platformError(asio::error::bad_descriptor);
            std::error_code error;
            const std::size_t count = platform::receiveNow(socket.native_handle(), reply.data(), reply.size(), error);
            if (!error) {
                reply.resize(count);
                co_return reply;
            }
            if (error != std::errc::operation_would_block) throw platformError(error);
            auto [waitError] = co_await socket.async_wait(tcp::socket::wait_read, asTuple);
            if (waitError) throw platformError(waitError);
        }
    }

    asio::awaitable<int> releaseDescriptor() {
        // The socket is nonblocking from its creation (openSocket): it is released as it is.
        if (cancelled || !socket.is_open()) co_return -1;
        std::error_code error;
        const int descriptor = socket.release(error);
        co_return error ? -1 : descriptor;
    }

    asio::awaitable<std::optional<tcp::socket>> releaseSocket() {
        if (cancelled || !socket.is_open()) co_return std::nullopt;
        co_return std::move(socket);
    }

    // Handshake deadline. A generation number tells a stale expiry (one already queued when the
    // deadline was withdrawn) from the live one.
    void armHandshakeDeadline() {
        const auto generation = ++handshakeGeneration;
        handshakeTimer.expires_after(limits.handshake);
        handshakeTimer.async_wait([self = shared_from_this(), generation](std::error_code error) {
            if (error || generation != self->handshakeGeneration) return;
            self->closeNow();
        });
    }
    void withdrawHandshakeDeadline() {
        ++handshakeGeneration;
        handshakeTimer.cancel();
    }
};

namespace {

// Runs one of the core's operations on the connection's executor: inline when the awaiting
// coroutine runs there already, otherwise as a coroutine of its own there, which the caller
// awaits. The caller's frame holds the core until the operation has ended.
template <class T>
asio::awaitable<T> onConnection(std::shared_ptr<SOCKSConnection::Core> core, asio::awaitable<T> work) {
    const asio::any_io_executor awaiting = co_await asio::this_coro::executor;
    if (awaiting == core->executor) co_return co_await std::move(work);
    co_return co_await asio::co_spawn(core->executor, std::move(work), asio::use_awaitable);
}

}  // namespace

SOCKSConnection::SOCKSConnection(asio::any_io_executor executor, const ProxySettings& settings,
                                 ConnectionParameters parameters, ConnectionLimits limits)
    : SOCKSConnection(std::move(executor), settings.host, settings.port, std::move(parameters), limits) {}

SOCKSConnection::SOCKSConnection(asio::any_io_executor executor, std::string host, std::uint16_t port,
                                 ConnectionParameters parameters, ConnectionLimits limits)
    : core_(std::make_shared<Core>(std::move(executor), std::move(host), port, std::move(parameters), limits)) {}

SOCKSConnection::~SOCKSConnection() {
    // The core goes on its executor: at once when this runs there, otherwise after any work
    // still queued there.
    const auto executor = core_->executor;
    asio::dispatch(executor, [core = std::move(core_)] {});
}

asio::awaitable<void> SOCKSConnection::start() {
    auto work = core_->start();
    co_await onConnection(core_, std::move(work));
}

Bytes SOCKSConnection::takeReadAhead() { return std::exchange(early_, Bytes()); }

asio::awaitable<platform::UniqueFd> SOCKSConnection::releaseDescriptor() {
    // Bytes already read must reach the relay first (takeReadAhead()): until then the stream
    // keeps its socket.
    if (!early_.empty()) co_return platform::UniqueFd();
    auto work = core_->releaseDescriptor();
    co_return platform::UniqueFd(co_await onConnection(core_, std::move(work)));
}

asio::awaitable<std::optional<tcp::socket>> SOCKSConnection::releaseSocket(asio::any_io_executor executor) {
    if (!early_.empty()) co_return std::nullopt;
    if (!sameContext(executor, core_->executor)) co_return co_await StreamConnection::releaseSocket(std::move(executor));
    auto work = core_->releaseSocket();
    co_return co_await onConnection(core_, std::move(work));
}

void SOCKSConnection::cancel() {
    core_->cancelled = true;
    asio::dispatch(core_->executor, [core = core_] { core->closeNow(); });
}

asio::awaitable<void> SOCKSConnection::send(Bytes data, bool final) {
    auto work = core_->send(std::move(data), final);
    co_await onConnection(core_, std::move(work));
}

asio::awaitable<ReceiveResult> SOCKSConnection::receive(std::size_t maximum) {
    if (!early_.empty()) {
        const auto size = std::min(std::max<std::size_t>(maximum, 1), early_.size());
        ReceiveResult result{Bytes(early_.begin(), early_.begin() + static_cast<long>(size)), false};
        early_.erase(early_.begin(), early_.begin() + static_cast<long>(size));
        co_return result;
    }
    auto work = core_->receive(maximum);
    co_return co_await onConnection(core_, std::move(work));
}

asio::awaitable<Bytes> SOCKSConnection::exchange(Bytes request, std::size_t maximum) {
    auto work = core_->exchange(std::move(request), maximum);
    co_return co_await onConnection(core_, std::move(work));
}

asio::awaitable<Bytes> SOCKSConnection::readExactly(std::size_t count) {
    Bytes buffer;
    if (count == 0) co_return buffer;
    buffer.reserve(count);
    while (true) {
        auto result = co_await receive(count - buffer.size());
        buffer.insert(buffer.end(), result.data.begin(), result.data.end());
        if (buffer.size() == count) co_return buffer;
        if (result.isComplete || result.data.empty()) throw ProxyError("proxy closed the connection");
    }
}

void SOCKSConnection::armHandshakeDeadline() {
    asio::dispatch(core_->executor, [core = core_] { core->armHandshakeDeadline(); });
}

void SOCKSConnection::withdrawHandshakeDeadline() {
    asio::dispatch(core_->executor, [core = core_] { core->withdrawHandshakeDeadline(); });
}

}  // namespace vorlane
