// The two-way relay over real loopback sockets: each stream of the relay is one end of a TCP
// connection whose other end the test holds, so every byte, end of stream and reset is the
// kernel's own.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "engine/traffic/SOCKSConnection.h"
#include "engine/traffic/SocketStream.h"
#include "engine/traffic/StreamRelay.h"
#include "engine/traffic/tests/StreamTestSupport.h"
#include "platform/SocketOptions.h"
#include "testkit/ScriptedPeer.h"

namespace vorlane {
namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

// A stream as the relay sees it, with what the relay did to it. A stream that is not `plain`
// keeps its socket to itself, as a TLS or multiplexed stream would; a plain one that is not
// `whole` hands over only its descriptor, as a stream of another kind of socket object would.
class ObservedStream final : public StreamConnection {
public:
    ObservedStream(std::shared_ptr<StreamConnection> inner, bool plain, bool whole)
        : inner_(std::move(inner)), plain_(plain), whole_(whole) {}
    asio::awaitable<void> send(Bytes data, bool final) override {
        ++sends;
        co_await inner_->send(std::move(data), final);
    }
    asio::awaitable<ReceiveResult> receive(std::size_t maximum) override {
        ++receives;
        co_return co_await inner_->receive(maximum);
    }
    void cancel() override {
        ++cancels;
        inner_->cancel();
    }
    Bytes takeReadAhead() override { return inner_->takeReadAhead(); }
    asio::awaitable<platform::UniqueFd> releaseDescriptor() override {
        if (!plain_) co_return platform::UniqueFd();
        co_return co_await inner_->releaseDescriptor();
    }
    asio::awaitable<std::optional<tcp::socket>> releaseSocket(asio::any_io_executor executor) override {
        if (!plain_) co_return std::nullopt;
        if (!whole_) co_return co_await StreamConnection::releaseSocket(std::move(executor));
        co_return co_await inner_->releaseSocket(std::move(executor));
    }
    std::atomic<int> sends{0}, receives{0}, cancels{0};

private:
    std::shared_ptr<StreamConnection> inner_;
    const bool plain_;
    const bool whole_;
};

Bytes pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 31 + seed) % 251);
    return bytes;
}

asio::awaitable<Bytes> readToEnd(tcp::socket& socket) {
    Bytes all;
    Bytes chunk(65536);
    for (;;) {
        std::error_code error;
        const auto size = co_await socket.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, error));
        all.insert(all.end(), chunk.begin(), chunk.begin() + static_cast<long>(size));
        if (error == asio::error::eof) co_return all;
        if (error) throw std::system_error(error);
    }
}

asio::awaitable<void> writeAndFinish(tcp::socket& socket, Bytes bytes) {
    co_await asio::async_write(socket, asio::buffer(bytes), asio::use_awaitable);
    socket.shutdown(tcp::socket::shutdown_send);
}

class StreamRelayTest : public ::testing::Test {
protected:
    // A connected pair on loopback: the relay's end and the test's end.
    std::pair<tcp::socket, tcp::socket> connectedPair() {
        tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        tcp::socket near(io);
        near.connect(acceptor.local_endpoint());
        tcp::socket far = acceptor.accept();
        return {std::move(near), std::move(far)};
    }

    // The relay's two streams, and the test's ends of their connections.
    struct Setup {
        std::shared_ptr<ObservedStream> client, upstream;
        tcp::socket browser, server;
    };
    Setup setup(bool clientPlain, bool upstreamPlain, bool whole = false) {
        auto [clientNear, browser] = connectedPair();
        auto [upstreamNear, server] = connectedPair();
        return Setup{
            std::make_shared<ObservedStream>(std::make_shared<SocketStream>(std::move(clientNear)), clientPlain, whole),
            std::make_shared<ObservedStream>(std::make_shared<SocketStream>(std::move(upstreamNear)), upstreamPlain, whole),
            std::move(browser), std::move(server)};
    }

    // Pooled pipes, and directions that gather from their first small wake on with this flush time.
    static StreamRelay::Options gatheringAtOnce(std::chrono::steady_clock::duration flush) {
        StreamRelay::Options options;
        options.pipes = std::make_shared<platform::PipePool>();
        TrickleGathering::Settings gathering;
        gathering.flush = flush;
        gathering.smallWakesToGather = 1;
        options.gathering = gathering;
        return options;
    }

