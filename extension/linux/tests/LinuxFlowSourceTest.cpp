// The Linux flow source in network namespaces of the test's own: a stub provider takes some
// flows and hands others back, and small peers (netpeer.py) play the app and the servers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <map>
#include <set>
#include <thread>

#include "engine/model/ApplicationRule.h"
#include "engine/traffic/StreamConnection.h"
#include "extension/linux/LinuxFlowSource.h"
#include "platform/ProcessTable.h"
#include "platform/linux/tests/InChild.h"
#include "testkit/FileFacts.h"
#include "testkit/FlowNetworks.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {

using testkit::fileText;

using testkit::FlowNetworksLayout;

const std::string kPeer = std::string(VORLANE_SOURCE_DIR) + "/extension/tests/netpeer.py";
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kTakenPort = "7001";
constexpr const char* kHandedBackPort = "7002";
constexpr const char* kResetPort = "7003";
constexpr const char* kClosedPort = "7004";  // nothing listens there
constexpr const char* kPassedOnPort = "7005";
constexpr const char* kDNSPort = "53";

std::exception_ptr refusal() { return std::make_exception_ptr(std::runtime_error("refused by the stub")); }

// Takes TCP flows to port 7001 (answers "taken:" and what the app sent) and 7003 (closes them
// with an error), and UDP flows to 7001 (answers each datagram the same way), 7003 and 53
// (closes them with an error) and 7005 (takes each datagram as it comes and passes it on);
// hands back the rest. Remembers the first TCP flow's facts.
class StubProvider final : public FlowHandler {
public:
    bool handleNewFlow(const std::shared_ptr<AppProxyFlow>& flow) override {
        const auto tcp = std::dynamic_pointer_cast<AppProxyTCPFlow>(flow);
        if (!tcp || !tcp->remoteEndpoint()) return false;
        const auto port = tcp->remoteEndpoint()->port;
        {
            std::lock_guard guard(lock);
            if (!firstEndpoint) {
                firstEndpoint = tcp->remoteEndpoint();
                firstMetadata = tcp->metaData();
            }
            signingIDs.push_back(tcp->metaData().sourceAppSigningIdentifier);
        }
        if (port == kResetPort) {
            tcp->closeRead(refusal());
            tcp->closeWrite(refusal());
            return true;
        }
        if (port != kTakenPort) return false;
        tcp->open([this, tcp](std::exception_ptr error) {
            {
                std::lock_guard guard(lock);
                opened.emplace_back(tcp->executor(), std::this_thread::get_id());
            }
            if (!error) readAll(tcp, std::make_shared<std::string>());
        });
        return true;
    }

    bool handleNewUDPFlow(const std::shared_ptr<AppProxyUDPFlow>& flow,
                          const std::optional<HostEndpoint>& endpoint) override {
        if (endpoint && (endpoint->port == kResetPort || endpoint->port == kDNSPort)) {
            flow->closeRead(refusal());
            flow->closeWrite(refusal());
            return true;
        }
        if (endpoint && endpoint->port == kPassedOnPort) {
            const bool receiving = flow->openReceiving([flow = flow.get()](DatagramBatch batch) {
                for (std::size_t i = 0; i < batch.datagrams.size(); ++i)
                    if (batch.endpoints[i]) flow->passOn(batch.datagrams[i], *batch.endpoints[i]);
                return DatagramBatch{};
            });
            if (!receiving) flow->closeRead(refusal());
            return true;
        }
        if (!endpoint || endpoint->port != kTakenPort) return false;
        flow->open([flow](std::exception_ptr error) {
            if (!error) answerDatagrams(flow);
        });
        return true;
    }

