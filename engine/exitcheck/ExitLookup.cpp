#include "engine/exitcheck/ExitLookup.h"

#include <unistd.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "engine/exitcheck/CurlHttpClient.h"
#include "engine/model/ProxyError.h"
#include "engine/traffic/LoopbackPeer.h"

namespace vorlane::ExitLookup {

bool admits(std::optional<std::uint16_t> boundPort, std::int32_t pid, std::uint16_t remotePort,
            const platform::ProcessTable& processes) {
    if (!boundPort) return false;
    return LoopbackPeer::hasSocket(pid, remotePort, *boundPort, processes).value_or(false);
}

asio::awaitable<void> withGateway(ProxySettings settings, UpstreamConnect connect, const LookupOptions& options,
                                  std::function<asio::awaitable<void>(HttpClient&)> body) {
    auto executor = co_await asio::this_coro::executor;
    auto gateway = HTTPGateway::create(
        executor, 0,
        [settings](const std::string& host, std::uint16_t port) -> std::variant<UpstreamTarget, std::string> {
            return UpstreamTarget::proxy(settings, host, port);
        },
        std::move(connect), options.gateway);
    const std::int32_t pid = ::getpid();
    const platform::ProcessTable* processes = options.processes;
    gateway->authorize = [weak = std::weak_ptr<HTTPGateway>(gateway), pid, processes](std::uint16_t remotePort) {
        const auto self = weak.lock();
        return self && admits(self->boundPort(), pid, remotePort, *processes);
    };
    gateway->start();

    std::exception_ptr failure;
    try {
        asio::steady_timer pause(executor);
        // Checked at once, then after each pause; the last pause ends the wait unchecked.
        for (int slept = 0;;) {
            const auto port = gateway->boundPort();
            if (gateway->isListening() && port && *port != 0) break;
            pause.expires_after(options.readinessInterval);
            co_await pause.async_wait(asio::use_awaitable);
            if (++slept == options.readinessChecks) throw ProxyError("check gateway did not start");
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