    template <class T>
    T run(asio::awaitable<T> work) {
        return testkit::runAsync(io, std::move(work));
    }

    asio::io_context io;
};

struct Path {
    const char* name;
    bool clientPlain, upstreamPlain;
    bool kernel;  // whether the bytes should move inside the kernel
    bool whole = false;  // plain streams hand over their socket objects
};
const Path kPaths[] = {
    {"two plain sockets", true, true, true},
    {"two plain sockets, handed over whole", true, true, true, true},
    {"plain client, other upstream", true, false, false},
    {"plain client handed over whole, other upstream", true, false, false, true},
    {"other client, plain upstream", false, true, false},
    {"no plain socket", false, false, false},
};

// Every path carries a large request and answer exactly, passes each end of stream on in both
// orders, counts what it delivered, and uses the kernel only for two plain sockets.
TEST_F(StreamRelayTest, EveryPathDeliversBothWaysWithHalfCloseAndCounts) {
    const Bytes request = pattern(3 << 20, 1);
    const Bytes answer = pattern(700 << 10, 2);
    for (const auto& path : kPaths) {
        for (const bool clientFinishesFirst : {true, false}) {
            SCOPED_TRACE(std::string(path.name) + (clientFinishesFirst ? ", client first" : ", upstream first"));
            auto s = setup(path.clientPlain, path.upstreamPlain, path.whole);
            std::uint64_t countedUp = 0, countedDown = 0;
            StreamRelay::Options options;
            options.counted = [&](RelayDirection direction, std::size_t size) {
                (direction == RelayDirection::clientToUpstream ? countedUp : countedDown) += size;
            };
            options.pipes = std::make_shared<platform::PipePool>();
            auto relay = StreamRelay::create(io.get_executor(), s.client, s.upstream, options);
            RelayResult result;
            Bytes atServer, atBrowser;
            run([&]() -> asio::awaitable<void> {
                auto relaying = [&]() -> asio::awaitable<void> { result = co_await relay->run(); };
                // The first sender finishes before the other side starts answering: the other
                // direction must stay open after the first end of stream.
                auto first = [&](tcp::socket& sender, Bytes bytes, tcp::socket& receiver, Bytes& into) -> asio::awaitable<void> {
                    co_await (writeAndFinish(sender, std::move(bytes)) && [&]() -> asio::awaitable<void> {
                        into = co_await readToEnd(receiver);
                    }());
                };
                auto exchange = [&]() -> asio::awaitable<void> {
                    if (clientFinishesFirst) {
                        co_await first(s.browser, request, s.server, atServer);
                        co_await first(s.server, answer, s.browser, atBrowser);
                    } else {
                        co_await first(s.server, answer, s.browser, atBrowser);
                        co_await first(s.browser, request, s.server, atServer);
                    }
                };
                co_await (relaying() && exchange());
            }());
            EXPECT_FALSE(result.failure);
            EXPECT_EQ(atServer, request);
            EXPECT_EQ(atBrowser, answer);
            EXPECT_EQ(result.clientToUpstream, request.size());
            EXPECT_EQ(result.upstreamToClient, answer.size());
            EXPECT_EQ(countedUp, request.size());
            EXPECT_EQ(countedDown, answer.size());
            EXPECT_EQ(s.client->receives == 0 && s.upstream->receives == 0, path.kernel);
            if (path.kernel) {
                EXPECT_GE(options.pipes->idleCount(), 1u);  // the pipes came back
            }
        }
    }
}

