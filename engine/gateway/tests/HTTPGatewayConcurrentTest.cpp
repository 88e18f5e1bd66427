#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>

#include "engine/gateway/HTTPGateway.h"
#include "engine/support/Blocking.h"
#include "engine/traffic/SOCKSConnection.h"
#include "platform/linux/tests/InChild.h"
#include "engine/traffic/DirectResolver.h"
#include "engine/traffic/PhysicalNetwork.h"
#include "engine/traffic/ScopedRoute.h"
#include "testkit/Eventually.h"
#include "testkit/LocalWebServer.h"
#include "testkit/ProxyPeers.h"
#include "testkit/Subprocess.h"
#include "testkit/TestCertificates.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using testkit::eventually;

// A blocking loopback client that speaks to the gateway byte by byte when asked to.
class RawClient {
public:
    explicit RawClient(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        timeval limit{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(fd_); }
    RawClient(const RawClient&) = delete;

    bool connected() const { return connected_; }
    void send(std::string_view text) { ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
    void sendBytewise(std::string_view text) {
        for (char c : text) {
            ::send(fd_, &c, 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(200us);
        }
    }
    void finishSending() { ::shutdown(fd_, SHUT_WR); }
    // Everything until the gateway ends its side (or `count` bytes, when given).
    std::string read(std::size_t count = SIZE_MAX) {
        std::string data;
        char buffer[65536];
        while (data.size() < count) {
            const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - data.size()), 0);
            if (n <= 0) break;
            data.append(buffer, static_cast<std::size_t>(n));
        }
        return data;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// Restarts that the test fires by hand.
class ManualDelays final : public DelayedWork {
public:
    void schedule(std::chrono::milliseconds delay, std::function<void()> work) override {
        const std::lock_guard guard(mutex_);
        delays.push_back(static_cast<int>(delay.count()));
        pending_.push_back(std::move(work));
        changed_.notify_all();
    }
    bool waitForDelays(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return delays.size() >= count; });
    }
    void fireNext() {
        std::function<void()> work;
        {
            const std::lock_guard guard(mutex_);
            work = std::move(pending_.front());
            pending_.erase(pending_.begin());
        }
        work();
    }
    std::vector<int> snapshot() {
        const std::lock_guard guard(mutex_);
        return delays;
    }
    std::vector<int> delays;  // milliseconds

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::function<void()>> pending_;
};

class NoMonitor final : public platform::PathMonitor {
    void start(Handler, FailureHandler) override {}
    void stop() override {}
};
class NoDNS final : public platform::DNSConfiguration {
    std::vector<std::string> systemServers() const override { return {}; }
    std::vector<std::string> interfaceServers(const std::string&) const override { return {}; }
};
class NoRouting final : public platform::ScopedRouting {
    std::optional<std::string> router(const std::string&) override { return std::nullopt; }
    int install(const std::string&, const std::string&) override { return 0; }
    int uninstall(const std::string&, const std::string&) override { return 0; }
};

// A gateway on a free port, served by two threads; names ending in ".test" go straight to
// 127.0.0.1, "blocked.test" is refused, and the test may route chosen names through proxies.
// The threads that let clients in, one entry per client in the order they were checked: its
// `check()` is an owner check that lets everyone in and notes the thread it ran on.
class ServingThreads {
public:
    HTTPGateway::Authorize check() {
        return [this](std::uint16_t) -> asio::awaitable<bool> {
            const std::lock_guard guard(mutex_);
            served_.push_back(std::this_thread::get_id());
            co_return true;
        };
    }
    std::vector<std::thread::id> served() const {
        const std::lock_guard guard(mutex_);
        return served_;
    }
    std::size_t count() const { return served().size(); }
    void clear() {
        const std::lock_guard guard(mutex_);
        served_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::thread::id> served_;
};

class HTTPGatewayConcurrentTest : public ::testing::Test {
protected:
    // Clients spread over two single-threaded contexts, which outlive the gateway's own (the
    // pending accept waits on one of them).
    asio::io_context clientsA{1}, clientsB{1};
    asio::executor_work_guard<asio::io_context::executor_type> workA{clientsA.get_executor()};
    asio::executor_work_guard<asio::io_context::executor_type> workB{clientsB.get_executor()};
    asio::io_context io;  // the gateway's own, two threads
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::vector<std::thread> threads;
    NoMonitor monitor;
    NoDNS dns;
    NoRouting routing;
    PhysicalNetwork physical{monitor, dns, platform::SystemClock::shared(), {}};
    DirectResolver resolver{physical, dns, platform::SystemClock::shared(), {}};
    ScopedRoute route{routing, platform::SystemClock::shared()};
    UpstreamConnector connector{resolver, physical, route, {}};
    std::mutex mutex;
    std::map<std::string, ProxySettings> proxies;  // host -> proxy to go through
    std::vector<std::string> failures;
    std::atomic<int> resolves{0};
    std::atomic<int> opened{0};
    std::atomic<std::size_t> counted{0};
    std::shared_ptr<HTTPGateway> gateway;

