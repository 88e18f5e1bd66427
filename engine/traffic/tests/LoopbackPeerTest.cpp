#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "engine/model/ApplicationRule.h"
#include "engine/traffic/LoopbackPeer.h"
#include "engine/traffic/tests/ScriptedProcessTable.h"
#include "testkit/Subprocess.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {
namespace fs = std::filesystem;
using platform::SocketDescriptor;

std::uint16_t portOf(int fd, bool peer) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (peer) getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size);
    else getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// A loopback listener that accepts one connection from a real client process: a copy of curl
// installed as the app "Fetcher".
class FetcherConnection : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir / "Fetcher");
        fs::copy_file("/usr/bin/curl", dir / "Fetcher/fetcher");
        fs::permissions(dir / "Fetcher/fetcher", fs::perms::owner_all);
        rule = ApplicationRule{canonicalPath(dir.file("Fetcher")), "Fetcher", "fetcher", {"fetcher"}};

        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener, 4), 0);
        gatewayPort = portOf(listener, false);
        client.emplace(std::vector<std::string>{dir.file("Fetcher/fetcher"), "-s", "--max-time", "20",
                                                "http://127.0.0.1:" + std::to_string(gatewayPort) + "/"});
        pollfd entry{listener, POLLIN, 0};
        ASSERT_EQ(poll(&entry, 1, 5000), 1);
        accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(accepted, 0);
        peerPort = portOf(accepted, true);
    }
    void TearDown() override {
        client.reset();
        if (accepted >= 0) close(accepted);
        if (listener >= 0) close(listener);
    }

    testkit::TemporaryFolder dir;
    ApplicationRule rule;
    std::optional<testkit::ChildProcess> client;
    int listener = -1, accepted = -1;
    std::uint16_t gatewayPort = 0, peerPort = 0;
};

TEST_F(FetcherConnection, FindsTheClientProcessAsOwner) {
    const std::string expected = canonicalPath(dir.file("Fetcher/fetcher"));
    LoopbackPeer peer;
    auto isFetcher = [this](const std::string& path) { return rule.contains(path); };
    EXPECT_EQ(peer.owner(peerPort, gatewayPort, isFetcher), expected);
    EXPECT_EQ(peer.owner(peerPort, gatewayPort, isFetcher), expected);  // remembered socket
    // Nobody among the candidates: found among all processes.
    LoopbackPeer fresh;
    EXPECT_EQ(fresh.owner(peerPort, gatewayPort, [](const std::string&) { return false; }), expected);
    // Ports swapped: that is our own accepted socket, which is ours, not the client's.
    EXPECT_EQ(fresh.owner(gatewayPort, peerPort, isFetcher), canonicalPath("/proc/self/exe"));
    EXPECT_EQ(fresh.owner(peerPort, static_cast<std::uint16_t>(gatewayPort + 1), isFetcher), std::nullopt);

    EXPECT_EQ(LoopbackPeer::hasSocket(client->pid(), peerPort, gatewayPort), true);
    EXPECT_EQ(LoopbackPeer::hasSocket(client->pid(), gatewayPort, peerPort), false);
    EXPECT_EQ(LoopbackPeer::hasSocket(getpid(), peerPort, gatewayPort), false);
    EXPECT_EQ(LoopbackPeer::hasSocket(getpid(), gatewayPort, peerPort), true);
    EXPECT_EQ(LoopbackPeer::executablePath(client->pid()), expected);
    const auto pids = LoopbackPeer::allPIDs();
    EXPECT_NE(std::find(pids.begin(), pids.end(), client->pid()), pids.end());

    const pid_t gone = client->pid();
    client.reset();
    EXPECT_EQ(LoopbackPeer::hasSocket(gone, peerPort, gatewayPort), std::nullopt);
    EXPECT_EQ(LoopbackPeer::executablePath(gone), std::nullopt);
    EXPECT_EQ(peer.owner(peerPort, gatewayPort, isFetcher), std::nullopt);
}