    std::mutex lock;
    std::optional<HostEndpoint> firstEndpoint;
    FlowMetadata firstMetadata;
    std::vector<std::string> signingIDs;  // of every TCP flow, in the order they came
    // Each taken TCP flow's executor, and the thread its open completed on.
    std::vector<std::pair<asio::any_io_executor, std::thread::id>> opened;

private:
    static void readAll(std::shared_ptr<AppProxyTCPFlow> flow, std::shared_ptr<std::string> received) {
        flow->read([flow, received](Outcome<Bytes> outcome) {
            if (outcome.index() == 1) return;
            const auto& bytes = std::get<0>(outcome);
            if (!bytes.empty()) {
                received->append(bytes.begin(), bytes.end());
                return readAll(flow, received);
            }
            const std::string answer = "taken:" + *received;
            flow->write(Bytes(answer.begin(), answer.end()), [flow](std::exception_ptr) {
                flow->closeWrite(nullptr);
                flow->closeRead(nullptr);
            });
        });
    }

    static void answerDatagrams(std::shared_ptr<AppProxyUDPFlow> flow) {
        flow->readDatagrams([flow](Outcome<DatagramBatch> outcome) {
            if (outcome.index() == 1 || std::get<0>(outcome).datagrams.empty()) {
                flow->closeRead(nullptr);
                flow->closeWrite(nullptr);
                return;
            }
            DatagramBatch answers = std::get<0>(outcome);
            for (auto& datagram : answers.datagrams) {
                const std::string text = "taken:" + std::string(datagram.begin(), datagram.end());
                datagram.assign(text.begin(), text.end());
            }
            flow->writeDatagrams(answers, [flow](std::exception_ptr) { answerDatagrams(flow); });
        });
    }
};

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string app(const char* protocol, const std::string& host, const char* port, const std::string& text) {
    return trimmed(testkit::runCommand({kPython, kPeer, protocol, host, port, text}).output);
}

// This process as an app: a connection to port 7001 of `host` that has sent the text and stays
// open; -1 when it could not connect.
int openAsThisApp(const std::string& host, const std::string& text) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(kTakenPort)));
    ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Half-closes an app's connection and returns what comes back until the end; "timeout" when
// nothing has ended it within 10 s.
std::string finishAsThisApp(int fd) {
    ::shutdown(fd, SHUT_WR);
    std::string received;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 10000) != 1) {
            received = "timeout";
            break;
        }
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return received;
}

// This process as an app: connects to port 7001 of `host`, sends the text, half-closes and
// returns what comes back; "timeout" when nothing has ended it within 10 s.
std::string askAsThisApp(const std::string& host, const std::string& text) {
    const int fd = openAsThisApp(host, text);
    return fd < 0 ? "refused" : finishAsThisApp(fd);
}

// The machine's process table, except that a walk of every process waits while the gate is
// closed: the search for the owner of a socket whose process was never seen before.
class GatedProcessTable final : public platform::ProcessTable {
public:
    std::vector<std::int32_t> allPIDs() const override {
        std::unique_lock guard(lock_);
        if (closed_) {
            waiting_ = true;
            changed_.notify_all();
            changed_.wait(guard, [this] { return !closed_; });
        }
        guard.unlock();
        return real_.allPIDs();
    }
    std::optional<std::uint64_t> startTime(std::int32_t pid) const override { return real_.startTime(pid); }
    std::optional<std::string> executablePath(std::int32_t pid, std::optional<std::uint64_t> start) const override {
        return real_.executablePath(pid, start);
    }
    std::optional<std::vector<platform::SocketDescriptor>> sockets(std::int32_t pid) const override {
        return real_.sockets(pid);
    }
    bool holdsSocket(std::int32_t pid, int fd, std::uint64_t inode) const override {
        return real_.holdsSocket(pid, fd, inode);
    }
    std::vector<std::uint64_t> tcpSocketInodes(std::uint16_t local, std::uint16_t remote) const override {
        return real_.tcpSocketInodes(local, remote);
    }

    void close() {
        std::lock_guard guard(lock_);
        closed_ = true;
    }
    void open() {
        std::lock_guard guard(lock_);
        closed_ = false;
        changed_.notify_all();
    }
    // True once a walk waits at the closed gate (within 10 s).
    bool awaitWalker() {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(10), [this] { return waiting_; });
    }

private:
    const platform::ProcessTable& real_ = platform::ProcessTable::system();
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    bool closed_ = false;
    mutable bool waiting_ = false;
};

