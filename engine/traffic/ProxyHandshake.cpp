// The SOCKS5 and HTTP CONNECT client handshakes of a started SOCKSConnection. Each SOCKS5 request
// and the first read of its reply are one step on the connection's executor: the method and login
// replies are read in their exact sizes, a CONNECT reply at first in the size of the usual one.
// The HTTP reply head is read in bulk. The destination's bytes that came with a reply are kept
// for the first receive. On failure they leave the connection open; the caller cancels it.
#include "engine/model/ProxyError.h"
#include "engine/traffic/ProxyHandshakeCodec.h"
#include "engine/traffic/SOCKSConnection.h"

namespace vorlane {
namespace {

// A CONNECT reply with an IPv4 bound address: header, address and port.
constexpr std::size_t kIPv4ReplySize = 4 + 4 + 2;

}  // namespace

class SOCKSConnection::HandshakeDeadline {
public:
    explicit HandshakeDeadline(SOCKSConnection& connection) : connection_(connection) {
        connection_.armHandshakeDeadline();
    }
    ~HandshakeDeadline() { connection_.withdrawHandshakeDeadline(); }
    HandshakeDeadline(const HandshakeDeadline&) = delete;
    HandshakeDeadline& operator=(const HandshakeDeadline&) = delete;

private:
    SOCKSConnection& connection_;
};

Bytes SOCKSConnection::socks5Request(std::string_view host, std::uint16_t port) {
    return Socks5Wire::connectRequest(host, port);
}

Bytes SOCKSConnection::httpConnectRequest(const ProxySettings& settings, std::string_view host, std::uint16_t port) {
    return HttpConnectWire::request(settings, host, port);
}

asio::awaitable<void> SOCKSConnection::openSOCKS5(ProxySettings settings, std::string host, std::uint16_t port) {
    HandshakeDeadline deadline(*this);
    co_await socks5Greeting(std::move(settings));
    co_await socks5Connect(std::move(host), port);
}

asio::awaitable<Bytes> SOCKSConnection::exchangeExactly(Bytes request, std::size_t count) {
    Bytes reply = co_await exchange(std::move(request), count);
    if (reply.empty()) throw ProxyError("proxy closed the connection");
    if (reply.size() < count) {
        const Bytes rest = co_await readExactly(count - reply.size());
        reply.insert(reply.end(), rest.begin(), rest.end());
    }
    co_return reply;
}

asio::awaitable<void> SOCKSConnection::socks5Greeting(ProxySettings settings) {
    settings.validate();
    const auto method = Socks5Wire::offeredMethod(settings);
    Socks5Wire::checkMethodSelection(
        co_await exchangeExactly(Socks5Wire::greeting(settings), Socks5Wire::kMethodSelectionSize), method);
    if (method == Socks5Wire::kMethodNoAuthentication) co_return;
    Socks5Wire::checkLoginReply(co_await exchangeExactly(Socks5Wire::loginRequest(settings), Socks5Wire::kLoginReplySize));
}

asio::awaitable<void> SOCKSConnection::socks5Connect(std::string host, std::uint16_t port) {
    // Most proxies reply with an IPv4 bound address: that whole reply comes in one read. Any
    // other is read to its end; the destination's bytes that came with it (only after a reply
    // shorter than that) stay for the first receives.
    Bytes bytes = co_await exchange(socks5Request(host, port), kIPv4ReplySize);
    if (bytes.empty()) throw ProxyError("proxy closed the connection");
    Socks5Wire::ConnectReplyReader reply;
    std::size_t used = 0;
    while (!reply.done()) {
        const std::size_t needed = reply.bytesNeeded();
        if (bytes.size() - used < needed) {
            const Bytes rest = co_await readExactly(needed - (bytes.size() - used));
            bytes.insert(bytes.end(), rest.begin(), rest.end());
        }
        const auto part = bytes.begin() + static_cast<long>(used);
        reply.consume(Bytes(part, part + static_cast<long>(needed)));
        used += needed;
    }
    early_.assign(bytes.begin() + static_cast<long>(used), bytes.end());
}

asio::awaitable<void> SOCKSConnection::openHTTP(ProxySettings settings, std::string host, std::uint16_t port) {
    settings.validate();
    HandshakeDeadline deadline(*this);
    co_await send(httpConnectRequest(settings, host, port), false);
    HttpConnectWire::ReplyHeadReader head;
    for (bool complete = false; !complete;) {
        auto chunk = co_await receive(HttpConnectWire::kMaximumHeadSize);
        std::size_t used = 0;
        while (!complete && used < chunk.data.size()) complete = head.consume(chunk.data[used++]);
        if (complete) {
            early_.assign(chunk.data.begin() + static_cast<long>(used), chunk.data.end());
        } else if (chunk.isComplete) {
            throw ProxyError("proxy closed the connection");
        }
    }
    HttpConnectWire::checkStatus(HttpConnectWire::statusCode(head.head()));
}

}  // namespace vorlane
