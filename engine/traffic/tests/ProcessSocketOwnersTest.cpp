// The owner lookup among the processes' descriptors, as a browser gateway asks it where the
// kernel keeps no record: a quick look, then a search of every process when that cannot tell.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "engine/model/ApplicationRule.h"
#include "engine/traffic/ProcessSocketOwners.h"
#include "engine/traffic/tests/ScriptedProcessTable.h"
#include "testkit/Subprocess.h"
#include "testkit/TemporaryFolder.h"

namespace vorlane {
namespace {
namespace fs = std::filesystem;
using platform::SocketDescriptor;
using LookOutcome = SocketOwnerLookup::Look::Outcome;

std::uint16_t socketPort(int fd, bool peer) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (peer) getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size);
    else getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// As a gateway asks: a quick look, and a search where the look leaves one.
std::optional<SocketOwner> ownerOf(SocketOwnerLookup& lookup, std::uint16_t clientPort, std::uint16_t serverPort,
                                   bool user = true) {
    const auto look = lookup.look(SocketEnds::loopback(clientPort, serverPort, user));
    if (look.outcome == LookOutcome::owner) return look.owner;
    if (look.outcome == LookOutcome::unknown || look.socket == 0) return std::nullopt;
    return lookup.search(look.socket, user);
}

std::optional<std::string> pathOf(const std::optional<SocketOwner>& owner) {
    return owner ? std::optional(owner->path) : std::nullopt;
}

TEST(ProcessSocketOwnersTest, FindsTheClientProcessOfARealConnection) {
    testkit::TemporaryFolder dir;
    fs::create_directories(dir / "Fetcher");
    fs::copy_file("/usr/bin/curl", dir / "Fetcher/fetcher");
    fs::permissions(dir / "Fetcher/fetcher", fs::perms::owner_all);
    const std::string expected = canonicalPath(dir.file("Fetcher/fetcher"));

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    const std::uint16_t gatewayPort = socketPort(listener, false);
    std::optional<testkit::ChildProcess> client;
    client.emplace(std::vector<std::string>{dir.file("Fetcher/fetcher"), "-s", "--max-time", "20",
                                            "http://127.0.0.1:" + std::to_string(gatewayPort) + "/"});
    pollfd entry{listener, POLLIN, 0};
    ASSERT_EQ(poll(&entry, 1, 5000), 1);
    const int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    const std::uint16_t peerPort = socketPort(accepted, true);

    ProcessSocketOwners owners;
    const auto first = ownerOf(owners, peerPort, gatewayPort);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->path, expected);
    EXPECT_EQ(first->program, "fetcher");
    EXPECT_EQ(first->process.pid, client->pid());
    EXPECT_EQ(first->userID, getuid());
    // Known now: the quick look tells.
    const auto again = owners.look(SocketEnds::loopback(peerPort, gatewayPort, true));
    EXPECT_EQ(again.outcome, LookOutcome::owner);
    EXPECT_EQ(again.owner, *first);
    // Ports swapped: that is our own accepted socket, which is ours, not the client's.
    EXPECT_EQ(pathOf(ownerOf(owners, gatewayPort, peerPort)), canonicalPath("/proc/self/exe"));
    // No such connection.
    EXPECT_EQ(owners.look(SocketEnds::loopback(peerPort, static_cast<std::uint16_t>(gatewayPort + 1), true)).outcome,
              LookOutcome::unknown);

    client.reset();
    EXPECT_EQ(ownerOf(owners, peerPort, gatewayPort), std::nullopt);
    close(accepted);
    close(listener);
}

// A script its "#!" line runs: the app is the script, not its interpreter, whether the user is
// wanted or not (rules name the script).
TEST(ProcessSocketOwnersTest, AScriptsConnectionIsTheScripts) {
    if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3";
    testkit::TemporaryFolder dir;
    fs::create_directories(dir / "Tool");
    const std::string script = dir.file("Tool/fetch-tool");
    {
        std::ofstream file(script);
        file << "#!/usr/bin/python3\nimport socket, sys\n"
                "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\ns.recv(1)\n";
    }
    fs::permissions(script, fs::perms::owner_all);

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    const std::uint16_t gatewayPort = socketPort(listener, false);
    testkit::ChildProcess client(std::vector<std::string>{script, std::to_string(gatewayPort)});
    pollfd entry{listener, POLLIN, 0};
    ASSERT_EQ(poll(&entry, 1, 10000), 1);
    const int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    const std::uint16_t peerPort = socketPort(accepted, true);

    for (const bool user : {true, false}) {
        ProcessSocketOwners owners;
        const auto owner = ownerOf(owners, peerPort, gatewayPort, user);
        ASSERT_TRUE(owner) << user;
        EXPECT_EQ(owner->path, canonicalPath(script)) << user;
        EXPECT_EQ(owner->program, "fetch-tool") << user;
        if (user) {
            EXPECT_EQ(owner->userID, getuid());
        }
    }
    close(accepted);
    close(listener);
}

