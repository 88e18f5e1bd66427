// Handshakes against a scripted proxy on loopback: the exact bytes we send, and replies that no
// real proxy of the test machine produces.
#include "engine/traffic/tests/StreamTestSupport.h"
#include "testkit/ScriptedPeer.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using streamtest::toBytes;
using streamtest::toText;
using testkit::ScriptedPeer;

using streamtest::bytes;

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

ProxySettings socks(std::string username = "", std::string password = "") {
    return ProxySettings{"127.0.0.1", 1080, std::move(username), std::move(password), ProxyKind::socks5};
}

ProxySettings http(std::string username = "", std::string password = "") {
    return ProxySettings{"127.0.0.1", 3128, std::move(username), std::move(password), ProxyKind::http};
}

const Bytes kIPv4Success = bytes({0x05, 0x00, 0x00, 0x01, 127, 0, 0, 1, 0x1F, 0x90});

class ScriptedProxyTest : public streamtest::ConnectionTest {
protected:
    std::shared_ptr<SOCKSConnection> startedConnection(const ScriptedPeer& peer, ConnectionLimits limits = {}) {
        auto connection = connectionTo(peer.port(), limits);
        run(connection->start());
        return connection;
    }
};

TEST_F(ScriptedProxyTest, Socks5WithLoginSendsExactBytesAndLeavesTheDestinationsBytes) {
    ScriptedPeer peer({ScriptedPeer::read(3), ScriptedPeer::send(bytes({0x05, 0x02})), ScriptedPeer::read(5),
                       ScriptedPeer::send(bytes({0x01, 0x00})), ScriptedPeer::read(10),
                       ScriptedPeer::send(concat(kIPv4Success, toBytes("early"))), ScriptedPeer::hold()});
    auto connection = startedConnection(peer);
    const auto early = run([&]() -> asio::awaitable<Bytes> {
        co_await connection->openSOCKS5(socks("u", "p"), "192.0.2.10", 443);
        co_return (co_await connection->receive(100)).data;
    }());
    EXPECT_EQ(toText(early), "early");
    EXPECT_EQ(peer.received(), bytes({0x05, 0x01, 0x02,                                          // greeting
                                      0x01, 0x01, 'u', 0x01, 'p',                                // login
                                      0x05, 0x01, 0x00, 0x01, 0xC0, 0x00, 0x02, 0x0A, 0x01, 0xBB}));  // CONNECT
    connection->cancel();
}

TEST_F(ScriptedProxyTest, Socks5Replies) {
    const Bytes noLoginGreeting = bytes({0x05, 0x00});
    struct Case {
        const char* name;
        ProxySettings settings;
        std::vector<ScriptedPeer::Step> script;
        std::optional<std::string> message;  // absent: the tunnel opens
        bool destination = false;
    } cases[] = {
        {"domain bound address",
         socks(),
         {ScriptedPeer::read(3), ScriptedPeer::send(noLoginGreeting), ScriptedPeer::read(1),
          ScriptedPeer::send(bytes({0x05, 0x00, 0x00, 0x03, 3, 'a', '.', 'b', 0x00, 0x50})), ScriptedPeer::hold()},
         std::nullopt},
        {"IPv6 bound address",
         socks(),
         {ScriptedPeer::read(3), ScriptedPeer::send(noLoginGreeting), ScriptedPeer::read(1),
          ScriptedPeer::send(bytes({0x05, 0x00, 0x00, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0})),
          ScriptedPeer::hold()},
         std::nullopt},
        {"no acceptable method",
         socks(),
         {ScriptedPeer::read(3), ScriptedPeer::send(bytes({0x05, 0xFF})), ScriptedPeer::hold()},
         "SOCKS5 rejected the authentication method"},
        {"no-login method chosen though a login was offered",
         socks("u", "p"),
         {ScriptedPeer::read(3), ScriptedPeer::send(noLoginGreeting), ScriptedPeer::hold()},
         "SOCKS5 rejected the authentication method"},
        {"login refused",
         socks("u", "p"),
         {ScriptedPeer::read(3), ScriptedPeer::send(bytes({0x05, 0x02})), ScriptedPeer::read(5),
          ScriptedPeer::send(bytes({0x01, 0x01})), ScriptedPeer::hold()},
         "SOCKS5 rejected the login or password"},
        {"host unreachable",
         socks(),
         {ScriptedPeer::read(3), ScriptedPeer::send(noLoginGreeting), ScriptedPeer::read(1),
          ScriptedPeer::send(bytes({0x05, 0x04, 0x00, 0x01})), ScriptedPeer::hold()},
         "proxy could not open the site (SOCKS5, code 4)",
         true},
        {"SOCKS4 reply",
         socks(),
         {ScriptedPeer::read(3), ScriptedPeer::send(noLoginGreeting), ScriptedPeer::read(1),
          ScriptedPeer::send(bytes({0x00, 0x5A, 0x00, 0x00, 0, 0, 0, 0})), ScriptedPeer::hold()},
         "proxy could not open the site (SOCKS5, code 90)",
         true},
        {"unknown address type",
         socks(),
         {ScriptedPeer::read(3), ScriptedPeer::send(noLoginGreeting), ScriptedPeer::read(1),
          ScriptedPeer::send(bytes({0x05, 0x00, 0x00, 0x07})), ScriptedPeer::hold()},
         "invalid address in SOCKS5 reply"},
        {"closed inside the bound address",
         socks(),
         {ScriptedPeer::read(3), ScriptedPeer::send(noLoginGreeting), ScriptedPeer::read(18),
          ScriptedPeer::send(bytes({0x05, 0x00, 0x00, 0x01, 127, 0})), ScriptedPeer::close()},
         "proxy closed the connection"},
        {"closed before the greeting reply",
         socks(),
         {ScriptedPeer::read(3), ScriptedPeer::close()},
         "proxy closed the connection"},
        {"an HTTP server's error page for the greeting",
         socks(),
         {ScriptedPeer::read(3),
          ScriptedPeer::send("HTTP/1.1 400 Bad Request\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n"
                             "<html><body><h1>400 Bad Request</h1></body></html>"),
          ScriptedPeer::close()},
         "SOCKS5 rejected the authentication method"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.script);
        auto connection = startedConnection(peer);
        const auto failure = failureOf(connection->openSOCKS5(c.settings, "example.com", 443));
        if (!c.message) {
            EXPECT_FALSE(failure) << failure->message;
        } else {
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->message, *c.message);
            EXPECT_EQ(failure->destination, c.destination);
        }
        connection->cancel();
    }
}

