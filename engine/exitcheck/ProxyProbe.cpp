#include "engine/exitcheck/ProxyProbe.h"

#include <atomic>
#include <memory>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "engine/model/AnsweredKind.h"
#include "engine/support/Text.h"
#include "engine/traffic/ProxyHandshakeCodec.h"

namespace vorlane::ProxyProbe {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kReplyCap = 16384;
// An endpoint that fails this close to its deadline is reported as having run out of time.
constexpr std::chrono::milliseconds kDeadlineMargin{500};
constexpr const char* kNoExitAddress = "proxy connected but did not return an external IP";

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

std::string seconds(std::chrono::milliseconds duration) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

// One endpoint's connections and timers, cancelled on every way out: the connection through the
// proxy, and a second one that asks the server whether it speaks the other protocol. The flags
// are set by timers and by the question, and read by the endpoint's own coroutine.
struct Attempt {
    std::shared_ptr<SOCKSConnection> connection;
    std::shared_ptr<SOCKSConnection> question;
    std::shared_ptr<asio::steady_timer> deadline;
    std::shared_ptr<asio::steady_timer> patience;
    struct Flags {
        std::atomic<bool> outOfTime{false};   // the deadline cancelled the connection
        std::atomic<bool> asked{false};       // the question was put
        std::atomic<bool> otherKind{false};   // ... and the server answered as the other kind
    };
    std::shared_ptr<Flags> flags = std::make_shared<Flags>();

    Attempt(const asio::any_io_executor& executor, const ProxySettings& settings, const Options& options)
        : connection(std::make_shared<SOCKSConnection>(executor, settings, options.parameters)),
          question(std::make_shared<SOCKSConnection>(executor, settings, options.parameters)) {}
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;
    ~Attempt() {
        if (deadline) deadline->cancel();
        if (patience) patience->cancel();
        connection->cancel();
        question->cancel();
    }
};

// Puts the question on the attempt's second connection: does the server speak `kind`? A yes
// cancels the connection through the proxy, whose pending step then fails. The caller has set
// `asked` (the question is put once).
asio::awaitable<bool> askOtherKind(std::shared_ptr<SOCKSConnection> question, ProxyKind kind,
                                   std::shared_ptr<Attempt::Flags> flags, std::weak_ptr<SOCKSConnection> through) {
    bool speaks = false;
    try {
        co_await question->start();
        speaks = co_await question->answersAs(kind);
    } catch (const std::exception&) {
    }
    if (speaks) {
        flags->otherKind = true;
        if (auto connection = through.lock()) connection->cancel();
    }
    co_return speaks;
}

// The question with a time limit of its own (the patience), for a server that has already
// given its answer to the first connection; no, when it was put already.
asio::awaitable<bool> askNow(Attempt& attempt, ProxyKind kind, const Options& options) {
    if (attempt.flags->asked.exchange(true)) co_return false;
    auto executor = co_await asio::this_coro::executor;
    attempt.patience = std::make_shared<asio::steady_timer>(executor, options.patience);
    attempt.patience->async_wait([weak = std::weak_ptr<SOCKSConnection>(attempt.question)](std::error_code error) {
        if (error) return;
        if (auto question = weak.lock()) question->cancel();
    });
    co_return co_await askOtherKind(attempt.question, kind, attempt.flags, attempt.connection);
}

// The SOCKS5 greeting, with an eye on an HTTP proxy set up as SOCKS5: it waits for the rest of
// a request line and never answers a greeting. A server still silent after the patience is
// asked on the second connection whether it speaks HTTP, while the greeting goes on waiting;
// one that closed or reset the connection without a word is asked then. A server that speaks
// HTTP fails the greeting with that finding; a greeting the deadline cut short fails with the
// time it had.
asio::awaitable<void> greet(Attempt& attempt, const ProxySettings& settings, const Options& options) {
    auto executor = co_await asio::this_coro::executor;
    attempt.patience = std::make_shared<asio::steady_timer>(executor, options.patience);
    attempt.patience->async_wait([executor, question = attempt.question, flags = attempt.flags,
                                  through = std::weak_ptr<SOCKSConnection>(attempt.connection)](std::error_code error) {
        if (error || flags->asked.exchange(true)) return;
        asio::co_spawn(executor, askOtherKind(question, ProxyKind::http, flags, through), asio::detached);
    });
    std::exception_ptr failure;
    try {
        co_await attempt.connection->socks5Greeting(settings);
    } catch (...) {
        failure = std::current_exception();
    }
    attempt.patience->cancel();
    if (!failure) {
        attempt.question->cancel();
        co_return;
    }
    // A SOCKS5 server that refused the greeting said so in SOCKS5; one that closed or reset the
    // connection said nothing.
    const bool answeredInSocks5 = [&] {
        try {
            std::rethrow_exception(failure);
        } catch (const ProxyError& error) {
            return error.message() != "proxy closed the connection";
        } catch (...) {
            return false;
        }
    }();
    if (!answeredInSocks5 && !attempt.flags->outOfTime) co_await askNow(attempt, ProxyKind::http, options);
    if (attempt.flags->otherKind) throw ProxyError(AnsweredKind::errorText(ProxyKind::http));
    if (attempt.flags->outOfTime) throw ProxyError("proxy did not answer within " + seconds(options.deadline) + " s");
    std::rethrow_exception(failure);
}

}  // namespace