TEST(ProcessSocketOwnersTest, UnlistableAndVanishedProcessesNeverMatch) {
    testing::ScriptedProcessTable table;
    table.processes[20] = {1, "/opt/app/app", std::nullopt};  // descriptors cannot be listed
    table.processes[21] = {1, "/opt/app/app", std::vector<SocketDescriptor>{}};
    table.tcp[{40000, 47100}] = {900};
    ProcessSocketOwners owners(table);
    EXPECT_EQ(ownerOf(owners, 40000, 47100), std::nullopt);

    // No socket with the ports at all: nothing is searched.
    const int before = table.socketListings;
    EXPECT_EQ(owners.look(SocketEnds::loopback(1, 2, true)).outcome, LookOutcome::unknown);
    EXPECT_EQ(table.socketListings, before);
    // The process table has no datagram table.
    EXPECT_EQ(owners.look(SocketEnds::of(IPPROTO_UDP, nullptr, nullptr)).outcome, LookOutcome::unknown);
}

TEST(ProcessSocketOwnersTest, ARememberedSocketIsCheckedAgain) {
    testing::ScriptedProcessTable table;
    table.processes[30] = {1, "/opt/app/app", std::vector<SocketDescriptor>{{4, 55}}};
    table.tcp[{40000, 47100}] = {55};
    ProcessSocketOwners owners(table);
    EXPECT_EQ(pathOf(ownerOf(owners, 40000, 47100)), "/opt/app/app");
    // The socket went over to another process (passed on, or the descriptor closed and the
    // inode shows up elsewhere): the remembered holder is not trusted.
    table.processes[30].sockets = std::vector<SocketDescriptor>{};
    table.processes[31] = {1, "/opt/other/other", std::vector<SocketDescriptor>{{9, 55}}};
    EXPECT_EQ(pathOf(ownerOf(owners, 40000, 47100)), "/opt/other/other");
    // The holder executed another program with the descriptor still open.
    table.processes[31].executable = "/opt/third/third";
    EXPECT_EQ(pathOf(ownerOf(owners, 40000, 47100)), "/opt/third/third");
}

// A browser opens one connection after another, each new socket at a descriptor number one of
// its earlier ones had: the quick look finds it there, without listing any process.
TEST(ProcessSocketOwnersTest, ANewSocketAtAnEarlierDescriptorIsFoundWithoutAScan) {
    testing::ScriptedProcessTable table;
    table.processes[40] = {1, "/opt/browser/browser", std::vector<SocketDescriptor>{{7, 70}}};
    table.processes[41] = {1, "/usr/bin/other", std::vector<SocketDescriptor>{{3, 1}}};
    table.tcp[{40000, 47100}] = {70};
    ProcessSocketOwners owners(table);
    EXPECT_EQ(owners.look(SocketEnds::loopback(40000, 47100, true)).outcome, LookOutcome::search);  // none known yet
    EXPECT_EQ(pathOf(ownerOf(owners, 40000, 47100)), "/opt/browser/browser");

    // The first socket closed; the next one got the same number.
    table.processes[40].sockets = std::vector<SocketDescriptor>{{7, 71}};
    table.tcp[{40001, 47100}] = {71};
    const int listings = table.listings;
    const auto look = owners.look(SocketEnds::loopback(40001, 47100, true));
    EXPECT_EQ(look.outcome, LookOutcome::owner);
    EXPECT_EQ(look.owner.path, "/opt/browser/browser");
    EXPECT_EQ(look.owner.process.pid, 40);
    EXPECT_EQ(table.listings, listings);

    // Another process holds the new socket while the browser's descriptor 7 is some other
    // socket: the quick look cannot tell, and the search finds the holder.
    table.processes[40].sockets = std::vector<SocketDescriptor>{{7, 72}};
    table.processes[41].sockets = std::vector<SocketDescriptor>{{7, 73}};
    table.tcp[{40002, 47100}] = {73};
    EXPECT_EQ(pathOf(ownerOf(owners, 40002, 47100)), "/usr/bin/other");

    // The browser executed another program since: the new program is the holder.
    table.processes[40].sockets = std::vector<SocketDescriptor>{{7, 74}};
    table.processes[40].executable = "/opt/updater/updater";
    table.tcp[{40003, 47100}] = {74};
    EXPECT_EQ(pathOf(ownerOf(owners, 40003, 47100)), "/opt/updater/updater");
}

