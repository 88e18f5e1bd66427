#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "engine/traffic/tests/StreamTestSupport.h"
#include "testkit/Eventually.h"
#include "testkit/ProxyPeers.h"
#include "testkit/ScriptedPeer.h"
#include "testkit/Subprocess.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using streamtest::toBytes;
using streamtest::toText;
using testkit::ScriptedPeer;

// A loopback listener whose accept queue is full: further connects to it never complete, which
// is how a server that does not answer looks to a client.
class UnansweringServer {
public:
    UnansweringServer() {
        const auto listener = testkit::listenOnLoopback(0);
        listener_ = listener.fd;
        port_ = listener.port;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port_);
        filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~UnansweringServer() {
        ::close(filler_);
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    int filler_ = -1;
    std::uint16_t port_ = 0;
};

class SOCKSConnectionTest : public streamtest::ConnectionTest {};

TEST_F(SOCKSConnectionTest, CarriesBytesBothWays) {
    ScriptedPeer peer({ScriptedPeer::read(5), ScriptedPeer::send("world"), ScriptedPeer::hold()});
    auto connection = connectionTo(peer.port());
    const auto reply = run([&]() -> asio::awaitable<std::string> {
        co_await connection->start();
        co_await connection->send(toBytes("hello"), false);
        co_return toText(co_await connection->readExactly(5));
    }());
    EXPECT_EQ(reply, "world");
    EXPECT_EQ(toText(peer.received()), "hello");
    connection->cancel();
}

TEST_F(SOCKSConnectionTest, FinalSendClosesOnlyTheSendingDirection) {
    // The peer holds until it sees the end of our stream, then still answers.
    ScriptedPeer peer({ScriptedPeer::read(5), ScriptedPeer::hold(), ScriptedPeer::send("bye")});
    auto connection = connectionTo(peer.port());
    const auto reply = run([&]() -> asio::awaitable<Bytes> {
        co_await connection->start();
        co_await connection->send(toBytes("hello"), true);
        co_return co_await readToEnd(*connection);
    }());
    EXPECT_EQ(toText(reply), "bye");
    EXPECT_TRUE(peer.finish());
    connection->cancel();
}

TEST_F(SOCKSConnectionTest, ReceiveReportsTheEndOfTheStream) {
    ScriptedPeer peer({ScriptedPeer::send("last"), ScriptedPeer::close()});
    auto connection = connectionTo(peer.port());
    const auto results = run([&]() -> asio::awaitable<std::vector<ReceiveResult>> {
        co_await connection->start();
        std::vector<ReceiveResult> all;
        do all.push_back(co_await connection->receive(100));
        while (!all.back().isComplete);
        co_return all;
    }());
    Bytes data;
    for (const auto& r : results) data.insert(data.end(), r.data.begin(), r.data.end());
    EXPECT_EQ(toText(data), "last");
    EXPECT_TRUE(results.back().data.empty());
    connection->cancel();
}

TEST_F(SOCKSConnectionTest, ExactReads) {
    struct Case {
        const char* name;
        std::vector<ScriptedPeer::Step> script;
        std::size_t count;
        std::optional<std::string> expected;  // absent: "proxy closed the connection"
        std::string rest;                     // what a later receive still gets
    } cases[] = {
        {"zero bytes", {ScriptedPeer::send("ab"), ScriptedPeer::hold()}, 0, "", "ab"},
        {"short then closed", {ScriptedPeer::send("ab"), ScriptedPeer::close()}, 4, std::nullopt, ""},
        {"closed at once", {ScriptedPeer::close()}, 1, std::nullopt, ""},
        {"three segments",
         {ScriptedPeer::send("a"), ScriptedPeer::pause(), ScriptedPeer::send("b"), ScriptedPeer::pause(),
          ScriptedPeer::send("cd"), ScriptedPeer::hold()},
         4, "abcd", ""},
        {"takes no byte beyond the count", {ScriptedPeer::send("abcdef"), ScriptedPeer::hold()}, 4, "abcd", "ef"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.script);
        auto connection = connectionTo(peer.port());
        run(connection->start());
        if (c.expected) {
            EXPECT_EQ(toText(run(connection->readExactly(c.count))), *c.expected);
            if (!c.rest.empty()) {
                EXPECT_EQ(toText(run(connection->readExactly(c.rest.size()))), c.rest);
            }
        } else {
            const auto failure = failureOf(connection->readExactly(c.count));
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->message, "proxy closed the connection");
            EXPECT_TRUE(failure->isProxyError);
        }
        connection->cancel();
    }
}