ExitUnknown::ExitUnknown() : ProxyError(kNoExitAddress) {}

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
    Attempt attempt(executor, settings, options);
    auto& connection = *attempt.connection;
    co_await connection.start();

    // The deadline only cancels the connections; whatever step is pending then fails.
    attempt.deadline = std::make_shared<asio::steady_timer>(executor, options.deadline);
    attempt.deadline->async_wait([flags = attempt.flags, through = std::weak_ptr<SOCKSConnection>(attempt.connection),
                                  question = std::weak_ptr<SOCKSConnection>(attempt.question)](std::error_code error) {
        if (error) return;
        flags->outOfTime = true;
        if (auto target = through.lock()) target->cancel();
        if (auto target = question.lock()) target->cancel();
    });

    if (settings.kind == ProxyKind::socks5) co_await greet(attempt, settings, options);

    const auto endpointFailure = [&](std::exception_ptr error, bool carried) {
        if (Clock::now() - started >= options.deadline - kDeadlineMargin) {
            error = std::make_exception_ptr(
                ProxyError(echo.host + " did not answer through the proxy within " + seconds(options.deadline) + " s"));
        }
        return EndpointFailed{error, carried};
    };

    Bytes reply;
    std::exception_ptr readFailure;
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
        readFailure = std::current_exception();
    }

    const std::string text =
        text::decodeUtf8Lossy(std::string_view(reinterpret_cast<const char*>(reply.data()), reply.size()));
    const auto status = replyStatus(text);
    // An HTTP proxy answers in HTTP whatever it thinks of the request. A server that answers in
    // SOCKS5, or that says nothing of the kind and then answers a SOCKS5 greeting, is a SOCKS5
    // proxy set up as HTTP.
    if (settings.kind == ProxyKind::http && !status && !attempt.flags->outOfTime) {
        if (Socks5Wire::isSocks5Answer(reply) || co_await askNow(attempt, ProxyKind::socks5, options))
            throw ProxyError(AnsweredKind::errorText(ProxyKind::socks5));
    }
    if (readFailure) throw endpointFailure(readFailure, false);

    const Answer answer = Answer::parse(text);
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
    // Whether the reply came from behind the proxy. Through a SOCKS5 tunnel any HTTP reply is the
    // echo's. An HTTP proxy answers for itself when it refuses (403), cannot reach the echo
    // (502, 504) or is out of order (500, 503); a success or a redirect is the echo's own.
    constexpr std::int64_t kFirstSuccess = 200;
    constexpr std::int64_t kFirstClientError = 400;
    const bool carried = settings.kind == ProxyKind::socks5
                             ? status.has_value()
                             : status && *status >= kFirstSuccess && *status < kFirstClientError;
    throw endpointFailure(std::make_exception_ptr(ProxyError(kNoExitAddress)), carried);
}

asio::awaitable<Result> check(ProxySettings settings, Options options) {
    std::exception_ptr lastReason;
    bool carried = false;
    for (const auto& echo : options.endpoints) {
        try {
            co_return co_await ask(settings, echo, options);
        } catch (const EndpointFailed& failure) {
            lastReason = failure.reason;
            carried = carried || failure.carried;
        }
    }
    if (carried) throw ExitUnknown();
    if (!lastReason) throw ProxyError("no echo endpoint to ask");
    std::rethrow_exception(lastReason);
}

}  // namespace vorlane::ProxyProbe
