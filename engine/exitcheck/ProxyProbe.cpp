#include "engine/exitcheck/ProxyProbe.h"

#include <memory>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "engine/model/ProxyError.h"
#include "engine/support/Text.h"
#include "engine/traffic/ProxyHandshakeCodec.h"

namespace vorlane::ProxyProbe {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kReplyCap = 16384;
// An endpoint that fails this close to its deadline is reported as having run out of time.
constexpr std::chrono::milliseconds kDeadlineMargin{500};

// "host", or "host:port" away from port 80.
std::string authority(const Echo& echo) {
    return echo.port == 80 ? echo.host : echo.host + ":" + std::to_string(echo.port);
}

std::string requestText(const ProxySettings& settings, const Echo& echo) {
    std::string text;
    if (settings.kind == ProxyKind::http) {
        // Straight to the HTTP proxy, with an absolute URL (no tunnel).
        text = "GET http://" + authority(echo) + echo.path + " HTTP/1.0\r\nHost: " + authority(echo) + "\r\n";
        text += HttpConnectWire::authorizationLine(settings);
    } else {
        text = "GET " + echo.path + " HTTP/1.0\r\nHost: " + authority(echo) + "\r\n";
    }
    return text + "User-Agent: vorlane\r\nConnection: close\r\n\r\n";
}

// Cancels the connection and its deadline on every way out of one endpoint.
struct Cleanup {
    std::shared_ptr<SOCKSConnection> connection;
    std::shared_ptr<asio::steady_timer> deadline;
    ~Cleanup() {
        if (deadline) deadline->cancel();
        connection->cancel();
    }
};

}  // namespace

const std::vector<Echo>& echoes() {
    static const std::vector<Echo> list{
        {"check.vorlane.app", "/cdn-cgi/trace", 80},
        {"api.ipify.org", "/", 80},
        {"icanhazip.com", "/", 80},
    };
    return list;
}

asio::awaitable<Result> ask(const ProxySettings& settings, const Echo& echo, const Options& options) {
    settings.validate();
    auto executor = co_await asio::this_coro::executor;

    const auto started = Clock::now();
    Cleanup cleanup{std::make_shared<SOCKSConnection>(executor, settings, options.parameters), nullptr};
    auto& connection = *cleanup.connection;
    co_await connection.start();

    // The deadline only cancels the connection; whatever step is pending then fails.
    cleanup.deadline = std::make_shared<asio::steady_timer>(executor, options.deadline);
    cleanup.deadline->async_wait([weak = std::weak_ptr<SOCKSConnection>(cleanup.connection)](std::error_code error) {
        if (error) return;
        if (auto target = weak.lock()) target->cancel();
    });

    if (settings.kind == ProxyKind::socks5) co_await connection.socks5Greeting(settings);

    const auto endpointFailure = [&](std::exception_ptr error) {
        if (Clock::now() - started >= options.deadline - kDeadlineMargin) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options.deadline).count();
            error = std::make_exception_ptr(ProxyError(echo.host + " did not answer through the proxy within " +
                                                       std::to_string(seconds) + " s"));
        }
        return EndpointFailed{error};
    };

    Bytes reply;
    try {
        if (settings.kind == ProxyKind::socks5) co_await connection.socks5Connect(echo.host, echo.port);
        const std::string request = requestText(settings, echo);
        // Arguments of an awaited call are named first: GCC 12 can destroy a temporary there twice.
        Bytes requestBytes(request.begin(), request.end());
        co_await connection.send(std::move(requestBytes), false);
        for (;;) {
            auto [data, isComplete] = co_await connection.receive(kReadChunk);
            reply.insert(reply.end(), data.begin(), data.end());
            if (isComplete || data.empty() || replyComplete(reply) || reply.size() >= kReplyCap) break;
        }
    } catch (...) {
        throw endpointFailure(std::current_exception());
    }

    const Answer answer = Answer::parse(text::decodeUtf8Lossy(
        std::string_view(reinterpret_cast<const char*>(reply.data()), reply.size())));
    switch (answer.kind) {
        case Answer::Kind::address: {
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
            co_return Result{answer.address, static_cast<std::int64_t>(elapsed.count())};
        }
        case Answer::Kind::loginRejected:
            throw ProxyError("HTTP proxy rejected the login or password");
        case Answer::Kind::nothing:
            break;
    }
    // No address in the reply (a page of another kind, an error status, a redirect): the next
    // echo may still name it. Whoever wrote the reply, the proxy or the echo, the probe failed.
    throw endpointFailure(std::make_exception_ptr(ProxyError("proxy connected but did not return an external IP")));
}

asio::awaitable<Result> check(ProxySettings settings, Options options) {
    std::exception_ptr lastReason;
    for (const auto& echo : options.endpoints) {
        try {
            co_return co_await ask(settings, echo, options);
        } catch (const EndpointFailed& failure) {
            lastReason = failure.reason;
        }
    }
    if (!lastReason) throw ProxyError("no echo endpoint to ask");
    std::rethrow_exception(lastReason);
}

}  // namespace vorlane::ProxyProbe