// Starts the test peer's servers in the "net" namespace on `ports`, logging to `log`, and waits
// until they are listening.
void startServers(testkit::FlowNetworks& networks, testkit::TemporaryFolder& folder, const std::string& log,
                  std::vector<std::string> ports) {
    std::vector<std::string> argv{kPython, "-u", kPeer, "serve", log};
    argv.insert(argv.end(), ports.begin(), ports.end());
    networks.start(networks.net(), std::move(argv), folder.file("server.out"));
    for (int i = 0; i < 100 && fileText(folder.file("server.out")).find("ready") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST(LinuxFlowSourceTest, TakesAndHandsBackTCPAndUDPFlowsAndRemovesTheDivertWhenStopped) {
    if (const auto reason = testkit::FlowNetworks::unavailableReason()) GTEST_SKIP() << *reason;
    testkit::FlowNetworks networks;
    testkit::TemporaryFolder folder;
    const std::string serverLog = folder.file("server.log");
    startServers(networks, folder, serverLog, {kTakenPort, kHandedBackPort, kResetPort, kPassedOnPort});

    const auto result = platform::testing::inChild([&]() -> std::string {
        networks.enter(networks.host());
        asio::io_context io;
        auto work = asio::make_work_guard(io);
        std::thread thread([&] { io.run(); });
        const auto provider = std::make_shared<StubProvider>();
        auto source = std::make_unique<LinuxFlowSource>(io.get_executor());
        std::promise<std::optional<std::string>> ready;
        source->start(TunnelSettings::standard(), provider, [&](std::optional<std::string> error) { ready.set_value(error); });
        if (auto error = ready.get_future().get()) return "start: " + *error;

        const std::string v4 = FlowNetworksLayout::netAddress, v6 = FlowNetworksLayout::netAddress6;
        struct Case {
            const char* protocol;
            std::string host;
            const char* port;
            std::string expected;
        };
        const Case cases[] = {
            {"tcp", v4, kTakenPort, "taken:one"},
            {"tcp", v4, kHandedBackPort, "two"},
            {"tcp", v4, kResetPort, "reset"},
            {"udp", v4, kTakenPort, "taken:four from " + v4 + " 7001"},
            {"udp", v4, kHandedBackPort, "five from " + v4 + " 7002"},
            {"tcp", v6, kTakenPort, "taken:six"},
            {"tcp", v6, kHandedBackPort, "seven"},
            {"udp", v6, kTakenPort, "taken:eight from " + v6 + " 7001"},
            {"udp", v6, kHandedBackPort, "nine from " + v6 + " 7002"},
            // Handed back to a port nobody listens on: refused there, reset for the app.
            {"tcp", v4, kClosedPort, "reset"},
            // Taken and closed with an error: refused at once, a DNS question by its server.
            {"udp-connected", v4, kResetPort, "refused"},
            {"udp-connected", v6, kResetPort, "refused"},
            {"dns", v4, kDNSPort, "rcode 5"},
            {"dns", v6, kDNSPort, "rcode 5"},
            // Taken, and each datagram passed on as it comes: it leaves as the app's own, from
            // its port, and the answer comes straight back to the app.
            {"udp-port", v4, kPassedOnPort, "own port"},
            {"udp-port", v6, kPassedOnPort, "own port"},
        };
        const char* words[] = {"one",          "two",          "three",  "four",        "five",
                               "six",          "seven",        "eight",  "nine",        "closed",
                               "unanswered4",  "unanswered6",  "refused.test", "refused.test", "eleven",
                               "twelve"};
        std::string failures;
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const auto& c = cases[i];
            const auto start = std::chrono::steady_clock::now();
            const auto got = app(c.protocol, c.host, c.port, words[i]);
            const auto took = std::chrono::steady_clock::now() - start;
            if (got != c.expected) failures += std::string(c.protocol) + " " + c.host + ":" + c.port + " gave '" + got + "'; ";
            // A refusal reaches the app well before its own 10 s wait ends. The app is a fresh
            // python each time, which alone can take a second or more on a loaded machine.
            if (std::string_view(c.protocol) != "tcp" && c.expected.find("timeout") == std::string::npos &&
                took > std::chrono::seconds(5))
                failures += std::string(c.protocol) + " " + c.host + ":" + c.port + " took over 5 s; ";
        }
        {
            std::lock_guard guard(provider->lock);
            // The app is the script its interpreter was given, not the interpreter.
            if (provider->firstEndpoint != HostEndpoint{v4, kTakenPort}) failures += "wrong endpoint; ";
            if (provider->firstMetadata.sourceAppSigningIdentifier != "netpeer.py")
                failures += "signing identifier '" + provider->firstMetadata.sourceAppSigningIdentifier + "'; ";
            if (!provider->firstMetadata.sourceAppAuditToken ||
                !platform::ProcessToken::decode(*provider->firstMetadata.sourceAppAuditToken))
                failures += "no audit token; ";
        }

        source->stop();
        if (testkit::runCommand({"nft", "list", "tables"}).output.find("vorlane") != std::string::npos)
            failures += "table left; ";
        // Undiverted, the app reaches the server itself.
        if (app("tcp", v4, kTakenPort, "ten") != "ten") failures += "still diverted after stop; ";
        source.reset();
        work.reset();
        io.stop();
        thread.join();
        return failures.empty() ? "ok" : failures;
    }, 60);
    EXPECT_EQ(result, "ok");

    // Handed-back flows reached the server from the host; taken ones never did.
    const std::string log = fileText(serverLog);
    EXPECT_NE(log.find("tcp 7002 198.51.100.1"), std::string::npos) << log;
    EXPECT_NE(log.find("udp 7002 198.51.100.1"), std::string::npos) << log;
    EXPECT_NE(log.find("udp 7002 2001:db8::1"), std::string::npos) << log;
    EXPECT_EQ(log.find("udp 7001"), std::string::npos) << log;
    EXPECT_EQ(log.find("tcp 7003"), std::string::npos) << log;
    EXPECT_EQ(log.find("udp 7003"), std::string::npos) << log;
    // One TCP connection to 7001: the app's own, after the stop.
    EXPECT_EQ(log.find("tcp 7001"), log.rfind("tcp 7001")) << log;
}

// A new app's first flow has its owner searched among every process, which can take long on a
// busy machine; flows of apps seen before are offered meanwhile, and the new one when its
// search ends, with its app named.
TEST(LinuxFlowSourceTest, SlowSearchForANewAppHoldsNoOtherFlow) {
    if (const auto reason = testkit::FlowNetworks::unavailableReason()) GTEST_SKIP() << *reason;
    testkit::FlowNetworks networks;
    testkit::TemporaryFolder folder;
    startServers(networks, folder, folder.file("server.log"), {kTakenPort});

    const auto result = platform::testing::inChild([&]() -> std::string {
        networks.enter(networks.host());
        GatedProcessTable table;
        asio::thread_pool blocking(1);
        asio::io_context io;
        auto work = asio::make_work_guard(io);
        std::thread thread([&] { io.run(); });
        const auto provider = std::make_shared<StubProvider>();
        LinuxFlowSourceOptions options;
        options.blocking = blocking.get_executor();
        auto source = std::make_unique<LinuxFlowSource>(io.get_executor(), options, table);
        std::promise<std::optional<std::string>> ready;
        source->start(TunnelSettings::standard(), provider, [&](std::optional<std::string> error) { ready.set_value(error); });
        if (auto error = ready.get_future().get()) return "start: " + *error;

        const std::string v4 = FlowNetworksLayout::netAddress;
        std::string failures;
        // This process becomes an app seen before.
        if (const auto got = askAsThisApp(v4, "first"); got != "taken:first") failures += "first flow gave '" + got + "'; ";
        table.close();
        std::string slow;
        std::thread newApp([&] { slow = app("tcp", v4, kTakenPort, "slow"); });
        if (!table.awaitWalker()) failures += "the new app's owner was never searched; ";
        if (const auto got = askAsThisApp(v4, "second"); got != "taken:second")
            failures += "flow during the search gave '" + got + "'; ";
        table.open();
        newApp.join();
        if (slow != "taken:slow") failures += "the new app's flow gave '" + slow + "'; ";
        {
            std::lock_guard guard(provider->lock);
            const std::string self = canonicalPath("/proc/self/exe"), python = canonicalPath(kPython);
            const std::vector<std::string> expected{self.substr(self.rfind('/') + 1), self.substr(self.rfind('/') + 1),
                                                    python.substr(python.rfind('/') + 1)};
            if (provider->signingIDs != expected) {
                failures += "apps named";
                for (const auto& id : provider->signingIDs) failures += " '" + id + "'";
                failures += "; ";
            }
        }
        source->stop();
        source.reset();
        blocking.join();
        work.reset();
        io.stop();
        thread.join();
        return failures.empty() ? "ok" : failures;
    }, 60);
    EXPECT_EQ(result, "ok");
}

// With flow threads, each has a listener of its own and serves the connections it accepts:
// connections open at once spread over the threads, and each flow's operations complete on the
// thread that accepted it.
TEST(LinuxFlowSourceTest, ConnectionsAreServedOnTheFlowThreadThatAcceptedThem) {
    if (const auto reason = testkit::FlowNetworks::unavailableReason()) GTEST_SKIP() << *reason;
    testkit::FlowNetworks networks;
    testkit::TemporaryFolder folder;
    startServers(networks, folder, folder.file("server.log"), {kTakenPort});

    const auto result = platform::testing::inChild([&]() -> std::string {
        networks.enter(networks.host());
        asio::io_context io, first(1), second(1);
        auto work = asio::make_work_guard(io);
        auto firstWork = asio::make_work_guard(first);
        auto secondWork = asio::make_work_guard(second);
        std::thread thread([&] { io.run(); });
        std::thread firstThread([&] { first.run(); });
        std::thread secondThread([&] { second.run(); });
        const auto provider = std::make_shared<StubProvider>();
        LinuxFlowSourceOptions options;
        options.flowExecutors = {first.get_executor(), second.get_executor()};
        auto source = std::make_unique<LinuxFlowSource>(io.get_executor(), options);
        std::promise<std::optional<std::string>> ready;
        source->start(TunnelSettings::standard(), provider, [&](std::optional<std::string> error) { ready.set_value(error); });
        if (auto error = ready.get_future().get()) return "start: " + *error;

        const std::string v4 = FlowNetworksLayout::netAddress;
        std::string failures;
        // The kernel picks a listener by each connection's addresses and ports: with this many,
        // both threads get some (all on one: a chance of one in 2^19).
        constexpr int kConnections = 20;
        std::vector<int> apps;
        for (int i = 0; i < kConnections; ++i) apps.push_back(openAsThisApp(v4, std::to_string(i)));
        if (std::count(apps.begin(), apps.end(), -1) > 0) failures += "cannot connect; ";
        for (int i = 0; i < 200; ++i) {
            {
                std::lock_guard guard(provider->lock);
                if (provider->opened.size() >= kConnections) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        {
            std::lock_guard guard(provider->lock);
            const std::map<const asio::io_context*, std::thread::id> threads{
                {&first, firstThread.get_id()}, {&second, secondThread.get_id()}};
            std::set<const asio::io_context*> used;
            for (const auto& [executor, openedOn] : provider->opened) {
                const asio::io_context* context = !executor                                    ? nullptr
                                                  : sameContext(executor, first.get_executor())  ? &first
                                                  : sameContext(executor, second.get_executor()) ? &second
                                                                                                 : nullptr;
                if (!context)
                    failures += "a flow off the flow threads; ";
                else if (threads.at(context) != openedOn)
                    failures += "an open completed off its flow's thread; ";
                used.insert(context);
            }
            if (provider->opened.size() != kConnections)
                failures += "flows opened: " + std::to_string(provider->opened.size()) + "; ";
            if (used.size() != 2) failures += "served on " + std::to_string(used.size()) + " thread(s); ";
        }
        for (int i = 0; i < kConnections; ++i)
            if (apps[i] >= 0 && finishAsThisApp(apps[i]) != "taken:" + std::to_string(i))
                failures += "flow " + std::to_string(i) + " unanswered; ";
        source->stop();
        source.reset();
        for (auto* guard : {&work, &firstWork, &secondWork}) guard->reset();
        for (auto* context : {&io, &first, &second}) context->stop();
        for (auto* running : {&thread, &firstThread, &secondThread}) running->join();
        return failures.empty() ? "ok" : failures;
    }, 60);
    EXPECT_EQ(result, "ok");
}

// A provider that fails on the first flow it is offered, as a fault would, and takes the
// others as the stub does.
class FailingOnceProvider final : public FlowHandler {
public:
    bool handleNewFlow(const std::shared_ptr<AppProxyFlow>& flow) override {
        if (!failed_.exchange(true)) throw std::runtime_error("a fault in admission");
        return stub.handleNewFlow(flow);
    }
    bool handleNewUDPFlow(const std::shared_ptr<AppProxyUDPFlow>& flow, const std::optional<HostEndpoint>& endpoint) override {
        return stub.handleNewUDPFlow(flow, endpoint);
    }
    StubProvider stub;

private:
    std::atomic<bool> failed_{false};
};

// What the source does on its own: an accept loop that throws says so and accepts again; and
// where it does not tell pinned processes apart (here by choice; where the kernel cannot, with
// a line in the log), settings that claim only what the rules name divert every flow.
TEST(LinuxFlowSourceTest, AFailingAcceptLoopStartsAgainAndWithoutTheKernelsHelpEveryFlowIsDiverted) {
    if (const auto reason = testkit::FlowNetworks::unavailableReason()) GTEST_SKIP() << *reason;
    testkit::FlowNetworks networks;
    testkit::TemporaryFolder folder;
    startServers(networks, folder, folder.file("server.log"), {kTakenPort});

    const auto result = platform::testing::inChild([&]() -> std::string {
        networks.enter(networks.host());
        asio::io_context io;
        auto work = asio::make_work_guard(io);
        std::thread thread([&] { io.run(); });
        const auto provider = std::make_shared<FailingOnceProvider>();
        std::mutex logLock;
        std::vector<std::string> lines;
        LinuxFlowSourceOptions options;
        options.tellProcessesApart = false;
        options.log = [&](const std::string& line) {
            std::lock_guard guard(logLock);
            lines.push_back(line);
        };
        auto source = std::make_unique<LinuxFlowSource>(io.get_executor(), options);
        std::promise<std::optional<std::string>> ready;
        source->start(TunnelSettings::claimed(), provider, [&](std::optional<std::string> error) { ready.set_value(error); });
        if (auto error = ready.get_future().get()) return "start: " + *error;

        std::string failures;
        const std::string v4 = FlowNetworksLayout::netAddress;
        // The first connection meets the fault; the next one (of an app no rule names:
        // everything is diverted) is taken. Where the fault strikes depends on whether the
        // first app's socket is still open when its owner is looked for: in the accept loop,
        // which says so, rests and accepts again; or after the owner search on the blocking
        // pool, which says so as well. Either way it is told, and the source goes on.
        const int first = openAsThisApp(v4, "first");
        if (first >= 0) ::close(first);
        if (const auto got = app("tcp", v4, kTakenPort, "second"); got != "taken:second")
            failures += "after the fault: '" + got + "'; ";
        const auto said = [&](const std::string& part) {
            std::lock_guard guard(logLock);
            return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; });
        };
        const auto told = [&] {
            return said("accepting diverted connections failed (a fault in admission); again in") ||
                   said("offering a diverted connection failed: a fault in admission");
        };
        for (int i = 0; i < 1000 && !told(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!told()) failures += "no line about the fault; ";
        if (source->tellsProcessesApart()) failures += "tells processes apart; ";
        source->stop();
        source.reset();
        work.reset();
        io.stop();
        thread.join();
        return failures.empty() ? "ok" : failures;
    }, 60);
    EXPECT_EQ(result, "ok");
}

}  // namespace
}  // namespace vorlane
