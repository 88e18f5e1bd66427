#include "engine/traffic/SOCKSConnection.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "engine/model/ProxyError.h"
#include "engine/model/UpstreamTarget.h"
#include "engine/support/CallbackBridge.h"
#include "engine/support/IPLiteral.h"
#include "engine/traffic/PlatformError.h"
#include "platform/SocketConnect.h"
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

// Everything the connection's strand owns. Work queued on the strand holds the core, so a core
// outlives its SOCKSConnection until that work has run.
struct SOCKSConnection::Core : std::enable_shared_from_this<SOCKSConnection::Core> {
    Core(asio::any_io_executor executor, std::string host_, std::uint16_t port_, ConnectionParameters parameters_,
         ConnectionLimits limits_)
        : strand(asio::make_strand(std::move(executor))),
          socket(strand),
          startTimer(strand),
          handshakeTimer(strand),
          host(std::move(host_)),
          port(port_),
          parameters(std::move(parameters_)),
          limits(limits_) {}

    asio::strand<asio::any_io_executor> strand;
    tcp::socket socket;
    asio::steady_timer startTimer;
    asio::steady_timer handshakeTimer;
    const std::string host;
    const std::uint16_t port;
    const ConnectionParameters parameters;
    const ConnectionLimits limits;

    // Set by cancel() from any thread; everything below is touched only on the strand.
    std::atomic<bool> cancelled{false};
    bool started = false;
    std::optional<FlowCall::Completion> startCompletion;  // present while start() waits
    std::uint64_t handshakeGeneration = 0;
    // The start's time limit, counted from start(). Its timer is set only once the start has
    // to wait (for a name, for a connection under way): a connection the kernel completes at
    // once sets no timer.
    std::chrono::steady_clock::time_point startDeadline;
    bool startTimerSet = false;

    // Strand only.
    void awaitingStart() {
        if (startTimerSet || !startCompletion) return;
        startTimerSet = true;
        startTimer.expires_at(startDeadline);
        startTimer.async_wait([self = shared_from_this()](std::error_code error) {
            if (error || !self->startCompletion) return;
            self->finishStart(std::make_exception_ptr(startTimeoutError()));
            self->closeNow();
        });
    }

    // Strand only. Called by the start's three finishers (connected, time-out, cancel): the
    // first one resumes the start, the others find nothing to do.
    void finishStart(std::exception_ptr error) {
        if (!startCompletion) return;
        auto completion = std::move(*startCompletion);
        startCompletion.reset();
        startTimer.cancel();
        completion(std::move(error));
    }

    // Strand only.
    void closeNow() {
        cancelled = true;
        finishStart(std::make_exception_ptr(cancelledError()));
        startTimer.cancel();
        handshakeTimer.cancel();
        std::error_code ignored;
        socket.close(ignored);
    }

    // Strand only.
    void beginStart(FlowCall::Completion completion) {
        if (started) {
            completion(std::make_exception_ptr(ProxyError("connection already started")));
            return;
        }
        started = true;
        if (cancelled) {
            completion(std::make_exception_ptr(cancelledError()));
            return;
        }
        startCompletion = std::move(completion);
        startDeadline = std::chrono::steady_clock::now() + limits.start;
        // The attempts may outlive the start (a name lookup cannot be interrupted); they stop
        // at their next step once the start has its result.
        asio::co_spawn(strand, connectAttempts(),
                       [self = shared_from_this()](std::exception_ptr error) { self->finishStart(std::move(error)); });
    }

    asio::awaitable<void> connectAttempts() {
        auto self = shared_from_this();
        std::vector<tcp::endpoint> endpoints;
        if (auto address = literalAddress(host)) {
            endpoints.emplace_back(*address, port);
        } else {
            HostLookup& names = parameters.names ? *parameters.names : HostLookup::system();
            std::exception_ptr failure;
            std::vector<asio::ip::address> addresses;
            try {
                awaitingStart();
                addresses = co_await names.addresses(host);
            } catch (const std::system_error& error) {
                failure = std::make_exception_ptr(platformError(error.code()));
            }
            if (cancelled) throw cancelledError();
            if (failure) std::rethrow_exception(failure);
            for (const auto& found : addresses) endpoints.emplace_back(found, port);
        }
        std::error_code lastError = asio::error::host_not_found;
        for (const auto& endpoint : endpoints) {
            if (cancelled) throw cancelledError();
            std::error_code error;
            socket.close(error);
            error = openSocket(endpoint.protocol());
            if (!error) error = applyParameters();
            if (!error) error = co_await connectTo(endpoint);
            if (cancelled) throw cancelledError();
            if (!error) co_return;
            lastError = error;
        }
        std::error_code ignored;
        socket.close(ignored);
        throw platformError(lastError);
    }

