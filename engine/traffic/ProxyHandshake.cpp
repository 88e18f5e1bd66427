// The SOCKS5 and HTTP CONNECT client handshakes of a started SOCKSConnection. SOCKS5 replies are
// read in their exact sizes; the HTTP reply head is read in bulk, and the destination's bytes
// that came with it are kept for the first receive. On failure they leave the connection open;
// the caller cancels it.
#include "engine/model/ProxyError.h"
#include "engine/traffic/ProxyHandshakeCodec.h"
#include "engine/traffic/SOCKSConnection.h"

namespace vorlane {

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

asio::awaitable<void> SOCKSConnection::socks5Greeting(ProxySettings settings) {
    settings.validate();
    const auto method = Socks5Wire::offeredMethod(settings);
    co_await send(Socks5Wire::greeting(settings), false);
    Socks5Wire::checkMethodSelection(co_await readExactly(Socks5Wire::kMethodSelectionSize), method);
    if (method == Socks5Wire::kMethodNoAuthentication) co_return;
    co_await send(Socks5Wire::loginRequest(settings), false);
    Socks5Wire::checkLoginReply(co_await readExactly(Socks5Wire::kLoginReplySize));
}

asio::awaitable<void> SOCKSConnection::socks5Connect(std::string host, std::uint16_t port) {
    co_await send(socks5Request(host, port), false);
    Socks5Wire::ConnectReplyReader reply;
    while (!reply.done()) reply.consume(co_await readExactly(reply.bytesNeeded()));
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
