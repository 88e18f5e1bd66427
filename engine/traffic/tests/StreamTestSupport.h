#pragma once
// Shared by the connection tests of this folder: an io_context fixture and error capture.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <asio/io_context.hpp>

#include "engine/model/ProxyError.h"
#include "engine/traffic/SOCKSConnection.h"
#include "testkit/AsyncRun.h"
#include "testkit/LocalWebServer.h"

namespace vorlane::streamtest {

inline Bytes toBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
inline Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}
inline std::string toText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

inline const std::string kPageBody = "hello from the local server\n";
inline const std::string kPageRequest = "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";

// The destination of fetches: answers every request with 200 and kPageBody.
inline testkit::LocalWebServer::Handler pageHandler() {
    return [](const testkit::WebRequest&) { return testkit::WebReply::text(200, kPageBody); };
}

// Whether `response` is the server's complete 200 answer with kPageBody.
inline bool isPageResponse(const std::string& response) {
    return response.starts_with("HTTP/1.1 200 ") && response.ends_with("\r\n\r\n" + kPageBody);
}

// What a failed operation threw.
struct Failure {
    std::string message;
    bool isProxyError = false;
    bool destination = false;
    std::error_code code;  // for std::system_error
};

class ConnectionTest : public ::testing::Test {
protected:
    template <class T>
    T run(asio::awaitable<T> work) {
        return testkit::runAsync(io, std::move(work));
    }

    // Runs `work` and reports how it failed; absent when it succeeded.
    template <class T>
    std::optional<Failure> failureOf(asio::awaitable<T> work) {
        try {
            run(std::move(work));
        } catch (const ProxyError& error) {
            return Failure{error.message(), true, error.destination(), {}};
        } catch (const std::system_error& error) {
            return Failure{error.what(), false, false, error.code()};
        }
        return std::nullopt;
    }

    std::shared_ptr<SOCKSConnection> connectionTo(std::uint16_t port, ConnectionLimits limits = {}) {
        return std::make_shared<SOCKSConnection>(io.get_executor(), "127.0.0.1", port, ConnectionParameters{}, limits);
    }

    // Reads until the peer finishes sending.
    static asio::awaitable<Bytes> readToEnd(StreamConnection& connection) {
        Bytes all;
        while (true) {
            auto result = co_await connection.receive(65536);
            all.insert(all.end(), result.data.begin(), result.data.end());
            if (result.isComplete) co_return all;
        }
    }

    // Made for one thread, as the engine's connection loops are: a connection then lives on
    // it as it is, and the test's coroutines await its operations inline.
    asio::io_context io{1};
};

}  // namespace vorlane::streamtest