// Replies are read in as few reads as they allow: whatever their pieces, the handshake ends after
// the reply's last byte, and the destination's bytes (in the same segment or later) reach the
// first receive, none lost and none twice.
TEST_F(ScriptedProxyTest, Socks5RepliesInPiecesOrWithTheDestinationsBytes) {
    const auto pause = [] { return ScriptedPeer::pause(50ms); };
    struct Case {
        const char* name;
        std::vector<ScriptedPeer::Step> afterRequest;  // the proxy's steps once the CONNECT is in
        std::vector<ScriptedPeer::Step> beforeRequest = {ScriptedPeer::send(bytes({0x05, 0x00}))};
    } cases[] = {
        {"short name reply and the destination's bytes in one segment",
         {ScriptedPeer::send(concat(bytes({0x05, 0x00, 0x00, 0x03, 1, 'x', 0x00, 0x50}), toBytes("hello")))}},
        {"reply with no name and the destination's bytes in one segment",
         {ScriptedPeer::send(concat(bytes({0x05, 0x00, 0x00, 0x03, 0, 0x00, 0x50}), toBytes("hello")))}},
        {"IPv4 reply in two pieces",
         {ScriptedPeer::send(bytes({0x05, 0x00, 0x00, 0x01, 127})), pause(),
          ScriptedPeer::send(concat(bytes({0, 0, 1, 0x1F, 0x90}), toBytes("hello")))}},
        {"IPv6 reply and the destination's bytes in one segment",
         {ScriptedPeer::send(concat(bytes({0x05, 0x00, 0x00, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}),
                                    toBytes("hello")))}},
        {"method reply in two pieces",
         {ScriptedPeer::send(concat(kIPv4Success, toBytes("hello")))},
         {ScriptedPeer::send(bytes({0x05})), pause(), ScriptedPeer::send(bytes({0x00}))}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ScriptedPeer::Step> script{ScriptedPeer::read(3)};
        script.insert(script.end(), c.beforeRequest.begin(), c.beforeRequest.end());
        script.push_back(ScriptedPeer::read(18));  // the CONNECT for example.com:443
        script.insert(script.end(), c.afterRequest.begin(), c.afterRequest.end());
        script.push_back(ScriptedPeer::hold());
        ScriptedPeer peer(script);
        auto connection = startedConnection(peer);
        const auto received = run([&]() -> asio::awaitable<std::string> {
            co_await connection->openSOCKS5(socks(), "example.com", 443);
            co_return toText(co_await connection->readExactly(5));
        }());
        EXPECT_EQ(received, "hello");
        connection->cancel();
    }
}

TEST_F(ScriptedProxyTest, HttpConnectKeepsTheBytesAfterTheHead) {
    const std::string request = "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n"
                                "Proxy-Authorization: Basic dTpw\r\n\r\n";
    ScriptedPeer peer({ScriptedPeer::read(request.size()),
                       ScriptedPeer::send("HTTP/1.1 200 Connection established\r\nVia: x\r\n\r\nearly"),
                       ScriptedPeer::hold()});
    auto connection = startedConnection(peer);
    run(connection->openHTTP(http("u", "p"), "example.com", 443));
    // A relay that took the socket now would lose them: the stream keeps it while they wait.
    EXPECT_FALSE(run(connection->releaseDescriptor()));
    const auto early = run([&]() -> asio::awaitable<Bytes> {
        auto first = (co_await connection->receive(3)).data;
        auto rest = (co_await connection->receive(100)).data;
        first.insert(first.end(), rest.begin(), rest.end());
        co_return first;
    }());
    EXPECT_EQ(toText(early), "early");
    EXPECT_EQ(toText(peer.received()), request);
    connection->cancel();
}

TEST_F(ScriptedProxyTest, HttpConnectReplies) {
    const std::size_t requestSize = SOCKSConnection::httpConnectRequest(http(), "example.com", 443).size();
    struct Case {
        const char* name;
        std::vector<ScriptedPeer::Step> reply;
        std::string message;
        bool destination = false;
    } cases[] = {
        {"407", {ScriptedPeer::send("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n")},
         "HTTP proxy rejected the login or password"},
        {"503", {ScriptedPeer::send("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n")},
         "proxy could not open the site (HTTP 503)", true},
        {"HTTP/2", {ScriptedPeer::send("HTTP/2 200 OK\r\n\r\n")}, "HTTP proxy reply violates the protocol"},
        {"LF only, then closed", {ScriptedPeer::send("HTTP/1.1 200 OK\n\n"), ScriptedPeer::close()},
         "proxy closed the connection"},
        {"a SOCKS5 server's refusal, then closed", {ScriptedPeer::send(bytes({0x05, 0xFF})), ScriptedPeer::close()},
         "proxy closed the connection"},
        {"head over 8192 bytes",
         {ScriptedPeer::send("HTTP/1.1 200 OK\r\nX: " + std::string(9000, 'a') + "\r\n\r\n"), ScriptedPeer::hold()},
         "HTTP proxy sent a reply that is too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ScriptedPeer::Step> script{ScriptedPeer::read(requestSize)};
        script.insert(script.end(), c.reply.begin(), c.reply.end());
        ScriptedPeer peer(script);
        auto connection = startedConnection(peer);
        const auto failure = failureOf(connection->openHTTP(http(), "example.com", 443));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->message, c.message);
        EXPECT_EQ(failure->destination, c.destination);
        connection->cancel();
    }
}

TEST_F(ScriptedProxyTest, SilentProxyIsCutOffByTheHandshakeLimit) {
    for (const auto kind : {ProxyKind::socks5, ProxyKind::http}) {
        SCOPED_TRACE(std::string(rawValue(kind)));
        ScriptedPeer peer({ScriptedPeer::hold()});
        auto connection = startedConnection(peer, ConnectionLimits{.handshake = 200ms});
        const auto began = std::chrono::steady_clock::now();
        const auto failure = failureOf(kind == ProxyKind::http ? connection->openHTTP(http(), "example.com", 443)
                                                               : connection->openSOCKS5(socks(), "example.com", 443));
        EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
        ASSERT_TRUE(failure);
        // The read that the cancelled connection interrupts ends with the platform's error.
        EXPECT_FALSE(failure->isProxyError);
        EXPECT_EQ(failure->code, std::errc::operation_canceled);
        EXPECT_EQ(failure->message, "Operation canceled");
    }
}

TEST_F(ScriptedProxyTest, DeadlineIsWithdrawnWhenTheHandshakeEnds) {
    ScriptedPeer peer({ScriptedPeer::read(3), ScriptedPeer::send(bytes({0x05, 0x00})), ScriptedPeer::read(1),
                       ScriptedPeer::send(kIPv4Success), ScriptedPeer::pause(800ms), ScriptedPeer::send("late"),
                       ScriptedPeer::hold()});
    auto connection = startedConnection(peer, ConnectionLimits{.handshake = 400ms});
    run(connection->openSOCKS5(socks(), "example.com", 443));
    // Well past the limit, the tunnel still works.
    EXPECT_EQ(toText(run(connection->readExactly(4))), "late");
    connection->cancel();
}

TEST_F(ScriptedProxyTest, InvalidSettingsFailBeforeAnythingIsSent) {
    struct Case {
        ProxySettings settings;
        const char* message;
    } cases[] = {
        {ProxySettings{"", 1080, "", "", ProxyKind::socks5}, "enter the proxy address and port"},
        {ProxySettings{"h", 1080, "", "p", ProxyKind::socks5}, "a password requires a login"},
        {ProxySettings{"h", 3128, std::string(256, 'u'), "", ProxyKind::http}, "login or password is longer than 255 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ScriptedPeer peer({ScriptedPeer::hold()});
        auto connection = startedConnection(peer);
        const auto failure = failureOf(c.settings.kind == ProxyKind::http
                                           ? connection->openHTTP(c.settings, "example.com", 443)
                                           : connection->openSOCKS5(c.settings, "example.com", 443));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->message, c.message);
        connection->cancel();
        io.restart();
        io.poll();  // runs the close, which ends the peer's silent wait
        peer.finish();
        EXPECT_TRUE(peer.received().empty());
    }
}

}  // namespace
}  // namespace vorlane
