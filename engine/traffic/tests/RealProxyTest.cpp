// Handshakes against real proxies from Debian's packages, started by the test on 127.0.0.1,
// with a local HTTP server as the destination.
#include <memory>

#include "engine/traffic/tests/StreamTestSupport.h"
#include "testkit/ProxyPeers.h"
#include "testkit/ScriptedPeer.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using streamtest::toBytes;
using streamtest::toText;
using testkit::Login;

enum class Peer { microsocks, microsocksWithLogin, dante, tinyproxy, tinyproxyWithLogin };

const Login kLogin{"vorlane", "s3cret-w0rd"};  // tinyproxy's configuration takes no spaces or colons

std::unique_ptr<testkit::ProxyPeer> startPeer(Peer peer) {
    switch (peer) {
        case Peer::microsocks: return testkit::startMicrosocks();
        case Peer::microsocksWithLogin: return testkit::startMicrosocks(kLogin);
        case Peer::dante: return testkit::startDante();
        case Peer::tinyproxy: return testkit::startTinyproxy();
        case Peer::tinyproxyWithLogin: return testkit::startTinyproxy(kLogin);
    }
    return nullptr;
}

std::string peerName(const testing::TestParamInfo<Peer>& info) {
    const char* names[] = {"microsocks", "microsocksWithLogin", "dante", "tinyproxy", "tinyproxyWithLogin"};
    return names[static_cast<int>(info.param)];
}

class RealProxyTest : public streamtest::ConnectionTest, public testing::WithParamInterface<Peer> {
protected:
    void SetUp() override { proxy = startPeer(GetParam()); }

    // Starts a connection to the proxy and runs the handshake of its kind to host:port.
    asio::awaitable<void> open(std::shared_ptr<SOCKSConnection> connection, ProxySettings settings, std::string host,
                               std::uint16_t port) {
        co_await connection->start();
        if (settings.kind == ProxyKind::http)
            co_await connection->openHTTP(settings, host, port);
        else
            co_await connection->openSOCKS5(settings, host, port);
    }

    std::shared_ptr<SOCKSConnection> connection() {
        return std::make_shared<SOCKSConnection>(io.get_executor(), proxy->settings());
    }

    std::unique_ptr<testkit::ProxyPeer> proxy;
    testkit::LocalWebServer server{streamtest::pageHandler()};
};

TEST_P(RealProxyTest, FetchesFromTheLocalServerThroughTheTunnel) {
    auto tunnel = connection();
    const auto response = run([&]() -> asio::awaitable<Bytes> {
        co_await open(tunnel, proxy->settings(), testkit::kLoopback, server.port());
        co_await tunnel->send(toBytes(streamtest::kPageRequest), false);
        co_return co_await readToEnd(*tunnel);
    }());
    EXPECT_TRUE(streamtest::isPageResponse(toText(response))) << toText(response);
    EXPECT_EQ(server.requests().size(), 1u);
    tunnel->cancel();
}

TEST_P(RealProxyTest, ClosedDestinationPortIsTheDestinationsFailure) {
    auto tunnel = connection();
    const auto failure = failureOf(open(tunnel, proxy->settings(), testkit::kLoopback, testkit::unusedPort()));
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->isProxyError) << failure->message;
    EXPECT_TRUE(failure->destination) << failure->message;
    const bool http = proxy->settings().kind == ProxyKind::http;
    // Each proxy names the refusal in its own way: microsocks and dante with the SOCKS5 code
    // "connection refused" (5), tinyproxy with "500 Unable to connect".
    EXPECT_EQ(failure->message,
              http ? "proxy could not open the site (HTTP 500)" : "proxy could not open the site (SOCKS5, code 5)");
    tunnel->cancel();
}

// Spoken to in the other protocol, a proxy fails the handshake as any server that answers so:
// the SOCKS5 servers close the connection (microsocks after a SOCKS5 refusal), tinyproxy waits
// for the rest of a line until the handshake limit cuts it off. Nothing reaches the destination.
// Only tinyproxy's handshake is given a short limit, the one it waits for: a SOCKS5 server has
// the usual limit to close in (dante hands each connection to a process of its own, which takes
// its time on a busy machine).
TEST_P(RealProxyTest, SpokenToInTheOtherProtocol) {
    auto settings = proxy->settings();
    const bool tinyproxy = settings.kind == ProxyKind::http;
    settings.kind = tinyproxy ? ProxyKind::socks5 : ProxyKind::http;
    ConnectionLimits limits;
    if (tinyproxy) limits.handshake = 500ms;
    auto tunnel = std::make_shared<SOCKSConnection>(io.get_executor(), settings, ConnectionParameters{}, limits);
    const auto failure = failureOf(open(tunnel, settings, testkit::kLoopback, server.port()));
    ASSERT_TRUE(failure);
    if (tinyproxy) {
        EXPECT_EQ(failure->code, std::errc::operation_canceled) << failure->message;
    } else {
        EXPECT_EQ(failure->message, "proxy closed the connection");
    }
    EXPECT_FALSE(failure->destination);
    EXPECT_TRUE(server.requests().empty());
    tunnel->cancel();
}

class RealProxyLoginTest : public RealProxyTest {};

TEST_P(RealProxyLoginTest, WrongOrMissingLogin) {
    const bool http = proxy->settings().kind == ProxyKind::http;
    struct Case {
        const char* name;
        std::string username;
        std::string password;
        std::string message;
        bool destination = false;
    } cases[] = {
        // tinyproxy answers wrong credentials with 401 rather than 407: a refused login all the same.
        {"wrong password", kLogin.username, "wrong",
         http ? "HTTP proxy rejected the login or password" : "SOCKS5 rejected the login or password"},
        {"no login", "", "",
         http ? "HTTP proxy rejected the login or password" : "SOCKS5 rejected the authentication method"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = proxy->settings();
        settings.username = c.username;
        settings.password = c.password;
        auto tunnel = connection();
        const auto failure = failureOf(open(tunnel, settings, testkit::kLoopback, server.port()));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->message, c.message);
        EXPECT_EQ(failure->destination, c.destination);
        tunnel->cancel();
    }
    EXPECT_TRUE(server.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Peers, RealProxyTest,
                         testing::Values(Peer::microsocks, Peer::microsocksWithLogin, Peer::dante, Peer::tinyproxy,
                                         Peer::tinyproxyWithLogin),
                         peerName);
INSTANTIATE_TEST_SUITE_P(Peers, RealProxyLoginTest, testing::Values(Peer::microsocksWithLogin, Peer::tinyproxyWithLogin),
                         peerName);

}  // namespace
}  // namespace vorlane
