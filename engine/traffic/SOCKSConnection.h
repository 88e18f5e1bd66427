#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "engine/model/ProxySettings.h"
#include "engine/traffic/HostLookup.h"
#include "engine/traffic/StreamConnection.h"

namespace vorlane {

// How the TCP socket of a connection is set up before it connects.
struct ConnectionParameters {
    // Bind the socket to this network interface (SO_BINDTODEVICE), e.g. to go around a VPN.
    std::optional<std::string> interfaceName;
    // Firewall mark (SO_MARK, needs CAP_NET_ADMIN): the engine marks its own sockets so that
    // its traffic capture never diverts them again.
    std::optional<std::uint32_t> mark;
    // TCP keep-alive: idle 60 s, interval 15 s, count 4.
    bool keepAlive = true;
    // Where a host name is looked up; null: HostLookup::system(). Must outlive the connection.
    HostLookup* names = nullptr;
};

// Time limits of a connection. The defaults are the product's; tests shorten them.
struct ConnectionLimits {
    // From start() until the TCP connection is ready (name lookup and every address included).
    std::chrono::steady_clock::duration start = std::chrono::seconds(15);
    // For a whole proxy handshake (openSOCKS5, openHTTP).
    std::chrono::steady_clock::duration handshake = std::chrono::seconds(20);
};

// The engine's one byte stream: a TCP connection to a proxy (which a handshake then turns into a
// tunnel to the destination) or straight to a destination.
//
// Executors: the connection lives on the executor it is given when that runs one handler at a
// time (a strand, or an io_context made for one thread: a gateway client's, a flow thread's),
// and on a strand of its own made from it otherwise. Its socket, timers and handshake deadline
// live there. Its awaitable operations may be awaited from coroutines on any executor: awaited
// from the connection's own, they run inline in the awaiting coroutine, without a hop or an
// event-loop turn; from elsewhere they run there and complete on the awaiting coroutine's
// executor. cancel() is safe from any thread.
//
// Calling order: construct, start() once, for a proxy one handshake, then any number of sends
// and receives (one of each may be outstanding at once), and cancel() when done, also after a
// failure. Dropping the object without cancel() closes the socket once pending work ends; a
// connection must be dropped before the io_context of its executor is destroyed.
// Failures are thrown as ProxyError or as the platform's std::system_error: the kernel's error
// numbers in std::system_category() (comparable with std::errc), name lookup errors as Asio
// reports them.
class SOCKSConnection final : public StreamConnection {
public:
    // A connection to the proxy of `settings` over the normal route. Callers that must not be
    // diverted by the engine's own capture pass their mark in `parameters`.
    SOCKSConnection(asio::any_io_executor executor, const ProxySettings& settings,
                    ConnectionParameters parameters = {}, ConnectionLimits limits = {});
    // A connection to host:port (an IP address, bracketed or not, or a name that the
    // connection looks up itself) with the caller's socket parameters.
    SOCKSConnection(asio::any_io_executor executor, std::string host, std::uint16_t port,
                    ConnectionParameters parameters, ConnectionLimits limits = {});
    ~SOCKSConnection() override;
    SOCKSConnection(const SOCKSConnection&) = delete;
    SOCKSConnection& operator=(const SOCKSConnection&) = delete;

    // Opens the TCP connection, trying the looked-up addresses in order; returns when one is
    // connected. Throws "server did not respond within 15 s" when the start limit passes first
    // (the connection is then cancelled), "connection cancelled" when cancel() comes first, or
    // the last address's platform error.
    asio::awaitable<void> start();

    asio::awaitable<void> send(Bytes data, bool final) override;
    asio::awaitable<ReceiveResult> receive(std::size_t maximum) override;
    void cancel() override;

    Bytes takeReadAhead() override;
    asio::awaitable<platform::UniqueFd> releaseDescriptor() override;
    asio::awaitable<std::optional<asio::ip::tcp::socket>> releaseSocket(asio::any_io_executor executor) override;

    // Exactly `count` bytes, never more; "proxy closed the connection" when the stream ends
    // first.
    asio::awaitable<Bytes> readExactly(std::size_t count);

    // The SOCKS5 handshake to host:port under the handshake limit.
    asio::awaitable<void> openSOCKS5(ProxySettings settings, std::string host, std::uint16_t port);
    // The HTTP CONNECT handshake to host:port under the handshake limit.
    asio::awaitable<void> openHTTP(ProxySettings settings, std::string host, std::uint16_t port);
    // The two SOCKS5 steps on their own, without the handshake limit: validation, method
    // selection and login; then the CONNECT request and its reply.
    asio::awaitable<void> socks5Greeting(ProxySettings settings);
    asio::awaitable<void> socks5Connect(std::string host, std::uint16_t port);

    static Bytes socks5Request(std::string_view host, std::uint16_t port);
    static Bytes httpConnectRequest(const ProxySettings& settings, std::string_view host, std::uint16_t port);

    struct Core;  // the state on the connection's executor, private to the implementation

private:
    class HandshakeDeadline;
    // Sends a handshake request whole, then returns the first bytes of its reply, at most
    // `maximum` (none: the stream ended).
    asio::awaitable<Bytes> exchange(Bytes request, std::size_t maximum);
    // exchange() for a reply of exactly `count` bytes; "proxy closed the connection" when the
    // stream ends first.
    asio::awaitable<Bytes> exchangeExactly(Bytes request, std::size_t count);
    // Cancels the connection when a handshake outlasts its limit; withdrawn when it ends.
    void armHandshakeDeadline();
    void withdrawHandshakeDeadline();

    std::shared_ptr<Core> core_;
    // The destination's bytes that came with a proxy's reply head, returned by the next receives
    // before the socket is read again (the receiving side only).
    Bytes early_;
};

}  // namespace vorlane