TEST_F(FetcherConnection, OwnProcessConnectionsForAPrivateGateway) {
    // The exit lookup admits only its own process: a connection this process opens passes,
    // the curl child's does not.
    const int own = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(gatewayPort);
    ASSERT_EQ(connect(own, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(LoopbackPeer::hasSocket(getpid(), portOf(own, false), gatewayPort), true);
    EXPECT_EQ(LoopbackPeer::hasSocket(getpid(), peerPort, gatewayPort), false);
    close(own);
}

struct Clock {
    double now = 100;
};

TEST(LoopbackPeerTest, CandidateListLivesTenSeconds) {
    testing::ScriptedProcessTable table;
    table.processes[10] = {1, "/opt/app/app", std::vector<SocketDescriptor>{{5, 777}}};
    table.processes[11] = {1, "/usr/bin/other", std::vector<SocketDescriptor>{{3, 1}}};
    table.tcp[{40000, 47100}] = {777};
    Clock clock;
    LoopbackPeer peer(table, [&clock] { return clock.now; });
    auto isApp = [](const std::string& path) { return path.starts_with("/opt/app/"); };

    EXPECT_EQ(peer.owner(40000, 47100, isApp), "/opt/app/app");
    EXPECT_EQ(table.listings, 1);
    // A new connection 5 s later: the list is reused (no listing of all processes).
    table.processes[10].sockets->push_back({6, 778});
    table.tcp[{40001, 47100}] = {778};
    clock.now += 5;
    EXPECT_EQ(peer.owner(40001, 47100, isApp), "/opt/app/app");
    EXPECT_EQ(table.listings, 1);
    // 11 s after the first: computed again.
    table.processes[10].sockets->push_back({7, 779});
    table.tcp[{40002, 47100}] = {779};
    clock.now += 6;
    EXPECT_EQ(peer.owner(40002, 47100, isApp), "/opt/app/app");
    EXPECT_EQ(table.listings, 2);
}

TEST(LoopbackPeerTest, UnlistableAndVanishedProcessesNeverMatch) {
    testing::ScriptedProcessTable table;
    table.processes[20] = {1, "/opt/app/app", std::nullopt};  // descriptors cannot be listed
    table.processes[21] = {1, "/opt/app/app", std::vector<SocketDescriptor>{}};
    table.tcp[{40000, 47100}] = {900};
    LoopbackPeer peer(table);
    EXPECT_EQ(LoopbackPeer::hasSocket(20, 40000, 47100, table), std::nullopt);
    EXPECT_EQ(LoopbackPeer::hasSocket(21, 40000, 47100, table), false);
    EXPECT_EQ(peer.owner(40000, 47100, [](const std::string&) { return true; }), std::nullopt);

    // No socket with the ports at all: nothing is searched.
    const int before = table.socketListings;
    EXPECT_EQ(peer.owner(1, 2, [](const std::string&) { return true; }), std::nullopt);
    EXPECT_EQ(table.socketListings, before);
}

TEST(LoopbackPeerTest, ARememberedSocketIsCheckedAgain) {
    testing::ScriptedProcessTable table;
    table.processes[30] = {1, "/opt/app/app", std::vector<SocketDescriptor>{{4, 55}}};
    table.tcp[{40000, 47100}] = {55};
    LoopbackPeer peer(table);
    auto any = [](const std::string&) { return false; };
    EXPECT_EQ(peer.owner(40000, 47100, any), "/opt/app/app");
    // The socket went over to another process (passed on, or the descriptor closed and the
    // inode shows up elsewhere): the remembered holder is not trusted.
    table.processes[30].sockets = std::vector<SocketDescriptor>{};
    table.processes[31] = {1, "/opt/other/other", std::vector<SocketDescriptor>{{9, 55}}};
    EXPECT_EQ(peer.owner(40000, 47100, any), "/opt/other/other");
    // The holder executed another program with the descriptor still open.
    table.processes[31].executable = "/opt/third/third";
    EXPECT_EQ(peer.owner(40000, 47100, any), "/opt/third/third");
}

// A browser opens one connection after another, each new socket at a descriptor number one of
// its earlier ones had: it is found by looking at those descriptors, without listing any.
TEST(LoopbackPeerTest, ANewSocketAtAnEarlierDescriptorIsFoundWithoutAScan) {
    testing::ScriptedProcessTable table;
    table.processes[40] = {1, "/opt/browser/browser", std::vector<SocketDescriptor>{{7, 70}}};
    table.processes[41] = {1, "/usr/bin/other", std::vector<SocketDescriptor>{{3, 1}}};
    table.tcp[{40000, 47100}] = {70};
    LoopbackPeer peer(table);
    auto none = [](const std::string&) { return false; };
    EXPECT_EQ(peer.knownHolder(40000, 47100), std::nullopt);  // nothing remembered yet
    EXPECT_EQ(peer.owner(40000, 47100, none), "/opt/browser/browser");

    // The first socket closed; the next one got the same number.
    table.processes[40].sockets = std::vector<SocketDescriptor>{{7, 71}};
    table.tcp[{40001, 47100}] = {71};
    const int listings = table.socketListings;
    EXPECT_EQ(peer.knownHolder(40001, 47100), (LoopbackPeer::Holder{40, "/opt/browser/browser", nullptr}));
    EXPECT_EQ(peer.owner(40001, 47100, none), "/opt/browser/browser");
    EXPECT_EQ(table.socketListings, listings);

    // Another process holds the new socket while the browser's descriptor 7 is some other
    // socket: the remembered numbers find nothing, and the scan finds the holder.
    table.processes[40].sockets = std::vector<SocketDescriptor>{{7, 72}};
    table.processes[41].sockets = std::vector<SocketDescriptor>{{7, 73}};
    table.tcp[{40002, 47100}] = {73};
    EXPECT_EQ(peer.knownHolder(40002, 47100), std::nullopt);
    EXPECT_EQ(peer.owner(40002, 47100, none), "/usr/bin/other");

    // The browser executed another program since: its descriptor alone does not vouch for it.
    table.processes[40].sockets = std::vector<SocketDescriptor>{{7, 74}};
    table.processes[40].executable = "/opt/updater/updater";
    table.tcp[{40003, 47100}] = {74};
    EXPECT_EQ(peer.knownHolder(40003, 47100), std::nullopt);
    EXPECT_EQ(peer.owner(40003, 47100, none), "/opt/updater/updater");
}

// The browser exits and its id goes to a process of another user, which opens a socket at the
// browser's old descriptor number: the holder found is the newcomer, and its user is the
// newcomer's, never the remembered browser's.
TEST(LoopbackPeerTest, AProcessIDGivenToAnotherProcessIsNotTheRememberedHolder) {
    testing::ScriptedProcessTable table;
    table.processes[40] = {1, "/opt/browser/browser", std::vector<SocketDescriptor>{{7, 70}}, 1000};
    table.tcp[{40000, 47100}] = {70};
    LoopbackPeer peer(table);
    auto none = [](const std::string&) { return false; };
    const auto first = peer.holder(40000, 47100, none);
    ASSERT_TRUE(first && first->process);
    EXPECT_EQ(first->process->userID(), 1000u);

    table.processes[40] = {2, "/opt/browser/browser", std::vector<SocketDescriptor>{{7, 71}}, 2000};
    table.tcp[{40001, 47100}] = {71};
    EXPECT_EQ(first->process->userID(), std::nullopt);  // the hold outlives its process
    auto second = peer.knownHolder(40001, 47100);  // asked as a gateway asks
    if (!second) second = peer.holder(40001, 47100, none);
    ASSERT_TRUE(second && second->process);
    EXPECT_EQ(second->process->userID(), 2000u);
    // Known from now on, through the newcomer's hold.
    table.processes[40].sockets = std::vector<SocketDescriptor>{{7, 72}};
    table.tcp[{40002, 47100}] = {72};
    const auto third = peer.knownHolder(40002, 47100);
    ASSERT_TRUE(third && third->process);
    EXPECT_EQ(third->process->userID(), 2000u);
}

// Where the platform can look at a descriptor directly, a browser's next connection is known
// from its socket alone: the socket table is not asked. Each step changes the browser, then asks
// about a new connection.
TEST(LoopbackPeerTest, ADescriptorLookedAtDirectly) {
    testing::ScriptedProcessTable table;
    table.looksAtSockets = true;
    const std::string browser = "/opt/browser/browser";
    table.processes[40] = {1, browser, std::vector<SocketDescriptor>{{7, 70}}, 1000, {{7, {40000, 47100}}}};
    table.tcp[{40000, 47100}] = {70};
    LoopbackPeer peer(table);
    ASSERT_TRUE(peer.holder(40000, 47100, [](const std::string&) { return false; }));
    const int lookups = table.tcpLookups;

    struct Step {
        const char* what;
        std::function<void(testing::ScriptedProcessTable::Process&)> change;
        std::uint16_t clientPort;
        bool known;
    };
    const std::vector<Step> steps{
        {"the next socket at the same number", [](auto& p) { p.loopback = {{7, {40001, 47100}}}; }, 40001, true},
        {"a socket at a number not seen before", [](auto& p) { p.loopback = {{5, {40002, 47100}}, {7, {40001, 47100}}}; }, 40002, false},
        {"that number is another connection now", [](auto& p) { p.loopback = {{7, {40003, 47200}}}; }, 40003, false},
        {"closed", [](auto& p) { p.loopback.clear(); }, 40004, false},
        {"the same number again", [](auto& p) { p.loopback = {{7, {40005, 47100}}}; }, 40005, true},
        {"executed another program", [](auto& p) { p.loopback = {{7, {40006, 47100}}}; p.executable = "/opt/updater/updater"; }, 40006, false},
    };
    for (const auto& step : steps) {
        step.change(table.processes[40]);
        const auto found = peer.knownHolder(step.clientPort, 47100);
        EXPECT_EQ(found.has_value(), step.known) << step.what;
        EXPECT_EQ(found ? found->path : browser, browser) << step.what;
    }
    EXPECT_EQ(table.tcpLookups, lookups);

    // The browser ends and its id goes to another process with a socket at that number: the
    // hold on the browser finds nothing there.
    table.processes[40] = {2, browser, std::vector<SocketDescriptor>{{7, 71}}, 2000, {{7, {40007, 47100}}}};
    EXPECT_EQ(peer.knownHolder(40007, 47100), std::nullopt);
}

TEST(LoopbackPeerTest, Verdict) {
    EXPECT_EQ(LoopbackPeer::Verdict::owner("/a"), LoopbackPeer::Verdict::owner("/a"));
    EXPECT_NE(LoopbackPeer::Verdict::owner("/a"), LoopbackPeer::Verdict::owner("/b"));
    EXPECT_NE(LoopbackPeer::Verdict::owner("/a"), LoopbackPeer::Verdict::unknown());
    EXPECT_EQ(LoopbackPeer::Verdict::unknown(), LoopbackPeer::Verdict{});
}

TEST(LoopbackPeerConcurrentTest, ParallelOwnerQuestions) {
    testing::ScriptedProcessTable table;
    for (std::int32_t pid = 1; pid <= 50; ++pid)
        table.processes[pid] = {1, "/opt/app" + std::to_string(pid % 5) + "/app",
                                std::vector<SocketDescriptor>{{3, static_cast<std::uint64_t>(1000 + pid)}}};
    for (std::uint16_t pid = 1; pid <= 50; ++pid) table.tcp[{static_cast<std::uint16_t>(40000 + pid), 47100}] = {1000u + pid};
    LoopbackPeer peer(table);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
                for (std::uint16_t pid = 1; pid <= 50; ++pid) {
                    const auto path = peer.owner(static_cast<std::uint16_t>(40000 + pid), 47100,
                                                 [t](const std::string& p) { return p.starts_with("/opt/app" + std::to_string(t)); });
                    if (path != "/opt/app" + std::to_string(pid % 5) + "/app") ++wrong;
                }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
}

// Threads asking at once about this process's own loopback connections: each finds this
// process, through the one hold they share, and its user through it.
TEST(LoopbackPeerConcurrentTest, ParallelQuestionsAboutRealSockets) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 16), 0);
    const std::uint16_t gatewayPort = portOf(listener, false);
    address.sin_port = htons(gatewayPort);
    std::vector<int> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(connect(clients.back(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    const std::string self = canonicalPath("/proc/self/exe");
    LoopbackPeer peer;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 5; ++round)
                for (const int client : clients) {
                    const std::uint16_t clientPort = portOf(client, false);
                    auto holder = peer.knownHolder(clientPort, gatewayPort);
                    if (!holder) holder = peer.holder(clientPort, gatewayPort, [&](const std::string& p) { return p == self; });
                    if (!holder || holder->path != self || holder->pid != getpid() || !holder->process ||
                        holder->process->userID() != getuid())
                        ++wrong;
                }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
    for (const int client : clients) close(client);
    close(listener);
}

}  // namespace
}  // namespace vorlane
