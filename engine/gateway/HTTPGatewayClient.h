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

#include "engine/gateway/HeadDeadlines.h"
#include "engine/model/UpstreamTarget.h"
#include "engine/traffic/SocketStream.h"
#include "engine/traffic/StreamConnection.h"
#include "engine/traffic/StreamRelay.h"
#include "engine/traffic/UpstreamConnector.h"

namespace vorlane {

// Where a browser's request may go: a target, or the refusal's text.
using GatewayResolution = std::variant<UpstreamTarget, std::string>;
using GatewayResolve = std::function<GatewayResolution(const std::string& host, std::uint16_t port)>;
// The same, for an owner that may have to wait before it decides (to learn which addresses a
// name leads to, say).
using GatewayResolveAsync = std::function<asio::awaitable<GatewayResolution>(std::string host, std::uint16_t port)>;
// A resolve that decides at once, in the form of one that may wait.
GatewayResolveAsync decidingAtOnce(GatewayResolve resolve);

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
        GatewayResolveAsync resolve;
        UpstreamConnect connect;
        std::function<void(const std::string&)> failed;
        std::function<void(std::size_t)> counted;
        std::function<void()> opened;
        std::function<void()> finished;
    };

    static constexpr std::chrono::seconds kHeadTimeLimit{30};
    static constexpr std::size_t kHeadReadSize = 16384;
    static constexpr std::size_t kHeadLimit = 65535;

    static constexpr std::string_view kRefused = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    static constexpr std::string_view kUpstreamFailed =
        "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    static constexpr std::string_view kTunnelOpen = "HTTP/1.1 200 Connection Established\r\n\r\n";

    // `pipes`: the kernel relay's pipes, shared by the gateway's clients (empty: pipes of their own).
    // `deadlines`: the head time limits of the clients of the connection's executor (empty: a
    // timer of its own). The time limit counts from here.
    HTTPGatewayClient(asio::ip::tcp::socket connection, Callbacks callbacks,
                      std::chrono::steady_clock::duration headTimeLimit = kHeadTimeLimit,
                      std::shared_ptr<platform::PipePool> pipes = nullptr,
                      std::shared_ptr<HeadDeadlines> deadlines = nullptr);

    // Serves the connection to its end; never throws and always ends with the client closed.
    asio::awaitable<void> run();
    void close();
    // The client's strand, on which run() must be spawned.
    asio::any_io_executor executor() { return executor_; }

private:
    asio::awaitable<void> write(std::string_view bytes, bool final);
    asio::awaitable<void> serve();
    void cancelHeadLimit();

    const asio::any_io_executor executor_;
    const std::shared_ptr<SocketStream> browser_;
    const std::chrono::steady_clock::time_point headDeadline_;
    const std::shared_ptr<HeadDeadlines> deadlines_;
    const Callbacks callbacks_;
    const std::shared_ptr<platform::PipePool> pipes_;
    std::mutex mutex_;  // guards closed_, headLimit_, upstream_ and relay_
    bool closed_ = false;
    std::optional<std::uint64_t> headLimit_;  // while pending
    std::shared_ptr<StreamConnection> upstream_;
    std::shared_ptr<StreamRelay> relay_;
};

}  // namespace vorlane
