// GCC 12 inlines Asio's recycling frame allocator into these coroutines and then takes the
// frame's own operator delete for a mismatch (the same false report the address-sanitizer
// build silences project-wide); clang keeps the check.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "engine/gateway/HTTPGatewayClient.h"

#include <algorithm>
#include <exception>
#include <utility>


#include "engine/gateway/HTTPProxyRequest.h"
#include "engine/support/ExceptionText.h"
#include "engine/model/ProxyError.h"

namespace vorlane {
namespace {

constexpr std::string_view kEndOfHead = "\r\n\r\n";

asio::awaitable<GatewayResolution> decide(GatewayResolve resolve, std::string host, std::uint16_t port) {
    co_return resolve(host, port);
}

}  // namespace

GatewayResolveAsync decidingAtOnce(GatewayResolve resolve) {
    return [resolve = std::move(resolve)](std::string host, std::uint16_t port) { return decide(resolve, std::move(host), port); };
}

HTTPGatewayClient::HTTPGatewayClient(asio::ip::tcp::socket connection, Callbacks callbacks,
                                     std::chrono::steady_clock::duration headTimeLimit,
                                     std::shared_ptr<platform::PipePool> pipes,
                                     std::shared_ptr<HeadDeadlines> deadlines)
    : executor_(connection.get_executor()),
      browser_(std::make_shared<SocketStream>(std::move(connection))),
      headDeadline_(std::chrono::steady_clock::now() + headTimeLimit),
      deadlines_(deadlines ? std::move(deadlines) : std::make_shared<HeadDeadlines>(executor_)),
      callbacks_(std::move(callbacks)),
      pipes_(std::move(pipes)) {}

void HTTPGatewayClient::cancelHeadLimit() {
    std::optional<std::uint64_t> limit;
    {
        const std::lock_guard guard(mutex_);
        limit = std::exchange(headLimit_, std::nullopt);
    }
    if (limit) deadlines_->cancel(*limit);
}

void HTTPGatewayClient::close() {
    // The finished callback may drop the owner's reference: stay alive until the end.
    const auto self = shared_from_this();
    std::shared_ptr<StreamConnection> upstream;
    std::shared_ptr<StreamRelay> relay;
    std::optional<std::uint64_t> limit;
    {
        const std::lock_guard guard(mutex_);
        if (closed_) return;
        closed_ = true;
        upstream = std::move(upstream_);
        relay = std::move(relay_);
        limit = std::exchange(headLimit_, std::nullopt);
    }
    if (relay) relay->cancel();
    if (upstream) upstream->cancel();
    browser_->cancel();
    if (limit) deadlines_->cancel(*limit);
    if (callbacks_.finished) callbacks_.finished();
}

asio::awaitable<void> HTTPGatewayClient::write(std::string_view bytes, bool final) {
    co_await browser_->send(Bytes(bytes.begin(), bytes.end()), final);
}

asio::awaitable<void> HTTPGatewayClient::run() {
    // The head time limit: the client is closed unless relaying has started by then.
    {
        const std::lock_guard guard(mutex_);
        if (!closed_) {
            headLimit_ = deadlines_->add(headDeadline_, [weak = weak_from_this()] {
                if (auto self = weak.lock()) self->close();
            });
        }
    }
    try {
        co_await serve();
    } catch (...) {
        // Every failure ends the run the same way: closed, nothing reported.
    }
    cancelHeadLimit();
    close();
}

asio::awaitable<void> HTTPGatewayClient::serve() {
    // 1. The head, up to and including the first empty line.
    Bytes buffer;
    std::size_t headEnd = 0;
    for (;;) {
        auto chunk = co_await browser_->receive(kHeadReadSize);
        const std::size_t searchFrom = buffer.size() >= kEndOfHead.size() - 1 ? buffer.size() - (kEndOfHead.size() - 1) : 0;
        buffer.insert(buffer.end(), chunk.data.begin(), chunk.data.end());
        const auto found = std::search(buffer.begin() + static_cast<long>(searchFrom), buffer.end(), kEndOfHead.begin(),
                                       kEndOfHead.end());
        if (found != buffer.end()) {
            headEnd = static_cast<std::size_t>(found - buffer.begin()) + kEndOfHead.size();
            break;
        }
        if (chunk.isComplete) throw ProxyError("incomplete HTTP request");
        if (buffer.size() > kHeadLimit) throw ProxyError("HTTP header too large");
    }
    const Bytes head(buffer.begin(), buffer.begin() + static_cast<long>(headEnd));
    Bytes rest(buffer.begin() + static_cast<long>(headEnd), buffer.end());
    const auto request = HTTPProxyRequest::parse(head);

    // 2. Where it goes.
    auto decision = co_await callbacks_.resolve(request.host, request.port);
    if (std::holds_alternative<std::string>(decision)) {  // the refusal's text is not shown
        cancelHeadLimit();
        co_await write(kRefused, true);
        co_return;
    }
    const UpstreamTarget target = std::get<UpstreamTarget>(std::move(decision));

    // 3. The upstream.
    std::shared_ptr<StreamConnection> upstream;
    std::exception_ptr failure;
    try {
        upstream = co_await callbacks_.connect(target);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A failed proxy or around-VPN route concerns the owner; a direct destination or a site
        // the proxy could not open does not.
        if (!std::holds_alternative<UpstreamTarget::Direct>(target.value) && !ProxyError::isDestinationError(failure) &&
            callbacks_.failed) {
            callbacks_.failed(describe(failure));
        }
        co_await write(kUpstreamFailed, true);
        co_return;
    }
    bool alreadyClosed = false;
    {
        const std::lock_guard guard(mutex_);
        alreadyClosed = closed_;
        if (!closed_) upstream_ = upstream;
    }
    if (alreadyClosed) {
        upstream->cancel();
        co_return;
    }
    if (callbacks_.opened) callbacks_.opened();

    // 4. The first bytes, uncounted.
    if (request.isTunnel) {
        co_await write(kTunnelOpen, false);
    } else {
        co_await upstream->send(request.forwardHeader, false);
    }
    if (!rest.empty()) co_await upstream->send(std::move(rest), false);

    cancelHeadLimit();
    // 5. Both ways until both have ended; a failure of either closes the client.
    StreamRelay::Options options;
    options.counted = [this](RelayDirection, std::size_t size) {
        if (callbacks_.counted) callbacks_.counted(size);
    };
    options.pipes = pipes_;
    auto relay = StreamRelay::create(executor_, browser_, upstream, std::move(options));
    {
        const std::lock_guard guard(mutex_);
        if (closed_) co_return;
        relay_ = relay;
    }
    (void)co_await relay->run();
}

}  // namespace vorlane
