// The byte relay on the test flow source, with real loopback upstream connections: connect
// first, open second; half-close both ways; 64 KiB receives, each chunk counted once; a failure
// on either side ends both; closing while the upstream connects.
#include <atomic>
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extension/Relay.h"
#include "extension/tests/FlowTestSupport.h"
#include "extension/tests/TestFlows.h"
#include "testkit/StandInNetwork.h"

namespace vorlane {
namespace {

using namespace testsupport;
using namespace std::chrono_literals;

class RelayTest : public ::testing::Test {
protected:
    struct Record {
        std::mutex lock;
        std::vector<std::size_t> counted;
        int opened = 0;
        int finished = 0;
        std::string finishedWith;  // the connect failure's text, or "(no error)"
        std::size_t total() {
            const std::lock_guard guard(lock);
            std::size_t sum = 0;
            for (auto n : counted) sum += n;
            return sum;
        }
    };

    std::shared_ptr<Relay> relayTo(std::shared_ptr<TestTCPFlow> flow, std::uint16_t port,
                                   UpstreamConnect connect = {}, std::shared_ptr<platform::PipePool> pipes = nullptr) {
        if (!connect) connect = upstream.connector.function();
        Relay::Callbacks callbacks;
        callbacks.counted = [this](std::size_t n) {
            const std::lock_guard guard(record.lock);
            record.counted.push_back(n);
        };
        callbacks.opened = [this] {
            const std::lock_guard guard(record.lock);
            ++record.opened;
        };
        callbacks.finished = [this](std::exception_ptr failure) {
            const std::lock_guard guard(record.lock);
            ++record.finished;
            record.finishedWith = errorText(failure);
        };
        auto relay = std::make_shared<Relay>(std::move(flow), UpstreamTarget::direct("127.0.0.1", port),
                                             std::move(connect), std::move(callbacks), std::move(pipes));
        relays.push_back(relay);
        return relay;
    }
    // Every relay and every flow ends before the connector and the I/O thread go.
    ~RelayTest() override {
        std::vector<std::weak_ptr<Relay>> closed(relays.begin(), relays.end());
        for (const auto& relay : relays) relay->close(std::nullopt);
        relays.clear();
        if (!allFreed(closed)) ADD_FAILURE() << "a relay still runs after its close";
        if (!allFreed(flows)) ADD_FAILURE() << "a flow is still held after its relay closed";
    }
    std::shared_ptr<TestTCPFlow> flow() {
        auto made = std::make_shared<TestTCPFlow>(io.executor(), HostEndpoint{"203.0.113.5", "80"});
        flows.push_back(made);
        return made;
    }
    // A flow whose app end is a real connection, handed over for the kernel to relay: the test
    // holds the app's socket (and closes it), the flow the daemon's accepted end.
    std::pair<std::shared_ptr<TestTCPFlow>, int> handedOverFlow() {
        LoopbackServer accepting;
        const int appSocket = accepting.connectClient();
        if (!accepting.accept()) throw std::runtime_error("the app's connection was not accepted");
        auto app = flow();
        app->handOverSocket(accepting.takePeer());
        return {std::move(app), appSocket};
    }
    int finishedCount() {
        const std::lock_guard guard(record.lock);
        return record.finished;
    }