    // Strand only.
    std::error_code openSocket(const tcp& protocol) {
        std::error_code error;
        platform::UniqueFd descriptor = platform::openNonBlockingStreamSocket(protocol == tcp::v6(), error);
        if (error) return error;
        socket.assign(protocol, descriptor.get(), error);
        if (error) return error;
        (void)descriptor.release();
        return {};
    }

    // Strand only. A connection the kernel completed within the connect call (one to this
    // machine) is taken at once; otherwise the socket's writability is awaited.
    asio::awaitable<std::error_code> connectTo(const tcp::endpoint& endpoint) {
        const auto begun = platform::startConnect(socket.native_handle(), endpoint.data(), endpoint.size());
        if (begun != std::errc::operation_in_progress) co_return begun;
        for (;;) {
            if (auto outcome = platform::connectOutcome(socket.native_handle())) co_return *outcome;
            awaitingStart();
            auto [error] = co_await socket.async_wait(tcp::socket::wait_write, asTuple);
            if (error) co_return error;
            if (cancelled || !socket.is_open()) co_return asio::error::operation_aborted;
        }
    }

    std::error_code applyParameters() {
        const int fd = socket.native_handle();
        if (parameters.keepAlive) {
            if (auto error = platform::setKeepAlive(fd, kKeepAlive)) return error;
        }
        // A relay's small writes (a request head, a TLS record) go out at once.
        if (auto error = platform::setNoDelay(fd)) return error;
        return platform::bindSocket(fd, parameters.interfaceName, parameters.mark);
    }

    // Handshake deadline, strand only. A generation number tells a stale expiry (one already
    // queued when the deadline was withdrawn) from the live one.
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

// Starts a socket operation on the connection's strand; it completes on the awaiting
// coroutine's own executor with an error code instead of throwing.
template <class Signature, class Initiate>
auto onStrand(const std::shared_ptr<SOCKSConnection::Core>& core, Initiate initiate) {
    return asio::async_initiate<const decltype(asTuple), Signature>(
        [core](auto handler, Initiate start) {
            asio::dispatch(core->strand, [core, start = std::move(start), handler = std::move(handler)]() mutable {
                start(*core, std::move(handler));
            });
        },
        asTuple, std::move(initiate));
}

}  // namespace

SOCKSConnection::SOCKSConnection(asio::any_io_executor executor, const ProxySettings& settings,
                                 ConnectionParameters parameters, ConnectionLimits limits)
    : SOCKSConnection(std::move(executor), settings.host, settings.port, std::move(parameters), limits) {}

SOCKSConnection::SOCKSConnection(asio::any_io_executor executor, std::string host, std::uint16_t port,
                                 ConnectionParameters parameters, ConnectionLimits limits)
    : core_(std::make_shared<Core>(std::move(executor), std::move(host), port, std::move(parameters), limits)) {}

SOCKSConnection::~SOCKSConnection() {
    // Let the core go on its strand, after any work still queued there.
    auto strand = core_->strand;
    asio::post(strand, [core = std::move(core_)] {});
}

// GCC 12 destroys a lambda (or any aggregate) created inside a co_await expression twice, so
// the lambdas below are named before they are awaited.

asio::awaitable<void> SOCKSConnection::start() {
    auto core = core_;
    auto body = [core](FlowCall::Completion completion) {
        asio::dispatch(core->strand, [core, completion = std::move(completion)]() mutable {
            core->beginStart(std::move(completion));
        });
    };
    co_await FlowCall::run(body);
}

asio::awaitable<platform::UniqueFd> SOCKSConnection::releaseDescriptor() {
    // Bytes already read must reach the relay: such a stream keeps its socket.
    if (!early_.empty()) co_return platform::UniqueFd();
    auto core = core_;
    auto release = [core]() -> asio::awaitable<int> {
        // The socket is nonblocking from its creation (openSocket): it is released as it is.
        if (core->cancelled || !core->socket.is_open()) co_return -1;
        std::error_code error;
        const int descriptor = core->socket.release(error);
        co_return error ? -1 : descriptor;
    };
    co_return platform::UniqueFd(co_await asio::co_spawn(core->strand, release, asio::use_awaitable));
}