    void SetUp() override {
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
        threads.emplace_back([this] { clientsA.run(); });
        threads.emplace_back([this] { clientsB.run(); });
    }
    void TearDown() override {
        if (gateway) gateway->stop();
        gateway.reset();
        work.reset();
        workA.reset();
        workB.reset();
        io.stop();
        clientsA.stop();
        clientsB.stop();
        for (auto& thread : threads) thread.join();
    }

    // Clients go to the two client contexts unless the options say otherwise.
    std::uint16_t startGateway(std::uint16_t port = 0, HTTPGateway::Options options = {}) {
        if (options.clientExecutors.empty()) options.clientExecutors = {clientsA.get_executor(), clientsB.get_executor()};
        options.onFailure = [this](const std::string& text) {
            const std::lock_guard guard(mutex);
            failures.push_back(text);
        };
        options.onOpened = [this] { ++opened; };
        options.onBytes = [this](std::size_t size) { counted += size; };
        gateway = HTTPGateway::create(io.get_executor(), port, [this](const std::string& host, std::uint16_t p) {
            return decide(host, p);
        }, connector.function(), std::move(options));
        gateway->start();
        EXPECT_TRUE(eventually([&] { return gateway->boundPort().has_value(); }));
        return gateway->boundPort().value_or(0);
    }

    std::variant<UpstreamTarget, std::string> decide(const std::string& host, std::uint16_t port) {
        ++resolves;
        if (host == "blocked.test") return std::string("site blocked");
        const std::lock_guard guard(mutex);
        if (const auto proxy = proxies.find(host); proxy != proxies.end()) {
            return UpstreamTarget::proxy(proxy->second, "127.0.0.1", port);
        }
        return UpstreamTarget::direct("127.0.0.1", port);
    }