// A reset on one side ends the relay with a failure and closes the other side; so does cancel()
// from another thread, and a cancel() that comes before the relay runs.
TEST_F(StreamRelayTest, ResetsAndCancelsEndBothSides) {
    for (const auto& path : kPaths) {
        for (const char* ending : {"reset by the server", "cancelled from another thread", "cancelled before running"}) {
            SCOPED_TRACE(std::string(path.name) + ", " + ending);
            auto s = setup(path.clientPlain, path.upstreamPlain);
            auto relay = StreamRelay::create(io.get_executor(), s.client, s.upstream, {});
            const std::string how = ending;
            if (how == "cancelled before running") relay->cancel();
            std::thread canceller;
            RelayResult result;
            std::error_code browserEnd;
            run([&]() -> asio::awaitable<void> {
                auto relaying = [&]() -> asio::awaitable<void> { result = co_await relay->run(); };
                auto disturb = [&]() -> asio::awaitable<void> {
                    // Some bytes flow first, so that the relay is under way.
                    if (how != "cancelled before running") {
                        co_await asio::async_write(s.browser, asio::buffer("ping", 4), asio::use_awaitable);
                        Bytes got(4);
                        co_await asio::async_read(s.server, asio::buffer(got), asio::use_awaitable);
                    }
                    if (how == "reset by the server") {
                        (void)platform::setAbortiveClose(s.server.native_handle());
                        s.server.close();
                    } else if (how == "cancelled from another thread") {
                        canceller = std::thread([relay] { relay->cancel(); });
                    }
                    // The browser's side ends: an end of stream or a reset, never silence.
                    Bytes rest(16);
                    for (;;) {
                        co_await s.browser.async_read_some(asio::buffer(rest), asio::redirect_error(asio::use_awaitable, browserEnd));
                        if (browserEnd) break;
                    }
                };
                co_await (relaying() && disturb());
            }());
            if (canceller.joinable()) canceller.join();
            EXPECT_TRUE(result.failure);
            EXPECT_TRUE(browserEnd);
        }
    }
}

// A server's reset reaches the browser as a reset through a transparent relay, and as a plain
// end through one that speaks for itself (the gateway).
TEST_F(StreamRelayTest, AResetIsPassedOnOnlyByATransparentRelay) {
    for (const bool transparent : {true, false}) {
        SCOPED_TRACE(transparent ? "transparent" : "gateway");
        auto s = setup(true, true);
        StreamRelay::Options options;
        options.resetOnFailure = transparent;
        auto relay = StreamRelay::create(io.get_executor(), s.client, s.upstream, options);
        std::error_code browserEnd;
        run([&]() -> asio::awaitable<void> {
            auto relaying = [&]() -> asio::awaitable<void> { (void)co_await relay->run(); };
            auto resetting = [&]() -> asio::awaitable<void> {
                co_await asio::async_write(s.browser, asio::buffer("ping", 4), asio::use_awaitable);
                Bytes got(4);
                co_await asio::async_read(s.server, asio::buffer(got), asio::use_awaitable);
                (void)platform::setAbortiveClose(s.server.native_handle());
                s.server.close();
                co_await s.browser.async_read_some(asio::buffer(got), asio::redirect_error(asio::use_awaitable, browserEnd));
            };
            co_await (relaying() && resetting());
        }());
        EXPECT_EQ(browserEnd, transparent ? std::error_code(asio::error::connection_reset) : std::error_code(asio::error::eof));
    }
}

// A relay runs once; the second run reports a failure at once instead of relaying again.
TEST_F(StreamRelayTest, RunsOnce) {
    auto s = setup(true, true);
    auto relay = StreamRelay::create(io.get_executor(), s.client, s.upstream, {});
    relay->cancel();
    EXPECT_TRUE(run(relay->run()).failure);
    EXPECT_TRUE(run(relay->run()).failure);
}

