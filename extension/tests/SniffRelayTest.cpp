// The sniffing relay on the test flow source, with its first-bytes wait driven by the test and
// real loopback upstreams: what reaches the decision, when, and that the first bytes go upstream
// first.
#include <atomic>

#include <gtest/gtest.h>

#include "engine/traffic/HostSniff.h"
#include "extension/SniffRelay.h"
#include "extension/tests/FlowTestSupport.h"
#include "extension/tests/TestFlows.h"
#include "testkit/ClientHelloBuilder.h"
#include "testkit/StandInNetwork.h"

namespace vorlane {
namespace {

using namespace testsupport;
using namespace std::chrono_literals;

// The first-bytes wait, passed when the test says so.
class ManualWait {
public:
    SniffRelay::StartWait start() {
        return [this](std::function<void()> fire) {
            const std::lock_guard guard(lock_);
            fire_ = std::move(fire);
            ++started_;
            return [this] {
                const std::lock_guard withdrawing(lock_);
                withdrawn_ = true;
            };
        };
    }
    void pass() {
        std::function<void()> fire;
        {
            const std::lock_guard guard(lock_);
            fire = fire_;
        }
        if (fire) fire();
    }
    bool started() {
        const std::lock_guard guard(lock_);
        return started_ > 0;
    }
    bool withdrawn() {
        const std::lock_guard guard(lock_);
        return withdrawn_;
    }

private:
    std::mutex lock_;
    std::function<void()> fire_;
    int started_ = 0;
    bool withdrawn_ = false;
};

class SniffRelayTest : public ::testing::Test {
protected:
    // A relay whose decision records its bytes and answers with `plan` (by default: connect
    // directly to the test's server).
    std::shared_ptr<SniffRelay> sniff(std::shared_ptr<TestTCPFlow> flow, std::optional<SniffPlan> plan = std::nullopt) {
        SniffRelay::Callbacks callbacks;
        callbacks.decide = [this, plan](std::optional<Bytes> bytes) {
            {
                const std::lock_guard guard(lock);
                decided.push_back(std::move(bytes));
            }
            return plan ? *plan : SniffPlan{SniffPlan::Connect{UpstreamTarget::direct("127.0.0.1", server.port()), route, "s"}};
        };
        callbacks.bind = [this](const SniffPlan&) { return bindAnswer.load(); };
        callbacks.counted = [this](const std::optional<Uuid>& r, std::size_t n) {
            const std::lock_guard guard(lock);
            if (r == route) counted += n;
        };
        callbacks.opened = [this](const std::optional<Uuid>&) { ++opened; };
        callbacks.finished = [this](const std::optional<Uuid>& r, const std::optional<UpstreamTarget>& target,
                                    std::exception_ptr failure) {
            const std::lock_guard guard(lock);
            finished.push_back({r, target.has_value(), errorText(failure)});
        };
        auto relay = std::make_shared<SniffRelay>(std::move(flow), std::move(callbacks), upstream.connector.function(),
                                                  wait.start());
        relays.push_back(relay);
        return relay;
    }
    // Every relay and every flow ends before the connector and the I/O thread go.
    ~SniffRelayTest() override {
        std::vector<std::weak_ptr<SniffRelay>> closed(relays.begin(), relays.end());
        for (const auto& relay : relays) relay->close(std::nullopt);
        relays.clear();
        if (!allFreed(closed)) ADD_FAILURE() << "a relay still runs after its close";
        if (!allFreed(flows)) ADD_FAILURE() << "a flow is still held after its relay closed";
    }
    std::shared_ptr<TestTCPFlow> flow() {
        auto made = std::make_shared<TestTCPFlow>(io.executor(), HostEndpoint{"203.0.113.5", "443"});
        flows.push_back(made);
        return made;
    }
    std::vector<std::optional<Bytes>> decisions() {
        const std::lock_guard guard(lock);
        return decided;
    }
    bool waitDecided(std::shared_ptr<TestTCPFlow> app) {
        return app->waitUntil([&] { return !decisions().empty(); });
    }