// The browser exits and its id goes to a process of another user, which opens a socket at the
// browser's old descriptor number: the holder found is the newcomer, and its user is the
// newcomer's, never the remembered browser's.
TEST(ProcessSocketOwnersTest, AProcessIDGivenToAnotherProcessIsNotTheRememberedHolder) {
    testing::ScriptedProcessTable table;
    table.processes[40] = {1, "/opt/browser/browser", std::vector<SocketDescriptor>{{7, 70}}, 1000};
    table.tcp[{40000, 47100}] = {70};
    ProcessSocketOwners owners(table);
    const auto first = ownerOf(owners, 40000, 47100);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->userID, 1000u);

    table.processes[40] = {2, "/opt/browser/browser", std::vector<SocketDescriptor>{{7, 71}}, 2000};
    table.tcp[{40001, 47100}] = {71};
    const auto second = ownerOf(owners, 40001, 47100);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->userID, 2000u);
    EXPECT_EQ(second->process.startTime, 2u);
    // Known from now on, as the newcomer.
    table.processes[40].sockets = std::vector<SocketDescriptor>{{7, 72}};
    table.tcp[{40002, 47100}] = {72};
    const auto third = owners.look(SocketEnds::loopback(40002, 47100, true));
    ASSERT_EQ(third.outcome, LookOutcome::owner);
    EXPECT_EQ(third.owner.userID, 2000u);
}

// A browser seen before opens its next connection at a descriptor number one of its earlier
// ones had: the socket there tells its own ends, and the socket table is not asked. What is
// at that descriptor is trusted only while it is that connection, of that process, in the
// caller's network namespace; otherwise the socket table and the processes tell.
TEST(ProcessSocketOwnersTest, ARecentHoldersDescriptorTellsItsConnectionOnlyWhileItIsThatConnection) {
    using platform::LoopbackPorts;
    using Process = testing::ScriptedProcessTable::Process;
    struct Case {
        const char* name;
        std::function<void(testing::ScriptedProcessTable&)> then;  // after the browser was found
        std::optional<std::string> path;                           // absent: unknown
        std::uint32_t user;
        bool tableAsked;
    };
    const Case cases[] = {
        {"its next connection at the same descriptor", [](auto&) {}, "/opt/browser/browser", 1000, false},
        {"its id given to a process of another user, holding the same ends there",
         [](auto& table) {
             table.processes[40] = Process{2, "/opt/other/other", std::vector<SocketDescriptor>{{7, 71}}, 2000,
                                           {{7, LoopbackPorts{40001, 47100}}}};
         },
         "/opt/other/other", 2000, true},
        {"it exited, its socket gone",
         [](auto& table) {
             table.processes.erase(40);
             table.tcp.erase({40001, 47100});
         },
         std::nullopt, 0, true},
        {"the descriptor is another connection; another process holds this one",
         [](auto& table) {
             table.processes[40].sockets = std::vector<SocketDescriptor>{{7, 72}};
             table.processes[40].loopback = {{7, LoopbackPorts{40005, 47100}}};
             table.processes[41].sockets = std::vector<SocketDescriptor>{{3, 71}};
         },
         "/usr/bin/other", 1000, true},
        {"the same ends in another network namespace",
         [](auto& table) {
             table.processes[40].sockets = std::vector<SocketDescriptor>{{7, 72}};
             table.processes[40].network = testing::ScriptedProcessTable::kNetwork + 1;
             table.processes[41].sockets = std::vector<SocketDescriptor>{{3, 71}};
         },
         "/usr/bin/other", 1000, true},
        {"the same ports between ::1",
         [](auto& table) {
             table.processes[40].sockets = std::vector<SocketDescriptor>{{7, 72}};
             table.processes[40].loopback = {{7, LoopbackPorts{40001, 47100, true}}};
             table.processes[41].sockets = std::vector<SocketDescriptor>{{3, 71}};
         },
         "/usr/bin/other", 1000, true},
        {"it executed another program", [](auto& table) { table.processes[40].executable = "/opt/updater/updater"; },
         "/opt/updater/updater", 1000, false},
        {"holds that cannot look", [](auto& table) { table.looksAtSockets = false; }, "/opt/browser/browser", 1000,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScriptedProcessTable table;
        table.looksAtSockets = true;
        table.processes[40] = {1, "/opt/browser/browser", std::vector<SocketDescriptor>{{7, 70}}, 1000,
                               {{7, LoopbackPorts{40000, 47100}}}};
        table.processes[41] = {1, "/usr/bin/other", std::vector<SocketDescriptor>{{3, 1}}};
        table.tcp[{40000, 47100}] = {70};
        ProcessSocketOwners owners(table);
        ASSERT_EQ(pathOf(ownerOf(owners, 40000, 47100)), "/opt/browser/browser");

        // The first connection closed; the next one took its descriptor.
        table.processes[40].sockets = std::vector<SocketDescriptor>{{7, 71}};
        table.processes[40].loopback = {{7, LoopbackPorts{40001, 47100}}};
        table.tcp[{40001, 47100}] = {71};
        c.then(table);
        const int lookups = table.tcpLookups;
        const auto owner = ownerOf(owners, 40001, 47100);
        EXPECT_EQ(pathOf(owner), c.path);
        if (owner) {
            EXPECT_EQ(owner->userID, c.user);
        }
        EXPECT_EQ(table.tcpLookups != lookups, c.tableAsked);
    }
}

// The machine's processes, counting the questions to the socket table.
class CountingTable final : public platform::ProcessTable {
public:
    mutable std::atomic<int> tcpLookups{0};
    std::vector<std::int32_t> allPIDs() const override { return system().allPIDs(); }
    std::optional<std::uint64_t> startTime(std::int32_t pid) const override { return system().startTime(pid); }
    std::optional<std::string> executablePath(std::int32_t pid, std::optional<std::uint64_t> start) const override {
        return system().executablePath(pid, start);
    }
    std::optional<std::vector<SocketDescriptor>> sockets(std::int32_t pid) const override { return system().sockets(pid); }
    std::unique_ptr<platform::ProcessHold> hold(std::int32_t pid) const override { return system().hold(pid); }
    bool holdsSocket(std::int32_t pid, int fd, std::uint64_t inode) const override {
        return system().holdsSocket(pid, fd, inode);
    }
    std::vector<std::uint64_t> tcpSocketInodes(std::uint16_t local, std::uint16_t remote) const override {
        ++tcpLookups;
        return system().tcpSocketInodes(local, remote);
    }
    std::optional<std::uint64_t> network() const override { return system().network(); }
};

// The same with real sockets: this process, a client seen once, connects again at the number
// of its closed socket and is told by that socket alone.
TEST(ProcessSocketOwnersTest, AClientsNextRealConnectionIsToldByItsOwnSocket) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    const std::uint16_t gatewayPort = socketPort(listener, false);
    address.sin_port = htons(gatewayPort);
    auto connectClient = [&] {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    };
    CountingTable table;
    ProcessSocketOwners owners(table);
    const int first = connectClient();
    const auto found = ownerOf(owners, socketPort(first, false), gatewayPort);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->process.pid, getpid());
    close(first);

    const int second = connectClient();
    ASSERT_EQ(second, first) << "the next socket took another number";
    const auto self = table.hold(getpid());
    if (!self->loopbackPortsAt(second).looked) GTEST_SKIP() << "descriptors cannot be looked at here";
    const int asked = table.tcpLookups;
    const auto look = owners.look(SocketEnds::loopback(socketPort(second, false), gatewayPort, true));
    ASSERT_EQ(look.outcome, LookOutcome::owner);
    EXPECT_EQ(look.owner.process.pid, getpid());
    EXPECT_EQ(look.owner.path, canonicalPath("/proc/self/exe"));
    EXPECT_EQ(look.owner.userID, getuid());
    EXPECT_EQ(table.tcpLookups, asked);
    // Ends that are no connection: the socket table says so.
    EXPECT_EQ(owners.look(SocketEnds::loopback(socketPort(second, false), static_cast<std::uint16_t>(gatewayPort + 1), true)).outcome,
              LookOutcome::unknown);
    close(second);
    close(listener);
}

