// GCC 12 inlines Asio's recycling frame allocator into these coroutines and then takes the
// frame's own operator delete for a mismatch; clang keeps the check.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "engine/exitcheck/ExitLookup.h"

#include <unistd.h>

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "engine/exitcheck/CurlHttpClient.h"
#include "engine/model/ProxyError.h"
#include "engine/support/Blocking.h"
#include "engine/traffic/LoopbackPeer.h"

namespace vorlane::ExitLookup {

bool admits(std::optional<std::uint16_t> boundPort, std::int32_t pid, std::uint16_t remotePort,
            const platform::ProcessTable& processes) {
    if (!boundPort) return false;
    return LoopbackPeer::hasSocket(pid, remotePort, *boundPort, processes).value_or(false);
}

namespace {

// The private gateway's first listener, awaited on a strand of its own.
struct Readiness {
    Readiness(asio::strand<asio::any_io_executor> on, std::chrono::milliseconds limit)
        : strand(std::move(on)), timer(strand, limit) {}
    asio::strand<asio::any_io_executor> strand;
    asio::steady_timer timer;
    bool listening = false;
};

// The private gateway's check: only sockets of this process are served.
HTTPGateway::Authorize ownSocketsOnly(std::shared_ptr<std::weak_ptr<HTTPGateway>> gatewayOf, std::int32_t pid,
                                      const platform::ProcessTable& processes, asio::any_io_executor blocking) {
    return [gatewayOf, pid, &processes, blocking](std::uint16_t remotePort) -> asio::awaitable<bool> {
        const auto self = gatewayOf->lock();
        if (!self) co_return false;
        auto check = [boundPort = self->boundPort(), pid, remotePort, &processes] {
            return admits(boundPort, pid, remotePort, processes);
        };
        if (!blocking) co_return check();
        co_return co_await onBlockingPool(blocking, std::move(check));
    };
}

}  // namespace

asio::awaitable<void> withGateway(ProxySettings settings, UpstreamConnect connect, const LookupOptions& options,
                                  std::function<asio::awaitable<void>(HttpClient&)> body) {
    auto executor = co_await asio::this_coro::executor;
    // Filled in once the gateway exists; the check holds it weakly, so it never keeps it alive.
    auto gatewayOf = std::make_shared<std::weak_ptr<HTTPGateway>>();
    HTTPGateway::Options gatewayOptions = options.gateway;
    // The wait for the listener ends at its limit, or early when the listener is ready; the
    // wait and its end meet on one strand.
    auto readiness = std::make_shared<Readiness>(asio::make_strand(executor), options.readinessLimit);
    gatewayOptions.onListening = [readiness](std::uint16_t) {
        asio::post(readiness->strand, [readiness] {
            readiness->listening = true;
            readiness->timer.cancel();
        });
    };
    gatewayOptions.authorize = ownSocketsOnly(gatewayOf, ::getpid(), *options.processes, options.blocking);
    auto gateway = HTTPGateway::create(
        executor, 0,
        [settings](const std::string& host, std::uint16_t port) -> std::variant<UpstreamTarget, std::string> {
            return UpstreamTarget::proxy(settings, host, port);
        },
        std::move(connect), std::move(gatewayOptions));
    *gatewayOf = gateway;
    gateway->start();

    std::exception_ptr failure;
    try {
        auto wait = [readiness]() -> asio::awaitable<asio::error_code> {
            asio::error_code woken;
            if (!readiness->listening)
                co_await readiness->timer.async_wait(asio::redirect_error(asio::use_awaitable, woken));
            co_return woken;
        };
        const asio::error_code woken = co_await asio::co_spawn(readiness->strand, wait, asio::use_awaitable);
        const auto port = gateway->boundPort();
        if (!gateway->isListening() || !port || *port == 0) {
            // Cancelled by the waiting task itself, or the limit passed first.
            if (woken == asio::error::operation_aborted) throw std::system_error(woken);
            throw ProxyError("check gateway did not start");
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        gateway->stop();
        std::rethrow_exception(failure);
    }

    HttpClientOptions clientOptions;
    clientOptions.proxy = "127.0.0.1:" + std::to_string(*gateway->boundPort());
    clientOptions.caFile = options.caFile;
    clientOptions.connectTo = options.connectTo;
    std::optional<CurlHttpClient> client;
    try {
        client.emplace(std::move(clientOptions));
        co_await body(*client);
    } catch (...) {
        failure = std::current_exception();
    }
    if (client) client->invalidate();
    client.reset();
    gateway->stop();
    if (failure) std::rethrow_exception(failure);
}

asio::awaitable<ExitReport> lookup(ProxySettings settings, UpstreamConnect connect, LookupOptions options) {
    std::optional<ExitReport> report;
    // Named first: GCC 12 can destroy a temporary argument of an awaited call twice.
    std::function<asio::awaitable<void>(HttpClient&)> body = [&report, &options](HttpClient& client) -> asio::awaitable<void> {
        report = co_await request(client, options.requests);
    };
    co_await withGateway(std::move(settings), std::move(connect), options, std::move(body));
    co_return std::move(*report);
}

}  // namespace vorlane::ExitLookup
