#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

TEST_F(FetcherConnection, TellsWhetherAProcessHoldsTheClientsSocket) {
    const std::string expected = canonicalPath(dir.file("Fetcher/fetcher"));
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

TEST(LoopbackPeerTest, UnlistableProcessesNeverMatch) {
    testing::ScriptedProcessTable table;
    table.processes[20] = {1, "/opt/app/app", std::nullopt};  // descriptors cannot be listed
    table.processes[21] = {1, "/opt/app/app", std::vector<SocketDescriptor>{}};
    table.tcp[{40000, 47100}] = {900};
    EXPECT_EQ(LoopbackPeer::hasSocket(20, 40000, 47100, table), std::nullopt);
    EXPECT_EQ(LoopbackPeer::hasSocket(21, 40000, 47100, table), false);
}

TEST(LoopbackPeerTest, Verdict) {
    EXPECT_EQ(LoopbackPeer::Verdict::owner("/a"), LoopbackPeer::Verdict::owner("/a"));
    EXPECT_NE(LoopbackPeer::Verdict::owner("/a"), LoopbackPeer::Verdict::owner("/b"));
    EXPECT_NE(LoopbackPeer::Verdict::owner("/a"), LoopbackPeer::Verdict::unknown());
    EXPECT_EQ(LoopbackPeer::Verdict::unknown(), LoopbackPeer::Verdict{});
}

}  // namespace
}  // namespace vorlane
