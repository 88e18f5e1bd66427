#pragma once
// The engine's HTTP(S) client: GET requests with a status and a body back, several at once.
#include <chrono>
#include <cstddef>
#include <exception>
#include <string>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

namespace vorlane {

struct HttpRequest {
    std::string url;
    // The longest the request may go without progress (connecting, the proxy tunnel, the TLS
    // handshake, waiting for the answer, or between two pieces of the body).
    std::chrono::milliseconds idleTimeout{std::chrono::seconds(20)};
    // The longest the whole request may take, however steadily the bytes trickle in.
    std::chrono::milliseconds totalTimeout{std::chrono::seconds(60)};
};

struct HttpResponse {
    long status = 0;  // the HTTP status code
    std::string body;
};

// Why a request got no response.
class HttpError : public std::exception {
public:
    enum class Kind {
        timedOut,   // a time-out of the request passed
        cancelled,  // the client was invalidated
        failed,     // any other transport failure (refused, unreachable, TLS, body too large)
    };

    HttpError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    Kind kind_;
    std::string message_;
};

using HttpResult = std::variant<HttpResponse, HttpError>;

// An HTTP client with fixed settings (proxy, trust, user agent). Thread-safe.
class HttpClient {
public:
    virtual ~HttpClient() = default;

    // Sends every request at the same time and waits for all of them; the results come in the
    // order of the requests. A request's failure is its result, never an exception.
    virtual asio::awaitable<std::vector<HttpResult>> fetchAll(std::vector<HttpRequest> requests) = 0;

    // Cancels the requests in flight and fails every later one with Kind::cancelled.
    virtual void invalidate() = 0;

    // One request; its failure is thrown as HttpError.
    asio::awaitable<HttpResponse> fetch(HttpRequest request);
};

}  // namespace vorlane