TEST(ProcessSocketOwnersConcurrentTest, ParallelOwnerQuestions) {
    testing::ScriptedProcessTable table;
    for (std::int32_t pid = 1; pid <= 50; ++pid)
        table.processes[pid] = {1, "/opt/app" + std::to_string(pid % 5) + "/app",
                                std::vector<SocketDescriptor>{{3, static_cast<std::uint64_t>(1000 + pid)}}};
    for (std::uint16_t pid = 1; pid <= 50; ++pid) table.tcp[{static_cast<std::uint16_t>(40000 + pid), 47100}] = {1000u + pid};
    ProcessSocketOwners owners(table);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
                for (std::uint16_t pid = 1; pid <= 50; ++pid) {
                    const auto owner = ownerOf(owners, static_cast<std::uint16_t>(40000 + pid), 47100, t % 2 == 0);
                    if (pathOf(owner) != "/opt/app" + std::to_string(pid % 5) + "/app") ++wrong;
                }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
}

// Threads asking at once about this process's own loopback connections: each finds this
// process and its user.
TEST(ProcessSocketOwnersConcurrentTest, ParallelQuestionsAboutRealSockets) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 16), 0);
    const std::uint16_t gatewayPort = socketPort(listener, false);
    address.sin_port = htons(gatewayPort);
    std::vector<int> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(connect(clients.back(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    const std::string self = canonicalPath("/proc/self/exe");
    ProcessSocketOwners owners;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 5; ++round)
                for (const int client : clients) {
                    const auto owner = ownerOf(owners, socketPort(client, false), gatewayPort);
                    if (!owner || owner->path != self || owner->process.pid != getpid() || owner->userID != getuid())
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