TEST_F(SOCKSConnectionTest, RefusedPortThrowsThePlatformError) {
    auto connection = connectionTo(testkit::unusedPort());
    const auto failure = failureOf(connection->start());
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->isProxyError);
    EXPECT_EQ(failure->code, std::errc::connection_refused);
    connection->cancel();
}

TEST_F(SOCKSConnectionTest, ServerThatNeverAnswersTimesOutAndIsCancelled) {
    UnansweringServer server;
    auto connection = connectionTo(server.port(), ConnectionLimits{.start = 200ms});
    const auto began = std::chrono::steady_clock::now();
    const auto failure = failureOf(connection->start());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, "server did not respond within 15 s");
    EXPECT_FALSE(failure->destination);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    // The time-out cancelled the connection itself.
    EXPECT_TRUE(failureOf([&]() -> asio::awaitable<void> { co_await connection->receive(1); }()));
}

TEST_F(SOCKSConnectionTest, ConcurrentCancelFromAnotherThreadEndsAStart) {
    UnansweringServer server;
    auto connection = connectionTo(server.port());
    std::thread canceller([&] {
        std::this_thread::sleep_for(50ms);
        connection->cancel();
    });
    const auto failure = failureOf(connection->start());
    canceller.join();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, "connection cancelled");
    EXPECT_TRUE(failure->isProxyError);
}

TEST_F(SOCKSConnectionTest, CancelBeforeStart) {
    testkit::LocalWebServer server(streamtest::pageHandler());
    auto connection = connectionTo(server.port());
    connection->cancel();
    const auto failure = failureOf(connection->start());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, "connection cancelled");
}

TEST_F(SOCKSConnectionTest, NamesAreLookedUpAndAddressesTriedInOrder) {
    // "localhost" may give ::1 before 127.0.0.1; the server listens only on the latter.
    testkit::LocalWebServer server(streamtest::pageHandler());
    for (const std::string host : {"localhost", "[127.0.0.1]", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        auto connection = std::make_shared<SOCKSConnection>(io.get_executor(), host, server.port(), ConnectionParameters{});
        const auto response = run([&]() -> asio::awaitable<Bytes> {
            co_await connection->start();
            co_await connection->send(toBytes(streamtest::kPageRequest), false);
            co_return co_await readToEnd(*connection);
        }());
        EXPECT_TRUE(streamtest::isPageResponse(toText(response))) << toText(response);
        connection->cancel();
    }
}

TEST_F(SOCKSConnectionTest, NameThatDoesNotResolveFails) {
    auto connection = std::make_shared<SOCKSConnection>(io.get_executor(), "name.invalid", 80, ConnectionParameters{});
    const auto failure = failureOf(connection->start());
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->isProxyError);
    connection->cancel();
}

TEST_F(SOCKSConnectionTest, SocketParametersAreApplied) {
    testkit::LocalWebServer server(streamtest::pageHandler());
    struct Case {
        const char* name;
        ConnectionParameters parameters;
        std::optional<int> error;
        // What `ss` shows of the connected socket: keep-alive idle time 60 s, the mark.
        std::vector<std::string> shown;
        std::vector<std::string> notShown;
    } cases[] = {
        {"bound to lo, marked", {"lo", 0x2a, true}, std::nullopt, {"timer:(keepalive,", "fwmark:0x2a"}, {}},
        {"without keep-alive", {std::nullopt, std::nullopt, false}, std::nullopt, {}, {"keepalive", "fwmark"}},
        {"unknown interface", {"vl-none-xyz0", std::nullopt, true}, ENODEV, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto connection = std::make_shared<SOCKSConnection>(io.get_executor(), "127.0.0.1", server.port(), c.parameters);
        const auto failure = failureOf(connection->start());
        if (c.error) {
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->code.value(), *c.error);
        } else {
            ASSERT_FALSE(failure) << failure->message;
            const auto sockets = testkit::runCommand(
                {"ss", "-tnoeH", "state", "established", "dst", "127.0.0.1:" + std::to_string(server.port())});
            ASSERT_EQ(sockets.exitCode, 0);
            for (const auto& text : c.shown) EXPECT_NE(sockets.output.find(text), std::string::npos) << sockets.output;
            for (const auto& text : c.notShown) EXPECT_EQ(sockets.output.find(text), std::string::npos) << sockets.output;
            if (c.parameters.keepAlive) {
                // The first probe is due after the idle time (shown rounded down, or as 1min).
                EXPECT_TRUE(sockets.output.find("keepalive,59sec") != std::string::npos ||
                            sockets.output.find("keepalive,1min") != std::string::npos)
                    << sockets.output;
            }
        }
        connection->cancel();
    }
}