// A tunnel ended while its pipe is full (its server stopped reading) must not give that pipe
// back with the bytes in it: the next tunnel through the same pool carries only its own bytes.
TEST_F(StreamRelayTest, ATunnelEndedWithBytesInItsPipeLeavesNoneForTheNext) {
    StreamRelay::Options options;
    options.pipes = std::make_shared<platform::PipePool>();
    {
        auto s = setup(true, true);
        auto relay = StreamRelay::create(io.get_executor(), s.client, s.upstream, options);
        run([&]() -> asio::awaitable<void> {
            auto relaying = [&]() -> asio::awaitable<void> { (void)co_await relay->run(); };
            auto stall = [&]() -> asio::awaitable<void> {
                // The browser sends until nothing moves any more, although the relay had every
                // chance to: then the server's buffer, the relay's pipe and the sockets are full.
                s.browser.non_blocking(true);
                const Bytes chunk = pattern(1 << 16, 3);
                for (int idle = 0; idle < 100;) {
                    if (::send(s.browser.native_handle(), chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
                        idle = 0;
                    } else {
                        ++idle;
                        co_await asio::post(io, asio::use_awaitable);
                    }
                }
                EXPECT_EQ(options.pipes->idleCount(), 0u);  // the pipe is lent
                relay->cancel();
            };
            co_await (relaying() && stall());
        }());
    }
    for (std::size_t i = 0, idle = options.pipes->idleCount(); i < idle; ++i) {
        auto pipe = options.pipes->acquire();
        int held = -1;
        ASSERT_EQ(::ioctl(pipe.readEnd(), FIONREAD, &held), 0);
        EXPECT_EQ(held, 0);
        options.pipes->giveBack(std::move(pipe));
    }

    auto s = setup(true, true);
    auto relay = StreamRelay::create(io.get_executor(), s.client, s.upstream, options);
    const Bytes request = pattern(2 << 20, 4);
    Bytes atServer;
    run([&]() -> asio::awaitable<void> {
        auto relaying = [&]() -> asio::awaitable<void> { (void)co_await relay->run(); };
        auto exchange = [&]() -> asio::awaitable<void> {
            co_await (writeAndFinish(s.browser, request) && [&]() -> asio::awaitable<void> {
                atServer = co_await readToEnd(s.server);
            }());
            co_await writeAndFinish(s.server, {});
            (void)co_await readToEnd(s.browser);
        };
        co_await (relaying() && exchange());
    }());
    EXPECT_EQ(atServer, request);
}

// A sender that writes 1 KiB at a time, each its own segment (no delay), from a thread of its
// own, a moment apart so that a relay keeps up with it; then, unless `close`, it waits for one
// byte from its peer before it closes.
std::thread trickle(tcp::socket& socket, Bytes bytes, bool close) {
    return std::thread([&socket, bytes = std::move(bytes), close] {
        const int fd = socket.native_handle();
        (void)platform::setNoDelay(fd);
        const int blocking = ::fcntl(fd, F_GETFL) & ~O_NONBLOCK;
        ::fcntl(fd, F_SETFL, blocking);
        for (std::size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(fd, bytes.data() + sent, std::min<std::size_t>(1024, bytes.size() - sent), MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        if (!close) {
            std::uint8_t answer = 0;
            (void)::recv(fd, &answer, 1, 0);
        }
        ::shutdown(fd, SHUT_WR);
    });
}

// A server that trickles its answer (as a proxy copying 1 KiB at a time does) reaches the
// browser exactly and in large splices, not one per segment: once the trickle shows, the
// direction lets the bytes gather before it wakes. The flush time is out of reach here, so only
// the batch, a nearly full receive buffer or the end wake the direction.
TEST_F(StreamRelayTest, ATricklingSourceMovesInLargeSplices) {
    const Bytes answer = pattern(2 << 20, 5);
    auto s = setup(true, true, true);
    StreamRelay::Options options;
    options.pipes = std::make_shared<platform::PipePool>();
    TrickleGathering::Settings gathering;
    gathering.flush = std::chrono::hours(1);
    options.gathering = gathering;
    std::size_t splices = 0, counted = 0;
    options.counted = [&](RelayDirection direction, std::size_t size) {
        if (direction != RelayDirection::upstreamToClient) return;
        ++splices;
        counted += size;
    };
    auto relay = StreamRelay::create(io.get_executor(), s.client, s.upstream, options);
    std::thread server = trickle(s.server, answer, true);
    RelayResult result;
    Bytes atBrowser;
    run([&]() -> asio::awaitable<void> {
        auto relaying = [&]() -> asio::awaitable<void> { result = co_await relay->run(); };
        auto browse = [&]() -> asio::awaitable<void> {
            s.browser.shutdown(tcp::socket::shutdown_send);
            atBrowser = co_await readToEnd(s.browser);
        };
        co_await (relaying() && browse());
    }());
    server.join();
    EXPECT_FALSE(result.failure);
    EXPECT_EQ(atBrowser, answer);
    EXPECT_EQ(counted, answer.size());
    EXPECT_EQ(s.upstream->receives, 0);
    // One splice per segment would be 2,048; a wake per 16 KiB at the least leaves 128.
    EXPECT_LE(splices, answer.size() / (16 << 10)) << "splices of the answer: " << splices;
}

// The gathering never holds a burst's last bytes back for good: a server that trickles an
// answer and then waits for the browser's reply gets it, with the product's own settings.
TEST_F(StreamRelayTest, ATrickleThatStopsWithoutAnEndStillArrivesWhole) {
    const Bytes answer = pattern(1 << 20, 6);
    auto s = setup(true, true, true);
    StreamRelay::Options options;
    options.pipes = std::make_shared<platform::PipePool>();
    auto relay = StreamRelay::create(io.get_executor(), s.client, s.upstream, options);
    std::thread server = trickle(s.server, answer, false);
    RelayResult result;
    Bytes atBrowser(answer.size());
    run([&]() -> asio::awaitable<void> {
        auto relaying = [&]() -> asio::awaitable<void> { result = co_await relay->run(); };
        auto browse = [&]() -> asio::awaitable<void> {
            co_await asio::async_read(s.browser, asio::buffer(atBrowser), asio::use_awaitable);
            // Named: GCC 12 cannot take a braced list into a co_await expression.
            Bytes reply(1, 'k');
            co_await writeAndFinish(s.browser, std::move(reply));
            (void)co_await readToEnd(s.browser);
        };
        co_await (relaying() && browse());
    }());
    server.join();
    EXPECT_FALSE(result.failure);
    EXPECT_EQ(atBrowser, answer);
}

// A direction that is gathering its source's bytes ends with the relay, not at its flush time:
// when the relay is cancelled, or the other direction fails (the browser resets), its wait for
// the source ends at once. The flush time here is an hour and the first small wake starts the
// gathering, so that the answer's first bytes leave the upstream-to-browser direction waiting
// for a batch that never comes.
TEST_F(StreamRelayTest, AGatheringDirectionEndsWithTheRelayNotAtItsFlushTime) {
    for (const char* ending : {"cancelled", "reset by the browser"}) {
        SCOPED_TRACE(ending);
        const std::string how = ending;
        auto s = setup(true, true, true);
        auto relay = StreamRelay::create(io.get_executor(), s.client, s.upstream, gatheringAtOnce(std::chrono::hours(1)));
        bool ended = false;
        RelayResult result;
        // Named: a coroutine lambda's captures live in the lambda, which must outlast it.
        auto relaying = [&]() -> asio::awaitable<void> {
            result = co_await relay->run();
            ended = true;
        };
        std::error_code serverEnd;
        bool disturbed = false;
        auto disturb = [&]() -> asio::awaitable<void> {
            // The relay hands the first bytes on and then gathers: it wakes only for a batch.
            const Bytes first = pattern(16 << 10, 7);
            co_await asio::async_write(s.server, asio::buffer(first), asio::use_awaitable);
            Bytes got(1);
            co_await asio::async_read(s.browser, asio::buffer(got), asio::use_awaitable);
            if (how == "cancelled") {
                relay->cancel();
            } else {
                (void)platform::setAbortiveClose(s.browser.native_handle());
                s.browser.close();
            }
            disturbed = true;
            Bytes rest(16);
            for (;;) {
                co_await s.server.async_read_some(asio::buffer(rest), asio::redirect_error(asio::use_awaitable, serverEnd));
                if (serverEnd) break;
            }
        };
        asio::co_spawn(io, relaying(), asio::detached);
        asio::co_spawn(io, disturb(), asio::detached);
        // Generous: the relay ends within milliseconds; before it ended only with the flush time.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!(ended && serverEnd) && std::chrono::steady_clock::now() < giveUp) io.run_one_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(disturbed);
        ASSERT_TRUE(ended) << "the relay still waits for its gathering direction's flush time";
        EXPECT_TRUE(result.failure);
        EXPECT_TRUE(serverEnd);
        io.restart();
    }
}

// A direction that sleeps its flush time alone (its source brought less than a batch in the last
// flush) ends with the relay too. The first bytes start the gathering; the next kilobyte comes in
// slower than a batch per flush, so that the wait for it ends by the flush time and the direction
// then sleeps a whole flush time alone; the browser cancels the relay as soon as the kilobyte
// arrives, within that sleep.
TEST_F(StreamRelayTest, ADirectionSleepingItsFlushTimeEndsWithTheRelay) {
    using namespace std::chrono_literals;
    constexpr auto kFlush = std::chrono::milliseconds(1000);
    auto s = setup(true, true, true);
    auto relay = StreamRelay::create(io.get_executor(), s.client, s.upstream, gatheringAtOnce(kFlush));
    bool ended = false;
    RelayResult result;
    auto relaying = [&]() -> asio::awaitable<void> {
        result = co_await relay->run();
        ended = true;
    };
    std::optional<std::chrono::steady_clock::time_point> cancelledAt;
    auto disturb = [&]() -> asio::awaitable<void> {
        const Bytes first = pattern(16 << 10, 8);
        co_await asio::async_write(s.server, asio::buffer(first), asio::use_awaitable);
        Bytes got(first.size());
        co_await asio::async_read(s.browser, asio::buffer(got), asio::use_awaitable);
        const Bytes next = pattern(1 << 10, 9);
        co_await asio::async_write(s.server, asio::buffer(next), asio::use_awaitable);
        got.resize(next.size());
        co_await asio::async_read(s.browser, asio::buffer(got), asio::use_awaitable);
        cancelledAt = std::chrono::steady_clock::now();
        relay->cancel();
    };
    asio::co_spawn(io, relaying(), asio::detached);
    asio::co_spawn(io, disturb(), asio::detached);
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (!ended && std::chrono::steady_clock::now() < giveUp) io.run_one_for(100ms);
    ASSERT_TRUE(cancelledAt);
    ASSERT_TRUE(ended);
    // Half the flush time: a relay that waited for its sleep to pass ends a whole one later.
    EXPECT_LT(std::chrono::steady_clock::now() - *cancelledAt, kFlush / 2)
        << "the relay waited out its gathering direction's sleep";
    EXPECT_TRUE(result.failure);
}

// Bytes an HTTP proxy sent with its reply head (the destination spoke first) reach the browser
// before everything after them, and the tunnel then moves inside the kernel all the same.
TEST_F(StreamRelayTest, BytesReadPastAProxysReplyGoFirstAndTheKernelCarriesTheRest) {
    const ProxySettings proxy{"127.0.0.1", 3128, "", "", ProxyKind::http};
    const std::string request(reinterpret_cast<const char*>(SOCKSConnection::httpConnectRequest(proxy, "example.com", 25).data()),
                              SOCKSConnection::httpConnectRequest(proxy, "example.com", 25).size());
    const Bytes banner = pattern(3000, 7);
    const Bytes rest = pattern(2 << 20, 8);
    const std::string head = "HTTP/1.1 200 Connection established\r\n\r\n";
    Bytes reply(head.begin(), head.end());
    reply.insert(reply.end(), banner.begin(), banner.end());
    testkit::ScriptedPeer peer({testkit::ScriptedPeer::read(request.size()), testkit::ScriptedPeer::send(reply),
                                testkit::ScriptedPeer::pause(), testkit::ScriptedPeer::send(rest),
                                testkit::ScriptedPeer::read(5), testkit::ScriptedPeer::close()});
    auto connection = std::make_shared<SOCKSConnection>(io.get_executor(), "127.0.0.1", peer.port(), ConnectionParameters{});
    run(connection->start());
    run(connection->openHTTP(proxy, "example.com", 25));

    auto ends = connectedPair();
    tcp::socket browser = std::move(ends.second);
    auto client = std::make_shared<ObservedStream>(std::make_shared<SocketStream>(std::move(ends.first)), true, true);
    auto upstream = std::make_shared<ObservedStream>(connection, true, true);
    StreamRelay::Options options;
    options.pipes = std::make_shared<platform::PipePool>();
    std::uint64_t countedDown = 0;
    options.counted = [&](RelayDirection direction, std::size_t size) {
        if (direction == RelayDirection::upstreamToClient) countedDown += size;
    };
    auto relay = StreamRelay::create(io.get_executor(), client, upstream, options);
    RelayResult result;
    Bytes atBrowser;
    run([&]() -> asio::awaitable<void> {
        auto relaying = [&]() -> asio::awaitable<void> { result = co_await relay->run(); };
        auto browse = [&]() -> asio::awaitable<void> {
            Bytes all(banner.size() + rest.size());
            co_await asio::async_read(browser, asio::buffer(all), asio::use_awaitable);
            const std::string quit = "quit\n";
            co_await writeAndFinish(browser, Bytes(quit.begin(), quit.end()));
            atBrowser = std::move(all);
            const Bytes after = co_await readToEnd(browser);
            EXPECT_TRUE(after.empty());
        };
        co_await (relaying() && browse());
    }());
    Bytes expected = banner;
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_FALSE(result.failure);
    EXPECT_EQ(atBrowser, expected);
    EXPECT_EQ(countedDown, expected.size());
    EXPECT_EQ(client->receives + upstream->receives, 0);  // the kernel carried the tunnel
    EXPECT_TRUE(peer.finish());
    EXPECT_EQ(streamtest::toText(peer.received()), request + "quit\n");
}

// The release of a descriptor: a connected SOCKSConnection hands over a working socket once, and
// a cancelled one hands over nothing; a socket stream likewise. What is handed over is
// nonblocking, also when the stream never waited for anything (the relay's splices rely on it).
TEST_F(StreamRelayTest, ReleasedDescriptorsWorkAndCancelledStreamsReleaseNothing) {
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    auto connection = std::make_shared<SOCKSConnection>(io.get_executor(), "127.0.0.1", acceptor.local_endpoint().port(),
                                                        ConnectionParameters{});
    run(connection->start());
    tcp::socket far = acceptor.accept();
    auto descriptor = run(connection->releaseDescriptor());
    ASSERT_TRUE(descriptor);
    EXPECT_TRUE(::fcntl(descriptor.get(), F_GETFL) & O_NONBLOCK);
    ASSERT_EQ(::send(descriptor.get(), "hi", 2, 0), 2);
    char got[2] = {};
    asio::read(far, asio::buffer(got));
    EXPECT_EQ(std::string(got, 2), "hi");
    EXPECT_FALSE(run(connection->releaseDescriptor()));  // already given away
    connection->cancel();

    auto cancelled = std::make_shared<SOCKSConnection>(io.get_executor(), "127.0.0.1", acceptor.local_endpoint().port(),
                                                       ConnectionParameters{});
    run(cancelled->start());
    cancelled->cancel();
    EXPECT_FALSE(run(cancelled->releaseDescriptor()));

    auto [near, other] = connectedPair();
    auto stream = std::make_shared<SocketStream>(std::move(near));
    stream->cancel();
    EXPECT_FALSE(run(stream->releaseDescriptor()));

    auto [unused, unusedPeer] = connectedPair();
    auto idle = std::make_shared<SocketStream>(std::move(unused));
    const auto idleDescriptor = run(idle->releaseDescriptor());
    ASSERT_TRUE(idleDescriptor);
    EXPECT_TRUE(::fcntl(idleDescriptor.get(), F_GETFL) & O_NONBLOCK);
}

// The hand-over of the socket object: on the stream's own context the object itself, open,
// nonblocking and working, once; on another context a socket of that context made from the
// descriptor; nothing from a cancelled stream.
TEST_F(StreamRelayTest, ReleasedSocketsWorkOnTheirContextAndCancelledStreamsReleaseNothing) {
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    asio::io_context other;
    for (asio::io_context* on : {&io, &other}) {
        SCOPED_TRACE(on == &io ? "same context" : "another context");
        auto connection = std::make_shared<SOCKSConnection>(io.get_executor(), "127.0.0.1",
                                                            acceptor.local_endpoint().port(), ConnectionParameters{});
        run(connection->start());
        tcp::socket far = acceptor.accept();
        auto socket = run(connection->releaseSocket(on->get_executor()));
        ASSERT_TRUE(socket && socket->is_open());
        EXPECT_TRUE(sameContext(socket->get_executor(), on->get_executor()));
        EXPECT_TRUE(::fcntl(socket->native_handle(), F_GETFL) & O_NONBLOCK);
        ASSERT_EQ(::send(socket->native_handle(), "hi", 2, 0), 2);
        char got[2] = {};
        asio::read(far, asio::buffer(got));
        EXPECT_EQ(std::string(got, 2), "hi");
        EXPECT_FALSE(run(connection->releaseSocket(on->get_executor())));  // already given away
        connection->cancel();

        auto [near, peer] = connectedPair();
        auto stream = std::make_shared<SocketStream>(std::move(near));
        auto streamSocket = run(stream->releaseSocket(on->get_executor()));
        ASSERT_TRUE(streamSocket && streamSocket->is_open());
        EXPECT_TRUE(sameContext(streamSocket->get_executor(), on->get_executor()));
        EXPECT_TRUE(::fcntl(streamSocket->native_handle(), F_GETFL) & O_NONBLOCK);
        EXPECT_FALSE(run(stream->releaseSocket(on->get_executor())));
    }

    auto cancelled = std::make_shared<SOCKSConnection>(io.get_executor(), "127.0.0.1", acceptor.local_endpoint().port(),
                                                       ConnectionParameters{});
    run(cancelled->start());
    cancelled->cancel();
    EXPECT_FALSE(run(cancelled->releaseSocket(io.get_executor())));
    auto [near, peer] = connectedPair();
    auto stream = std::make_shared<SocketStream>(std::move(near));
    stream->cancel();
    EXPECT_FALSE(run(stream->releaseSocket(io.get_executor())));
}

}  // namespace
}  // namespace vorlane