    IOThread io;
    testkit::StandInUpstream upstream;
    std::vector<std::shared_ptr<Relay>> relays;
    std::vector<std::weak_ptr<TestTCPFlow>> flows;
    Record record;
};

TEST_F(RelayTest, RelaysARequestAndItsReplyAcrossHalfClosesInBothDirections) {
    LoopbackServer server;
    auto app = flow();
    auto relay = relayTo(app, server.port());
    relay->start(io.strand());
    ASSERT_TRUE(server.accept());
    // The app's flow is opened only once the upstream is there.
    ASSERT_TRUE(app->waitUntil([&] { return app->opened(); }));

    app->appSends("GET / HTTP/1.1\r\n");
    app->appSends("Host: a.test\r\n\r\n");
    app->appFinishes();
    EXPECT_EQ(server.receive(32), "GET / HTTP/1.1\r\nHost: a.test\r\n\r\n");
    // The app's end reaches the upstream as the end of its data, while the reply still flows.
    EXPECT_TRUE(server.receivesEnd());
    server.send("HTTP/1.1 200 OK\r\n\r\nhello");
    server.shutdownWrite();

    ASSERT_TRUE(app->waitClosed());
    EXPECT_EQ(app->written(), "HTTP/1.1 200 OK\r\n\r\nhello");
    EXPECT_EQ(app->writeClose(), "(no error)");
    EXPECT_EQ(app->readClose(), "(no error)");
    ASSERT_TRUE(app->waitUntil([&] { return finishedCount() == 1; }));
    EXPECT_EQ(record.opened, 1);
    EXPECT_EQ(record.finishedWith, "(no error)");
    EXPECT_EQ(record.total(), 32u + 24u);
}

TEST_F(RelayTest, AnUpstreamThatFinishesFirstClosesOnlyTheAppsReceivingSide) {
    LoopbackServer server;
    auto app = flow();
    relayTo(app, server.port())->start(io.strand());
    ASSERT_TRUE(server.accept());
    server.send("banner");
    server.shutdownWrite();
    ASSERT_TRUE(app->waitUntil([&] { return app->writeClose().has_value(); }));
    EXPECT_EQ(app->writeClose(), "(no error)");
    EXPECT_FALSE(app->readClose());

    // The app goes on sending until it is done; only then does the relay end.
    app->appSends("late words");
    EXPECT_EQ(server.receive(10), "late words");
    app->appFinishes();
    EXPECT_TRUE(server.receivesEnd());
    ASSERT_TRUE(app->waitClosed());
    EXPECT_EQ(app->readClose(), "(no error)");
    EXPECT_EQ(app->written(), "banner");
}

TEST_F(RelayTest, ALargeReplyReachesTheAppIn64KiBChunksEachCountedOnce) {
    LoopbackServer server;
    auto app = flow();
    relayTo(app, server.port())->start(io.strand());
    ASSERT_TRUE(server.accept());
    const std::string reply(200'000, 'x');
    server.send(reply);
    server.shutdownWrite();
    app->appFinishes();
    ASSERT_TRUE(app->waitClosed());
    ASSERT_TRUE(app->waitUntil([&] { return finishedCount() == 1; }));

    const auto writes = app->writes();
    std::size_t total = 0;
    for (const auto& chunk : writes) {
        EXPECT_LE(chunk.size(), 65536u);
        total += chunk.size();
    }
    EXPECT_EQ(total, reply.size());
    const std::lock_guard guard(record.lock);
    ASSERT_EQ(record.counted.size(), writes.size());
    for (std::size_t i = 0; i < writes.size(); ++i) EXPECT_EQ(record.counted[i], writes[i].size());
}

TEST_F(RelayTest, AnAppSocketHandedOverIsRelayedByTheKernelAndStillCounted) {
    auto [app, appSocket] = handedOverFlow();
    LoopbackServer server;
    relayTo(app, server.port())->start(io.strand());
    ASSERT_TRUE(server.accept());

    ASSERT_EQ(::send(appSocket, "ping", 4, MSG_NOSIGNAL), 4);
    EXPECT_EQ(server.receive(4), "ping");
    const std::string reply(200'000, 'y');
    server.send(reply);
    server.shutdownWrite();
    std::string received;
    char buffer[65536];
    for (ssize_t got; (got = ::recv(appSocket, buffer, sizeof buffer, 0)) > 0;) received.append(buffer, static_cast<std::size_t>(got));
    EXPECT_EQ(received.size(), reply.size());
    ::shutdown(appSocket, SHUT_WR);
    EXPECT_TRUE(server.receivesEnd());

    ASSERT_TRUE(app->waitClosed());
    ASSERT_TRUE(app->waitUntil([&] { return finishedCount() == 1; }));
    EXPECT_EQ(app->readClose(), "(no error)");
    EXPECT_TRUE(app->writes().empty());  // nothing went through the flow's own writes
    EXPECT_EQ(record.total(), 4u + reply.size());
    ::close(appSocket);
}

TEST_F(RelayTest, AnIdleKernelPathRelayGivesItsPipesBackToTheSharedPool) {
    // Thousands of idle sessions must not hold two pipes each (descriptors and kernel memory).
    auto [app, appSocket] = handedOverFlow();
    LoopbackServer server;
    const auto pipes = std::make_shared<platform::PipePool>(platform::KernelPipe::kDefaultCapacity);
    relayTo(app, server.port(), {}, pipes)->start(io.strand());
    ASSERT_TRUE(server.accept());

    ASSERT_EQ(::send(appSocket, "ping", 4, MSG_NOSIGNAL), 4);
    EXPECT_EQ(server.receive(4), "ping");
    server.send("pong");
    char buffer[4];
    ASSERT_EQ(::recv(appSocket, buffer, sizeof buffer, MSG_WAITALL), 4);
    // Both directions now wait for more, holding nothing.
    EXPECT_TRUE(app->waitUntil([&] { return pipes->idleCount() >= 1; }));
    ::close(appSocket);
}

TEST_F(RelayTest, AFailureOnEitherSideEndsBothWithTheErrorAndReportsNoConnectFailure) {
    const std::string reset = std::make_error_code(std::errc::connection_reset).message();
    for (const bool appSide : {true, false}) {
        SCOPED_TRACE(appSide ? "the app resets" : "the app's flow refuses writes");
        record.finished = 0;
        LoopbackServer server;
        auto app = flow();
        relayTo(app, server.port())->start(io.strand());
        ASSERT_TRUE(server.accept());
        ASSERT_TRUE(app->waitUntil([&] { return app->opened(); }));
        if (appSide) {
            app->appResets();
        } else {
            app->failWrites();
            server.send("reply");
        }
        ASSERT_TRUE(app->waitClosed());
        if (appSide) {
            EXPECT_EQ(app->readClose(), reset);
        }
        EXPECT_NE(app->readClose(), "(no error)");
        EXPECT_EQ(app->readClose(), app->writeClose());
        // The upstream is cancelled at once.
        EXPECT_TRUE(server.receivesEnd());
        ASSERT_TRUE(app->waitUntil([&] { return finishedCount() == 1; }));
        EXPECT_EQ(record.finishedWith, "(no error)");
    }
}

TEST_F(RelayTest, AnUnreachableUpstreamClosesTheFlowUnopenedAndReportsTheFailure) {
    std::uint16_t closedPort = 0;
    {
        LoopbackServer gone;
        closedPort = gone.port();
    }
    auto app = flow();
    relayTo(app, closedPort)->start(io.strand());
    ASSERT_TRUE(app->waitClosed());
    ASSERT_TRUE(app->waitUntil([&] { return finishedCount() == 1; }));
    EXPECT_FALSE(app->opened());
    EXPECT_EQ(record.opened, 0);
    EXPECT_EQ(app->readClose(), record.finishedWith);
    EXPECT_THAT(record.finishedWith, ::testing::HasSubstr(std::make_error_code(std::errc::connection_refused).message()));
}

TEST_F(RelayTest, ARelayClosedWhileConnectingCancelsTheArrivingConnection) {
    LoopbackServer server;
    // The connection is made only when the test lets it.
    std::promise<void> letGo;
    auto gate = std::make_shared<std::shared_future<void>>(letGo.get_future().share());
    auto connector = upstream.connector.function();
    UpstreamConnect held = [gate, connector](UpstreamTarget target) -> asio::awaitable<std::shared_ptr<StreamConnection>> {
        auto body = [gate](FlowCall::Completion done) {
            std::thread([gate, done] {
                gate->wait();
                done(nullptr);
            }).detach();
        };
        co_await FlowCall::run(body);
        co_return co_await connector(std::move(target));
    };
    auto app = flow();
    auto relay = relayTo(app, server.port(), held);
    relay->start(io.strand());
    relay->close(RuleError("app mode changed"));
    EXPECT_EQ(app->readClose(), "app mode changed");
    EXPECT_EQ(finishedCount(), 1);

    letGo.set_value();
    ASSERT_TRUE(server.accept());
    EXPECT_TRUE(server.receivesEnd());  // cancelled as soon as it arrived
    EXPECT_FALSE(app->opened());
    EXPECT_EQ(record.opened, 0);
    EXPECT_EQ(finishedCount(), 1);
    EXPECT_FALSE(relay->isIdle(1e9));
}

}  // namespace
}  // namespace vorlane