// An echo server on the test's io_context.
asio::awaitable<void> echoOnce(asio::ip::tcp::acceptor& acceptor) {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    std::vector<std::uint8_t> buffer(16384);
    try {
        while (true) {
            const auto count = co_await socket.async_read_some(asio::buffer(buffer), asio::use_awaitable);
            co_await asio::async_write(socket, asio::buffer(buffer.data(), count), asio::use_awaitable);
        }
    } catch (const std::system_error&) {
    }
}

// A context that several threads run: the connection makes a strand of its own on it, and the
// coroutines that await its operations run beside each other on any of those threads.
TEST_F(SOCKSConnectionTest, ConcurrentSendReceiveAndCancelAcrossThreads) {
    asio::io_context shared;
    asio::ip::tcp::acceptor acceptor(shared, {asio::ip::make_address("127.0.0.1"), 0});
    asio::co_spawn(shared, echoOnce(acceptor), asio::detached);
    auto connection = std::make_shared<SOCKSConnection>(shared.get_executor(), "127.0.0.1",
                                                        acceptor.local_endpoint().port(), ConnectionParameters{});
    testkit::runAsync(shared, connection->start());

    std::atomic<std::size_t> echoed{0};
    std::atomic<int> ended{0};
    asio::co_spawn(shared, [&]() -> asio::awaitable<void> {
        try {
            const Bytes chunk(32768, 0x5A);
            while (true) co_await connection->send(chunk, false);
        } catch (...) {
        }
        ++ended;
    }, asio::detached);
    asio::co_spawn(shared, [&]() -> asio::awaitable<void> {
        try {
            while (true) {
                auto result = co_await connection->receive(65536);
                echoed += result.data.size();
                if (result.isComplete) break;
            }
        } catch (...) {
        }
        ++ended;
    }, asio::detached);

    std::vector<std::thread> threads;
    shared.restart();
    for (int i = 0; i < 3; ++i) threads.emplace_back([&] { shared.run_for(10s); });
    testkit::eventually([&] { return echoed >= (1u << 20); }, 5s);
    connection->cancel();
    testkit::eventually([&] { return ended >= 2; }, 10s);
    EXPECT_EQ(ended.load(), 2);
    EXPECT_GE(echoed.load(), 1u << 20);
    acceptor.close();
    shared.stop();
    for (auto& thread : threads) thread.join();
}

// On a one-thread loop the handshake's steps run inline in the awaiting coroutine; a cancel()
// from another thread still ends the step that waits, and the connection may then be let go
// there too.
TEST_F(SOCKSConnectionTest, ConcurrentCancelFromAnotherThreadEndsAHandshake) {
    ScriptedPeer peer({ScriptedPeer::read(3), ScriptedPeer::hold()});
    auto connection = connectionTo(peer.port());
    run(connection->start());
    std::thread canceller([&] {
        while (peer.received().size() < 3) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(20ms);
        connection->cancel();
    });
    const ProxySettings settings{"127.0.0.1", peer.port(), "", "", ProxyKind::socks5};
    const auto failure = failureOf(connection->openSOCKS5(settings, "192.0.2.10", 443));
    canceller.join();
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->isProxyError) << failure->message;
    std::thread([last = std::move(connection)] {}).join();
    io.restart();
    io.poll();
}

}  // namespace
}  // namespace vorlane