    std::vector<std::string> failureTexts() {
        const std::lock_guard guard(mutex);
        return failures;
    }
};

const std::string kRefused(HTTPGatewayClient::kRefused);
const std::string kUpstreamFailed(HTTPGatewayClient::kUpstreamFailed);
const std::string kTunnelOpen(HTTPGatewayClient::kTunnelOpen);

TEST_F(HTTPGatewayConcurrentTest, CurlThroughEveryKindOfRoute) {
    testkit::TestCertificates certificates({"site.test", "socks.test", "tinyproxy.test", "blocked.test"});
    testkit::LocalWebServer plain([](const testkit::WebRequest& r) { return testkit::WebReply::text(200, "plain " + r.target); });
    testkit::LocalWebServer secure([](const testkit::WebRequest& r) { return testkit::WebReply::text(200, "secure " + r.target); },
                                   testkit::TlsFiles{certificates.certificateFile(), certificates.keyFile()});
    auto socks = testkit::startMicrosocks();
    auto http = testkit::startTinyproxy();
    {
        const std::lock_guard guard(mutex);
        proxies["socks.test"] = socks->settings();
        proxies["tinyproxy.test"] = http->settings();
    }
    const std::string proxy = "http://127.0.0.1:" + std::to_string(startGateway());

    struct Case {
        std::string url;
        std::string body;  // empty: refused
        std::string status;
    };
    const std::string plainPort = std::to_string(plain.port());
    const std::string securePort = std::to_string(secure.port());
    const Case cases[] = {
        {"http://site.test:" + plainPort + "/a?b=1", "plain /a?b=1", "200"},
        {"http://socks.test:" + plainPort + "/s", "plain /s", "200"},
        {"http://tinyproxy.test:" + plainPort + "/t", "plain /t", "200"},
        {"https://site.test:" + securePort + "/x", "secure /x", "200"},
        {"https://socks.test:" + securePort + "/y", "secure /y", "200"},
        {"https://tinyproxy.test:" + securePort + "/z", "secure /z", "200"},
        {"http://blocked.test:" + plainPort + "/", "", "403"},
        {"https://blocked.test:" + securePort + "/", "", "403"},
        {"http://site.test:" + std::to_string(testkit::unusedPort()) + "/", "", "502"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto result = testkit::runCommand({"curl", "-sS", "--max-time", "10", "-x", proxy, "--cacert",
                                                 certificates.caFile(), "-w", "\n%{http_code}%{http_connect}", c.url});
        if (!c.body.empty()) {
            EXPECT_EQ(result.exitCode, 0) << result.output;
            EXPECT_NE(result.output.find(c.body), std::string::npos) << result.output;
        }
        // A refused tunnel shows as the CONNECT status; a refused plain request as the answer's.
        EXPECT_NE(result.output.find(c.status), std::string::npos) << result.output;
    }
    EXPECT_TRUE(failureTexts().empty());  // neither refusals nor a failed direct site concern the owner
    EXPECT_EQ(opened.load(), 6);
}

TEST_F(HTTPGatewayConcurrentTest, ExactAnswersForRefusalsAndFailedUpstreams) {
    const auto port = startGateway();
    {
        RawClient client(port);
        client.send("CONNECT blocked.test:443 HTTP/1.1\r\nHost: blocked.test:443\r\n\r\n");
        EXPECT_EQ(client.read(), kRefused);
    }
    {
        RawClient client(port);
        client.send("GET http://site.test:" + std::to_string(testkit::unusedPort()) + "/ HTTP/1.1\r\n\r\n");
        EXPECT_EQ(client.read(), kUpstreamFailed);
    }
    // A proxy that answers the tunnel with a redirect of its own did not open the site: the
    // browser gets the 502, and the owner hears nothing (the proxy was reached).
    testkit::LocalWebServer redirecting{[](const testkit::WebRequest&) {
        return testkit::WebReply::verbatim("HTTP/1.1 302 Found\r\nLocation: http://portal.example/\r\n\r\n");
    }};
    {
        const std::lock_guard guard(mutex);
        proxies["portal.test"] = ProxySettings{"127.0.0.1", redirecting.port(), "", "", ProxyKind::http};
    }
    {
        RawClient client(port);
        client.send("CONNECT portal.test:443 HTTP/1.1\r\n\r\n");
        EXPECT_EQ(client.read(), kUpstreamFailed);
    }
    EXPECT_TRUE(failureTexts().empty());
    // A proxy that cannot be reached is the route's failure: the owner hears of it.
    {
        const std::lock_guard guard(mutex);
        proxies["dead.test"] = ProxySettings{"127.0.0.1", testkit::unusedPort(), "", "", ProxyKind::socks5};
    }
    RawClient client(port);
    client.send("CONNECT dead.test:443 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.read(), kUpstreamFailed);
    EXPECT_EQ(failureTexts(), (std::vector<std::string>{"Connection refused"}));
    EXPECT_EQ(opened.load(), 0);
}

TEST_F(HTTPGatewayConcurrentTest, HeadsWithoutAnAnswer) {
    const auto port = startGateway();
    const std::string cases[] = {
        "",                                                      // connects and closes at once
        "GET http://site.test/ HTTP/1.1\r\nHost: x\r\n",         // ends before the empty line
        "GET /relative HTTP/1.1\r\nHost: site.test\r\n\r\n",     // refused by the parser
        "GET http://site.test/ HTTP/1.1\r\nA: b\nC: d\r\n\r\n",  // a lone line feed
        "GET http://site.test/ HTTP/1.1\r\nX: " + std::string(65536, 'a'),  // over the limit
    };
    for (const auto& head : cases) {
        RawClient client(port);
        client.send(head);
        client.finishSending();
        EXPECT_EQ(client.read(), "");
    }
    EXPECT_TRUE(eventually([&] { return gateway->clientCount() == 0; }));
    EXPECT_EQ(resolves.load(), 0);
}

TEST_F(HTTPGatewayConcurrentTest, AHeadInOneByteWritesAndAHalfClosingBrowser) {
    testkit::LocalWebServer web([](const testkit::WebRequest& r) { return testkit::WebReply::text(200, "got " + r.target + " " + r.host); });
    const auto port = startGateway();
    RawClient client(port);
    client.sendBytewise("GET http://site.test:" + std::to_string(web.port()) +
                        "/one/byte HTTP/1.1\r\nProxy-Connection: keep-alive\r\nUser-Agent: t\r\n\r\n");
    client.finishSending();  // the whole answer still comes back
    const std::string answer = client.read();
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_NE(answer.find("got /one/byte site.test:" + std::to_string(web.port())), std::string::npos) << answer;
    ASSERT_EQ(web.requests().size(), 1u);
    EXPECT_EQ(web.requests()[0].head.find("Proxy-Connection"), std::string::npos);
}

// An echo server for tunnels: returns every byte it gets, until the peer closes.
class EchoServer {
public:
    EchoServer() {
        const auto listener = testkit::listenOnLoopback(16);
        fd_ = listener.fd;
        port_ = listener.port;
        thread_ = std::thread([this] {
            for (;;) {
                const int connection = ::accept(fd_, nullptr, nullptr);
                if (connection < 0) return;
                std::thread([connection] {
                    char buffer[65536];
                    for (;;) {
                        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
                        if (n <= 0) break;
                        ::send(connection, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
                    }
                    ::close(connection);
                }).detach();
            }
        });
    }
    ~EchoServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

TEST_F(HTTPGatewayConcurrentTest, ATunnelAnswersFirstAndForwardsWhatCameWithTheHead) {
    EchoServer echo;
    const auto port = startGateway();
    RawClient client(port);
    client.send("CONNECT 127.0.0.1:" + std::to_string(echo.port()) + " HTTP/1.1\r\n\r\nearly");
    EXPECT_EQ(client.read(kTunnelOpen.size() + 5), kTunnelOpen + "early");
    client.send("later");
    EXPECT_EQ(client.read(5), "later");
    EXPECT_EQ(opened.load(), 1);
    // "later" each way and the echo of "early"; the bytes that came with the head go uncounted.
    EXPECT_TRUE(eventually([&] { return counted.load() == 15; }));

    // Closing the clients ends the tunnel; the listener goes on accepting.
    gateway->closeClients();
    EXPECT_EQ(client.read(), "");
    EXPECT_EQ(gateway->clientCount(), 0u);
    RawClient next(port);
    next.send("CONNECT 127.0.0.1:" + std::to_string(echo.port()) + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(next.read(kTunnelOpen.size()), kTunnelOpen);
}

TEST_F(HTTPGatewayConcurrentTest, APlainRequestSendsTheRewrittenHeadThenTheBytesAfterIt) {
    EchoServer echo;  // returns exactly what reached the destination
    const auto port = startGateway();
    RawClient client(port);
    const std::string target = "site.test:" + std::to_string(echo.port());
    client.send("POST http://" + target + "/form?x=1 HTTP/1.1\r\nHost: elsewhere\r\nProxy-Authorization: Basic eA==\r\n"
                "Content-Length: 4\r\n\r\nbody");
    const std::string expected = "POST /form?x=1 HTTP/1.1\r\nHost: " + target +
                                 "\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbody";
    EXPECT_EQ(client.read(expected.size()), expected);
}

// A stream that is no plain socket: the gateway relays it chunk by chunk through the process.
class WrappedStream final : public StreamConnection {
public:
    explicit WrappedStream(std::shared_ptr<StreamConnection> inner) : inner_(std::move(inner)) {}
    asio::awaitable<void> send(Bytes data, bool final) override { co_await inner_->send(std::move(data), final); }
    asio::awaitable<ReceiveResult> receive(std::size_t maximum) override { co_return co_await inner_->receive(maximum); }
    void cancel() override { inner_->cancel(); }

private:
    std::shared_ptr<StreamConnection> inner_;
};

TEST_F(HTTPGatewayConcurrentTest, StreamsOtherThanSocketsAreRelayedChunkByChunk) {
    EchoServer echo;
    testkit::LocalWebServer web([](const testkit::WebRequest& r) { return testkit::WebReply::text(200, "wrapped " + r.target); });
    HTTPGateway::Options options;
    options.onBytes = [this](std::size_t size) { counted += size; };
    gateway = HTTPGateway::create(
        io.get_executor(), 0, [this](const std::string& h, std::uint16_t p) { return decide(h, p); },
        [this](UpstreamTarget target) -> asio::awaitable<std::shared_ptr<StreamConnection>> {
            co_return std::make_shared<WrappedStream>(co_await connector.connect(std::move(target)));
        },
        std::move(options));
    gateway->start();
    ASSERT_TRUE(eventually([&] { return gateway->boundPort().has_value(); }));
    const auto port = *gateway->boundPort();
    {
        RawClient client(port);
        client.send("CONNECT 127.0.0.1:" + std::to_string(echo.port()) + " HTTP/1.1\r\n\r\nearly");
        EXPECT_EQ(client.read(kTunnelOpen.size() + 5), kTunnelOpen + "early");
        client.send("later");
        EXPECT_EQ(client.read(5), "later");
        EXPECT_TRUE(eventually([&] { return counted.load() == 15; }));
    }
    RawClient client(port);
    client.send("GET http://site.test:" + std::to_string(web.port()) + "/w HTTP/1.1\r\n\r\n");
    client.finishSending();
    EXPECT_NE(client.read().find("wrapped /w"), std::string::npos);
}

TEST_F(HTTPGatewayConcurrentTest, TheHeadTimeLimitAndAuthorization) {
    HTTPGateway::Options options;
    options.headTimeLimit = 200ms;
    const auto port = startGateway(0, options);
    {
        RawClient silent(port);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(silent.read(), "");
        EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
    }
    gateway->stop();
    HTTPGateway::Options refusing;
    refusing.authorize = [](std::uint16_t) -> asio::awaitable<bool> { co_return false; };
    gateway = HTTPGateway::create(io.get_executor(), 0, [this](const std::string& h, std::uint16_t p) { return decide(h, p); },
                                  connector.function(), std::move(refusing));
    gateway->start();
    ASSERT_TRUE(eventually([&] { return gateway->boundPort().has_value(); }));
    RawClient refused(*gateway->boundPort());
    refused.send("CONNECT blocked.test:443 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(refused.read(), "");
    EXPECT_EQ(resolves.load(), 0);
}

// The owner's check blocks (as a scan of /proc does) on a pool of its own, the way the daemon
// runs it: while the first browser's check hangs, the next browser is accepted and served.
TEST_F(HTTPGatewayConcurrentTest, AnOwnerCheckThatHangsHoldsUpNoOtherBrowser) {
    testkit::LocalWebServer web([](const testkit::WebRequest&) { return testkit::WebReply::text(200, "served"); });
    asio::thread_pool pool(2);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> checks{0};
    HTTPGateway::Options options;
    options.authorize = [&](std::uint16_t) -> asio::awaitable<bool> {
        auto check = [&] {
            if (checks++ == 0) released.wait();
            return true;
        };
        co_return co_await onBlockingPool(pool.get_executor(), std::move(check));
    };
    const auto port = startGateway(0, options);
    const std::string request = "GET http://site.test:" + std::to_string(web.port()) + "/ HTTP/1.1\r\n\r\n";

    RawClient first(port);
    ASSERT_TRUE(eventually([&] { return checks.load() == 1; }));
    RawClient second(port);
    second.send(request);
    second.finishSending();
    EXPECT_NE(second.read().find("served"), std::string::npos);

    release.set_value();
    first.send(request);
    first.finishSending();
    EXPECT_NE(first.read().find("served"), std::string::npos);
    pool.join();
}

// Each browser is accepted, checked and served on the client context with the fewest clients
// when its accept began, never on the gateway's own threads: two at once are on two threads.
TEST_F(HTTPGatewayConcurrentTest, BrowsersAreServedOnTheLeastLoadedClientThread) {
    ServingThreads checks;
    HTTPGateway::Options options;
    options.authorize = checks.check();
    const auto port = startGateway(0, options);
    RawClient first(port);
    ASSERT_TRUE(eventually([&] { return checks.count() == 1 && gateway->clientCount() == 1; }));
    RawClient second(port);
    ASSERT_TRUE(eventually([&] { return checks.count() == 2 && gateway->clientCount() == 2; }));
    {
        const auto served = checks.served();
        const std::thread::id clientThreads[] = {threads[2].get_id(), threads[3].get_id()};
        for (const auto& id : served) EXPECT_NE(std::find(std::begin(clientThreads), std::end(clientThreads), id), std::end(clientThreads));
        EXPECT_NE(served[0], served[1]);
    }

    // Whichever thread's listener the kernel hands a connection to, the live clients stay even:
    // ten of them one after another make five on each thread.
    std::vector<std::unique_ptr<RawClient>> more;
    for (std::size_t count = 3; count <= 10; ++count) {
        more.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(eventually([&] { return checks.count() == count && gateway->clientCount() == count; }));
    }
    const auto served = checks.served();
    EXPECT_EQ(std::count(served.begin(), served.end(), threads[2].get_id()), 5);
    EXPECT_EQ(std::count(served.begin(), served.end(), threads[3].get_id()), 5);
}

// A program's connections from one core meet the listener of that core's number (modulo the
// client threads, in their order), so that one after another they are served on one thread:
// from an even core on the first client thread, from an odd one on the second.
TEST_F(HTTPGatewayConcurrentTest, ConnectionsFromOneCoreAreServedOnOneThread) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::optional<int> cores[2];  // an even one, an odd one
    for (int core = 0; core < CPU_SETSIZE; ++core)
        if (CPU_ISSET(core, &allowed) && !cores[core % 2]) cores[core % 2] = core;
    if (!cores[0] || !cores[1]) GTEST_SKIP() << "needs an even and an odd core to run on";

    ServingThreads checks;
    HTTPGateway::Options options;
    options.authorize = checks.check();
    const auto port = startGateway(0, options);
    for (int parity = 0; parity < 2; ++parity) {
        checks.clear();
        // One at a time, each gone before the next: no client context is busier than another.
        std::thread([&] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(*cores[parity], &one);
            ASSERT_EQ(::pthread_setaffinity_np(::pthread_self(), sizeof one, &one), 0);
            for (std::size_t count = 1; count <= 12; ++count) {
                RawClient client(port);
                ASSERT_TRUE(eventually([&] { return checks.count() == count; }));
                ASSERT_TRUE(eventually([&] { return gateway->clientCount() == 1; }));
                client.finishSending();
                EXPECT_EQ(client.read(), "");
                ASSERT_TRUE(eventually([&] { return gateway->clientCount() == 0; }));
            }
        }).join();
        const auto served = checks.served();
        ASSERT_EQ(served.size(), 12u);
        const auto expected = threads[2 + static_cast<std::size_t>(parity)].get_id();
        EXPECT_EQ(std::count(served.begin(), served.end(), expected), 12) << "from core " << *cores[parity];
    }
}

// A browser opens its next tunnel just before it closes the last one, whose other end has
// already closed: the new connection and the old one's end meet the client thread together. The
// old tunnel ends and frees its place before the new one is placed, so the new one is served on
// the thread that accepted it, without waking the other.
TEST_F(HTTPGatewayConcurrentTest, ATunnelEndingAsTheNextArrivesLeavesItsPlaceToIt) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int core = 0;
    while (core < CPU_SETSIZE && !CPU_ISSET(core, &allowed)) ++core;
    ASSERT_LT(core, CPU_SETSIZE);
    // A destination that echoes one byte, then closes.
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server, 4), 0);
    socklen_t size = sizeof address;
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const std::string connect = "CONNECT 127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + " HTTP/1.1\r\n\r\n";
    std::thread echo([server] {
        const int peer = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        char byte = 0;
        if (peer >= 0 && ::recv(peer, &byte, 1, 0) == 1) (void)::send(peer, &byte, 1, MSG_NOSIGNAL);
        if (peer >= 0) ::close(peer);
    });

    ServingThreads checks;
    HTTPGateway::Options options;
    options.authorize = checks.check();
    const auto port = startGateway(0, options);
    std::thread([&] {
        // From one core: every connection meets the same client thread's listener.
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        ASSERT_EQ(::pthread_setaffinity_np(::pthread_self(), sizeof one, &one), 0);
        std::optional<RawClient> first(std::in_place, port);
        first->send(connect);
        ASSERT_NE(first->read(39).find(" 200 "), std::string::npos);
        first->send("x");
        EXPECT_EQ(first->read(), "x");  // and the end of the destination's side
        ASSERT_EQ(checks.count(), 1u);
        const auto servedOn = checks.served()[0];
        asio::io_context& context = servedOn == threads[2].get_id() ? clientsA : clientsB;

        // The thread is held while the new connection arrives and then the old one ends.
        std::promise<void> held, release;
        asio::post(context, [&held, done = release.get_future().share()] {
            held.set_value();
            done.wait();
        });
        held.get_future().wait();
        RawClient second(port);
        first.reset();
        release.set_value();
        ASSERT_TRUE(eventually([&] { return checks.count() == 2; }));
        EXPECT_EQ(checks.served()[1], servedOn);
        EXPECT_TRUE(eventually([&] { return gateway->clientCount() == 1; }));
    }).join();
    echo.join();
    ::close(server);
}

// The client threads' listeners share one port, and no listener of anyone else joins them: not
// one of this process that does not ask to share it, not one of another user that does.
TEST_F(HTTPGatewayConcurrentTest, NoOtherListenerJoinsTheSharedPort) {
    testkit::LocalWebServer web([](const testkit::WebRequest&) { return testkit::WebReply::text(200, "still ours"); });
    const auto port = startGateway();
    // The error of binding a listener of its own to the gateway's port, or 0.
    const auto bindError = [port](bool share) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (share) ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int error = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
        ::close(fd);
        return error;
    };
    EXPECT_EQ(bindError(false), EADDRINUSE);
    if (::geteuid() == 0) {
        const auto other = platform::testing::inChild([&]() -> std::string {
            if (::setresuid(65534, 65534, 65534) != 0) return "cannot become another user";
            return std::to_string(bindError(true));
        });
        EXPECT_EQ(other, std::to_string(EADDRINUSE));
    }
    for (int i = 0; i < 4; ++i) {
        RawClient client(port);
        client.send("GET http://site.test:" + std::to_string(web.port()) + "/ HTTP/1.1\r\n\r\n");
        client.finishSending();
        EXPECT_NE(client.read().find("still ours"), std::string::npos);
    }
}

TEST_F(HTTPGatewayConcurrentTest, The1025thClientIsClosedWithoutAnAnswer) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 4096 && limit.rlim_max >= 4096) {
        limit.rlim_cur = 4096;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    testkit::LocalWebServer web([](const testkit::WebRequest&) { return testkit::WebReply::text(200, "room again"); });
    const auto port = startGateway();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (std::size_t i = 0; i < HTTPGateway::kMaximumClients; ++i) {
        clients.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(clients.back()->connected());
    }
    // All of them come from this thread's core, so one client thread accepts them and hands most
    // on to the others: under the thread sanitizer, on two cores shared with other tests, that
    // has taken over five seconds.
    ASSERT_TRUE(eventually([&] { return gateway->clientCount() == HTTPGateway::kMaximumClients; }, 60s));
    RawClient extra(port);
    extra.send("GET http://site.test:" + std::to_string(web.port()) + "/ HTTP/1.1\r\n\r\n");
    EXPECT_EQ(extra.read(), "");
    EXPECT_EQ(gateway->clientCount(), HTTPGateway::kMaximumClients);

    clients.pop_back();
    ASSERT_TRUE(eventually([&] { return gateway->clientCount() == HTTPGateway::kMaximumClients - 1; }));
    RawClient next(port);
    next.send("GET http://site.test:" + std::to_string(web.port()) + "/ HTTP/1.1\r\n\r\n");
    EXPECT_NE(next.read().find("room again"), std::string::npos);
}

TEST_F(HTTPGatewayConcurrentTest, ListenerRestartsBackOffAndNeverStopSilently) {
    // The port is taken, so every listener fails until it is free again.
    const auto taken = testkit::listenOnLoopback(1);
    auto delays = std::make_shared<ManualDelays>();
    std::mutex listenersMutex;
    std::vector<std::shared_ptr<HTTPGateway::Listener>> listeners;
    std::atomic<bool> creationFails{false};
    HTTPGateway::Options options;
    options.timers = delays;
    options.makeListener = [&](asio::any_io_executor on) {
        if (creationFails) throw std::system_error(std::make_error_code(std::errc::too_many_files_open));
        auto listener = std::make_shared<HTTPGateway::Listener>(on);
        listener->open(asio::ip::tcp::v4());
        const std::lock_guard guard(listenersMutex);
        listeners.push_back(listener);
        return listener;
    };
    std::vector<std::string> reports;
    options.onListenerFailure = [&](const std::string& text) {
        const std::lock_guard guard(mutex);
        reports.push_back(text);
    };
    gateway = HTTPGateway::create(io.get_executor(), taken.port, [this](const std::string& h, std::uint16_t p) { return decide(h, p); },
                                  connector.function(), options);
    gateway->start();
    ASSERT_TRUE(delays->waitForDelays(1));
    for (std::size_t n = 2; n <= 8; ++n) {
        delays->fireNext();
        ASSERT_TRUE(delays->waitForDelays(n));
    }
    EXPECT_EQ(delays->snapshot(), (std::vector<int>{2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
    EXPECT_FALSE(gateway->isListening());
    {
        const std::lock_guard guard(mutex);
        EXPECT_EQ(reports.front(), "browser gateway on port " + std::to_string(taken.port) + ": Address already in use");
    }

    // Free again: the next restart listens and the back-off starts over.
    ::close(taken.fd);
    delays->fireNext();
    ASSERT_TRUE(eventually([&] { return gateway->isListening(); }));
    EXPECT_EQ(gateway->boundPort(), taken.port);
    {
        const std::lock_guard guard(listenersMutex);
        ::shutdown(listeners.back()->native_handle(), SHUT_RDWR);  // the listener fails under us
    }
    ASSERT_TRUE(delays->waitForDelays(9));
    EXPECT_EQ(delays->snapshot().back(), 2000);

    // A restart whose listener cannot even be created is reported and tried again later.
    creationFails = true;
    delays->fireNext();
    ASSERT_TRUE(delays->waitForDelays(10));
    EXPECT_EQ(delays->snapshot().back(), 4000);
    {
        const std::lock_guard guard(mutex);
        EXPECT_EQ(reports.back(), "browser gateway on port " + std::to_string(taken.port) + ": Too many open files");
    }
    creationFails = false;
    delays->fireNext();
    ASSERT_TRUE(eventually([&] { return gateway->isListening(); }));

    // A stop while a restart is pending: the restart does nothing.
    {
        const std::lock_guard guard(listenersMutex);
        ::shutdown(listeners.back()->native_handle(), SHUT_RDWR);
    }
    ASSERT_TRUE(delays->waitForDelays(11));
    gateway->stop();
    delays->fireNext();
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(gateway->isListening());
    EXPECT_EQ(delays->snapshot().size(), 11u);
}

// Out of descriptors (a hard limit that the soft one cannot be raised past), the next browser
// is refused at once with 503 and counted, the listener stays, and browsers are served again
// once descriptors are free. Run in a child process, whose descriptor limit the test may lower.
TEST(HTTPGatewayDescriptorTest, OutOfDescriptorsTheNextBrowserIsRefusedAtOnce) {
    const auto result = platform::testing::inChild([]() -> std::string {
        testkit::LocalWebServer web([](const testkit::WebRequest&) { return testkit::WebReply::text(200, "served"); });
        asio::io_context io;
        auto work = asio::make_work_guard(io);
        std::thread thread([&] { io.run(); });
        auto delays = std::make_shared<ManualDelays>();
        std::mutex mutex;
        std::vector<std::string> reports;
        std::atomic<int> turnedAway{0};
        HTTPGateway::Options options;
        options.timers = delays;
        options.onListenerFailure = [&](const std::string& text) {
            const std::lock_guard guard(mutex);
            reports.push_back(text);
        };
        options.onTurnedAway = [&] { ++turnedAway; };
        auto connect = [](UpstreamTarget target) -> asio::awaitable<std::shared_ptr<StreamConnection>> {
            const auto& direct = std::get<UpstreamTarget::Direct>(target.value);
            auto stream = std::make_shared<SOCKSConnection>(co_await asio::this_coro::executor, direct.host, direct.port,
                                                            ConnectionParameters{});
            co_await stream->start();
            co_return stream;
        };
        auto gateway = HTTPGateway::create(
            io.get_executor(), 0,
            [](const std::string&, std::uint16_t port) -> std::variant<UpstreamTarget, std::string> {
                return UpstreamTarget::direct("127.0.0.1", port);
            },
            connect, options);
        gateway->start();
        std::string outcome = "ok";
        auto check = [&](bool holds, const std::string& what) {
            if (!holds && outcome == "ok") outcome = what;
        };
        check(eventually([&] { return gateway->boundPort().has_value(); }), "never listened");
        const auto port = gateway->boundPort().value_or(0);

        // Under the undefined-behaviour sanitizer, the first check of an object's dynamic type
        // opens a pipe: the calls made while descriptors are short are made once here first.
        ManualDelays warm;
        static_cast<DelayedWork&>(warm).schedule(std::chrono::milliseconds(0), [] {});
        [[maybe_unused]] const auto text = asio::error_code(asio::error::no_descriptors).message();

        // The browser's socket exists before the limit; the gateway has no descriptor left for
        // its end of the connection.
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int lowest = ::dup(0);
        ::close(lowest);
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        const rlim_t before = limit.rlim_cur;
        limit.rlim_cur = static_cast<rlim_t>(lowest);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const auto start = std::chrono::steady_clock::now();
        check(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "no connection");
        const std::string request = "GET http://site.test:" + std::to_string(web.port()) + "/ HTTP/1.1\r\n\r\n";
        ::send(client, request.data(), request.size(), MSG_NOSIGNAL);
        timeval wait{5, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        std::string answer;
        char buffer[4096];
        for (ssize_t n; (n = ::recv(client, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        ::close(client);
        limit.rlim_cur = before;
        ::setrlimit(RLIMIT_NOFILE, &limit);

        check(answer == HTTPGateway::kUnavailable, "refused otherwise: '" + answer + "'");
        check(took < std::chrono::seconds(1), "refused after " + std::to_string(took.count()) + " ms");
        // Counted once the refusal is made, which the browser may hear first.
        check(eventually([&] { return turnedAway == 1; }), "counted " + std::to_string(turnedAway.load()) + " refusals");
        check(delays->snapshot().empty(), "accepting paused");
        check(gateway->isListening(), "listener gone");
        {
            const std::lock_guard guard(mutex);
            check(reports == std::vector<std::string>{"browser gateway on port 0: Too many open files"},
                  "reported otherwise");
        }

        RawClient later(port);
        later.send("GET http://site.test:" + std::to_string(web.port()) + "/ HTTP/1.1\r\n\r\n");
        later.finishSending();
        check(later.read().find("served") != std::string::npos, "later browser not served");
        gateway->stop();
        gateway.reset();
        work.reset();
        thread.join();
        return outcome == "ok" ? "ok, refused in " + std::to_string(took.count()) + " ms" : outcome;
    });
    EXPECT_EQ(result.rfind("ok", 0), 0u) << result;
    std::cout << "[          ] " << result << "\n";
}

TEST(HTTPGatewayDelayTest, BackOff) {
    const int expected[] = {2, 4, 8, 16, 32, 60, 60, 60};
    for (int retries = 1; retries <= 8; ++retries) {
        EXPECT_EQ(HTTPGateway::restartDelay(retries).count(), expected[retries - 1]);
    }
}

}  // namespace
}  // namespace vorlane