    IOThread io;
    testkit::StandInUpstream upstream;
    std::vector<std::shared_ptr<SniffRelay>> relays;
    std::vector<std::weak_ptr<TestTCPFlow>> flows;
    LoopbackServer server;
    ManualWait wait;
    const Uuid route = Uuid::random();
    std::atomic<bool> bindAnswer{true};
    std::atomic<int> opened{0};
    std::mutex lock;
    std::vector<std::optional<Bytes>> decided;
    std::size_t counted = 0;
    struct Finish {
        std::optional<Uuid> route;
        bool target;
        std::string failure;
    };
    std::vector<Finish> finished;
};

TEST_F(SniffRelayTest, AClientHelloOverThreeReadsIsDecidedAfterTheThirdAndSentUpstreamFirst) {
    const Bytes hello = testing::clientHello({{0, testing::serverNameData("site.test")}});
    auto app = flow();
    sniff(app)->start(io.strand());
    ASSERT_TRUE(app->waitUntil([&] { return app->opened(); }));
    app->appSends(Bytes(hello.begin(), hello.begin() + 3));
    app->appSends(Bytes(hello.begin() + 3, hello.begin() + 40));
    ASSERT_TRUE(app->waitUntil([&] { return app->reads() >= 3; }));
    EXPECT_TRUE(decisions().empty());
    app->appSends(Bytes(hello.begin() + 40, hello.end()));
    ASSERT_TRUE(waitDecided(app));
    EXPECT_TRUE(wait.withdrawn());

    ASSERT_EQ(decisions().size(), 1u);
    ASSERT_TRUE(decisions()[0]);
    EXPECT_EQ(*decisions()[0], hello);
    EXPECT_EQ(HostSniff::host(*decisions()[0]), "site.test");
    ASSERT_TRUE(server.accept());
    EXPECT_EQ(server.receive(hello.size()), textOf(hello));
    EXPECT_EQ(opened.load(), 1);
}

TEST_F(SniffRelayTest, AnHTTPHeadIsReadUntilItsBlankLineSoAHostInALaterSegmentCounts) {
    struct Row {
        const char* what;
        std::vector<std::string> segments;  // each one read; the decision comes after the last
        std::optional<std::string> host;
    };
    const std::vector<Row> rows = {
        {"the whole head in one read", {"GET / HTTP/1.1\r\nHost: one.test\r\n\r\n"}, "one.test"},
        {"the Host line in the second segment", {"GET / HTTP/1.1\r\n", "Host: two.test\r\n\r\n"}, "two.test"},
        {"the method split", {"GE", "T / HTTP/1.1\r\nHost: three.test\r\nAccept: */*\r\n", "\r\n"}, "three.test"},
        {"a line feed head", {"GET / HTTP/1.0\nHost: four.test\n\n"}, std::nullopt},
        {"not HTTP at all", {"SSH-2.0-client\r\n"}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        {
            const std::lock_guard guard(lock);
            decided.clear();
        }
        auto app = flow();
        sniff(app, SniffPlan{SniffPlan::Refuse{"stop here", route, true}})->start(io.strand());
        std::string all;
        for (std::size_t i = 0; i < row.segments.size(); ++i) {
            if (i > 0) {
                ASSERT_TRUE(app->waitUntil([&] { return app->reads() > i; }));
                EXPECT_TRUE(decisions().empty()) << "decided before segment " << i;
            }
            app->appSends(row.segments[i]);
            all += row.segments[i];
        }
        ASSERT_TRUE(waitDecided(app));
        ASSERT_TRUE(decisions()[0]);
        EXPECT_EQ(textOf(*decisions()[0]), all);
        EXPECT_EQ(HostSniff::host(*decisions()[0]), row.host);
        ASSERT_TRUE(app->waitClosed());
        EXPECT_EQ(app->readClose(), "stop here");
    }
}

TEST_F(SniffRelayTest, ARecordAnnouncingMoreThan32KiBIsReadOnlyTo32KiB) {
    auto app = flow();
    sniff(app, SniffPlan{SniffPlan::Refuse{"enough", std::nullopt, false}})->start(io.strand());
    Bytes header{22, 3, 1, 0xFF, 0xFF};  // a record of 65535 bytes
    app->appSends(header);
    for (int i = 0; i < 8; ++i) app->appSends(Bytes(5000, 0x42));
    ASSERT_TRUE(waitDecided(app));
    ASSERT_TRUE(decisions()[0]);
    EXPECT_EQ(decisions()[0]->size(), 5u + 7 * 5000);  // the first read at or past 32768
}

TEST_F(SniffRelayTest, AnAppThatWaitsIsDecidedWithoutBytesAndItsLaterBytesStillGoFirst) {
    auto app = flow();
    sniff(app)->start(io.strand());
    ASSERT_TRUE(app->waitUntil([&] { return app->reads() >= 1 && wait.started(); }));
    wait.pass();
    ASSERT_TRUE(waitDecided(app));
    EXPECT_FALSE(decisions()[0]);
    // The plan connects and then waits for the app, without a limit.
    ASSERT_TRUE(server.accept());
    EXPECT_EQ(server.receive(1, 100ms), "");
    app->appSends("GET / HTTP/1.1\r\nHost: late.test\r\n\r\n");
    EXPECT_EQ(server.receive(35), "GET / HTTP/1.1\r\nHost: late.test\r\n\r\n");
    app->appSends("more");
    EXPECT_EQ(server.receive(4), "more");
    EXPECT_EQ(decisions().size(), 1u);
}

TEST_F(SniffRelayTest, AnAppThatFinishesAtOnceSendsTheEndUpstreamAndStillGetsTheReply) {
    auto app = flow();
    app->appFinishes();
    sniff(app)->start(io.strand());
    ASSERT_TRUE(waitDecided(app));
    ASSERT_TRUE(decisions()[0]);
    EXPECT_TRUE(decisions()[0]->empty());
    ASSERT_TRUE(server.accept());
    EXPECT_TRUE(server.receivesEnd());
    EXPECT_EQ(server.extra(), "");
    server.send("greeting");
    server.shutdownWrite();
    ASSERT_TRUE(app->waitClosed());
    EXPECT_EQ(app->written(), "greeting");
    EXPECT_EQ(app->readClose(), "(no error)");
    ASSERT_TRUE(app->waitUntil([&] {
        const std::lock_guard guard(lock);
        return finished.size() == 1;
    }));
    const std::lock_guard guard(lock);
    EXPECT_EQ(finished[0].route, route);
    EXPECT_TRUE(finished[0].target);
    EXPECT_EQ(finished[0].failure, "(no error)");
    EXPECT_EQ(counted, 8u);
}

TEST_F(SniffRelayTest, ARefusedOrUnboundPlanClosesTheFlowAndConnectsNothing) {
    struct Row {
        const char* what;
        std::optional<SniffPlan> plan;
        bool bind;
        std::string error;
    };
    const std::vector<Row> rows = {
        {"a blocked site", SniffPlan{SniffPlan::Refuse{"site.test is set to No network", route, true}}, false,
         "site.test is set to No network"},
        {"a connect plan the registry no longer binds", std::nullopt, false, "app mode changed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        bindAnswer = row.bind;
        {
            const std::lock_guard guard(lock);
            finished.clear();
        }
        auto app = flow();
        sniff(app, row.plan)->start(io.strand());
        app->appSends("GET / HTTP/1.1\r\nHost: site.test\r\n\r\n");
        ASSERT_TRUE(app->waitClosed());
        EXPECT_EQ(app->readClose(), row.error);
        EXPECT_EQ(app->writeClose(), row.error);
        EXPECT_FALSE(server.accept(100ms));
        EXPECT_EQ(opened.load(), 0);
        const std::lock_guard guard(lock);
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0].route, std::nullopt);
        EXPECT_FALSE(finished[0].target);
    }
}

}  // namespace
}  // namespace vorlane
