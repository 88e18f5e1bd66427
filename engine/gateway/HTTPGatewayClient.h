#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "engine/model/UpstreamTarget.h"
#include "engine/traffic/StreamConnection.h"
#include "engine/traffic/UpstreamConnector.h"

namespace vorlane {

// Where a browser's request may go: a target, or the refusal's text.
using GatewayResolve = std::function<std::variant<UpstreamTarget, std::string>(const std::string& host, std::uint16_t port)>;

// Serves one browser connection of the local HTTP gateway: reads the proxy request head, asks
// the owner where it goes, answers a refusal with 403 and a failed upstream with 502, opens a
// tunnel (200) or forwards the rewritten head of a plain request, then relays both ways until
// both have ended. One connection carries exactly one request or tunnel.
//
// The browser socket lives on the client's own strand, where run() also runs. close() may be
// called from any thread, any number of times.
class HTTPGatewayClient : public std::enable_shared_from_this<HTTPGatewayClient> {
public:
    struct Callbacks {
        GatewayResolve resolve;
        UpstreamConnect connect;
        std::function<void(const std::string&)> failed;
        std::function<void(std::size_t)> counted;
        std::function<void()> opened;
        std::function<void()> finished;
    };

    static constexpr std::chrono::seconds kHeadTimeLimit{30};
    static constexpr std::size_t kHeadReadSize = 16384;
    static constexpr std::size_t kHeadLimit = 65535;
    static constexpr std::size_t kRelayReadSize = 65536;

    static constexpr std::string_view kRefused = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    static constexpr std::string_view kUpstreamFailed =
        "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    static constexpr std::string_view kTunnelOpen = "HTTP/1.1 200 Connection Established\r\n\r\n";

    HTTPGatewayClient(asio::ip::tcp::socket connection, Callbacks callbacks,
                      std::chrono::steady_clock::duration headTimeLimit = kHeadTimeLimit);

    // Serves the connection to its end; never throws and always ends with the client closed.
    asio::awaitable<void> run();
    void close();
    // The client's strand, on which run() must be spawned.
    asio::any_io_executor executor() { return connection_.get_executor(); }

private:
    struct ReadResult {
        Bytes data;
        bool isComplete = false;
    };
    asio::awaitable<ReadResult> read(std::size_t maximum);
    asio::awaitable<void> write(std::string_view bytes, bool final);
    asio::awaitable<void> write(const Bytes& bytes, bool final);
    asio::awaitable<void> serve();
    asio::awaitable<void> relay(std::shared_ptr<StreamConnection> upstream);
    asio::awaitable<void> pumpToUpstream(std::shared_ptr<StreamConnection> upstream);
    asio::awaitable<void> pumpToClient(std::shared_ptr<StreamConnection> upstream);
    // The relay between two sockets, bytes moved inside the kernel through a pipe.
    asio::awaitable<void> splicePump(asio::ip::tcp::socket& from, asio::ip::tcp::socket& to);

    asio::ip::tcp::socket connection_;
    // The upstream's socket, once the stream handed it over for a kernel relay (strand only).
    std::optional<asio::ip::tcp::socket> upstreamSocket_;
    asio::steady_timer headTimer_;
    const Callbacks callbacks_;
    std::mutex mutex_;  // guards closed_ and upstream_
    bool closed_ = false;
    std::shared_ptr<StreamConnection> upstream_;
};

}  // namespace vorlane