asio::awaitable<std::optional<tcp::socket>> SOCKSConnection::releaseSocket(asio::any_io_executor executor) {
    if (!early_.empty()) co_return std::nullopt;
    auto core = core_;
    if (!sameContext(executor, core->socket.get_executor())) co_return co_await StreamConnection::releaseSocket(std::move(executor));
    auto release = [core]() -> asio::awaitable<std::optional<tcp::socket>> {
        if (core->cancelled || !core->socket.is_open()) co_return std::nullopt;
        co_return std::move(core->socket);
    };
    co_return co_await asio::co_spawn(core->strand, release, asio::use_awaitable);
}

void SOCKSConnection::cancel() {
    core_->cancelled = true;
    asio::dispatch(core_->strand, [core = core_] { core->closeNow(); });
}

asio::awaitable<void> SOCKSConnection::send(Bytes data, bool final) {
    std::size_t offset = 0;
    while (offset < data.size()) {
        const auto buffer = asio::buffer(data.data() + offset, data.size() - offset);
        auto write = [buffer](Core& core, auto handler) { core.socket.async_write_some(buffer, std::move(handler)); };
        auto [error, written] = co_await onStrand<void(std::error_code, std::size_t)>(core_, write);
        if (error) throw platformError(error);
        offset += written;
    }
    if (final) {
        auto core = core_;
        auto shutdown = [core]() -> asio::awaitable<void> {
            std::error_code error;
            core->socket.shutdown(tcp::socket::shutdown_send, error);
            if (error) throw platformError(error);
            co_return;
        };
        co_await asio::co_spawn(core->strand, shutdown, asio::use_awaitable);
    }
}

asio::awaitable<ReceiveResult> SOCKSConnection::receive(std::size_t maximum) {
    if (!early_.empty()) {
        const auto size = std::min(std::max<std::size_t>(maximum, 1), early_.size());
        ReceiveResult result{Bytes(early_.begin(), early_.begin() + static_cast<long>(size)), false};
        early_.erase(early_.begin(), early_.begin() + static_cast<long>(size));
        co_return result;
    }
    Bytes data(std::max<std::size_t>(maximum, 1));
    const auto buffer = asio::buffer(data);
    auto read = [buffer](Core& core, auto handler) { core.socket.async_read_some(buffer, std::move(handler)); };
    auto [error, count] = co_await onStrand<void(std::error_code, std::size_t)>(core_, read);
    data.resize(count);
    if (error == asio::error::eof) co_return ReceiveResult{std::move(data), true};
    if (error) throw platformError(error);
    co_return ReceiveResult{std::move(data), false};
}

asio::awaitable<Bytes> SOCKSConnection::exchange(Bytes request, std::size_t maximum) {
    Bytes reply(std::max<std::size_t>(maximum, 1));
    std::size_t sent = 0;  // written by the start below, on the strand, before it completes
    const auto requestBuffer = asio::buffer(request);
    const auto replyBuffer = asio::buffer(reply);
    auto start = [requestBuffer, replyBuffer, &sent](Core& core, auto handler) {
        // A handshake's request is small and its socket's buffer empty: it goes out whole at
        // once, and the reply's read is the one operation that completes. Otherwise the rest
        // of the request is written first, and the reply read after it.
        std::error_code error;
        if (core.socket.is_open()) sent = platform::sendNow(core.socket.native_handle(), requestBuffer.data(),
                                                            requestBuffer.size(), error);
        if (!error && sent == requestBuffer.size()) {
            core.socket.async_read_some(replyBuffer, std::move(handler));
        } else {
            core.socket.async_write_some(requestBuffer + sent, std::move(handler));
        }
    };
    auto [error, count] = co_await onStrand<void(std::error_code, std::size_t)>(core_, start);
    if (sent < request.size()) {
        if (error) throw platformError(error);
        sent += count;
        if (sent < request.size()) co_await send(Bytes(request.begin() + static_cast<long>(sent), request.end()), false);
        co_return (co_await receive(maximum)).data;
    }
    reply.resize(count);
    if (error && error != asio::error::eof) throw platformError(error);
    co_return reply;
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
    asio::dispatch(core_->strand, [core = core_] { core->armHandshakeDeadline(); });
}

void SOCKSConnection::withdrawHandshakeDeadline() {
    asio::dispatch(core_->strand, [core = core_] { core->withdrawHandshakeDeadline(); });
}

}  // namespace vorlane
