#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/linux/LinuxProcessTable.h"

extern char** environ;

namespace vorlane::platform {
namespace {
namespace fs = std::filesystem;

// A `sleep` child (or a copy of it) killed and reaped at the end of the test.
class Sleeper {
public:
    explicit Sleeper(const std::string& program = "/bin/sleep") {
        char arg0[] = "sleep";
        char arg1[] = "30";
        char* argv[] = {arg0, arg1, nullptr};
        EXPECT_EQ(posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ), 0);
    }
    ~Sleeper() { stop(); }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

struct Fd {
    int fd;
    ~Fd() { close(fd); }
};

std::uint16_t localPort(int fd) {
    sockaddr_in6 address{};
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin6_port);
}

TEST(LinuxProcessTableTest, ChildProcessIdentityAndExecutable) {
    const LinuxProcessTable table;
    Sleeper child;
    const auto pids = table.allPIDs();
    EXPECT_NE(std::find(pids.begin(), pids.end(), child.pid()), pids.end());
    EXPECT_NE(std::find(pids.begin(), pids.end(), getpid()), pids.end());

    const auto start = table.startTime(child.pid());
    ASSERT_TRUE(start);
    EXPECT_GE(*start, *table.startTime(getpid()));
    EXPECT_EQ(table.executablePath(child.pid(), std::nullopt), fs::canonical("/bin/sleep").string());
    EXPECT_EQ(table.executablePath(child.pid(), *start), fs::canonical("/bin/sleep").string());
    EXPECT_EQ(table.executablePath(child.pid(), *start + 1), std::nullopt);  // another instance

    child.stop();
    EXPECT_EQ(table.startTime(child.pid()), std::nullopt);
    EXPECT_EQ(table.executablePath(child.pid(), std::nullopt), std::nullopt);
    EXPECT_EQ(table.sockets(child.pid()), std::nullopt);
    EXPECT_EQ(table.executablePath(0, std::nullopt), std::nullopt);
    EXPECT_EQ(table.executablePath(-4, std::nullopt), std::nullopt);
}

TEST(LinuxProcessTableTest, UserOfAProcess) {
    const LinuxProcessTable table;
    EXPECT_EQ(table.userID(getpid()), getuid());
    EXPECT_EQ(table.userID(-4), std::nullopt);

    struct Row {
        const char* what;
        std::string status;
        std::optional<std::uint32_t> uid;
    };
    const std::vector<Row> rows{
        {"real id first", "Name:\tsleep\nUid:\t1000\t0\t0\t0\nGid:\t100\t100\t100\t100\n", 1000},
        {"spaces", "Name:\tx\nUid: 65534 65534 65534 65534\n", 65534},
        {"no uid line", "Name:\tx\nGid:\t1\n", std::nullopt},
        {"garbage", "Name:\tx\nUid:\tabc\n", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(LinuxProcessTable::parseRealUserID(row.status), row.uid) << row.what;
}

TEST(LinuxProcessTableTest, ReplacedExecutableLosesTheDeletedMark) {
    char pattern[] = "/tmp/vorlane-proc-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    const fs::path folder = pattern;
    const fs::path copy = folder / "Napper App";  // a space, as in many app names
    fs::copy_file("/bin/sleep", copy);
    fs::permissions(copy, fs::perms::owner_all);
    const LinuxProcessTable table;
    Sleeper child(copy.string());
    EXPECT_EQ(table.executablePath(child.pid(), std::nullopt), copy.string());
    fs::remove(copy);
    EXPECT_EQ(table.executablePath(child.pid(), std::nullopt), copy.string());
    child.stop();
    fs::remove_all(folder);
}

TEST(LinuxProcessTableTest, FindsTCPSocketsByPortsAndOwner) {
    const LinuxProcessTable table;
    Fd listener{socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    ASSERT_EQ(bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener.fd, 4), 0);
    const std::uint16_t serverPort = localPort(listener.fd);

    // An IPv4 client to a separate IPv4 listener, and an IPv6 client to the IPv6 one.
    Fd listener4{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    sockaddr_in address4{};
    address4.sin_family = AF_INET;
    address4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener4.fd, reinterpret_cast<sockaddr*>(&address4), sizeof address4), 0);
    ASSERT_EQ(listen(listener4.fd, 4), 0);
    sockaddr_in bound4{};
    socklen_t size4 = sizeof bound4;
    getsockname(listener4.fd, reinterpret_cast<sockaddr*>(&bound4), &size4);
    Fd client4{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    ASSERT_EQ(connect(client4.fd, reinterpret_cast<sockaddr*>(&bound4), sizeof bound4), 0);
    Fd client6{socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    address.sin6_port = htons(serverPort);
    ASSERT_EQ(connect(client6.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A client on another loopback address: not found by the direct lookup, found by the walk.
    Fd client4b{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    sockaddr_in other{};
    other.sin_family = AF_INET;
    other.sin_addr.s_addr = htonl(0x7F000002);
    ASSERT_EQ(bind(client4b.fd, reinterpret_cast<sockaddr*>(&other), sizeof other), 0);
    ASSERT_EQ(connect(client4b.fd, reinterpret_cast<sockaddr*>(&bound4), sizeof bound4), 0);
    Fd udp{socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    sockaddr_in udpAddress = address4;
    udpAddress.sin_port = 0;
    ASSERT_EQ(bind(udp.fd, reinterpret_cast<sockaddr*>(&udpAddress), sizeof udpAddress), 0);
    ASSERT_EQ(connect(udp.fd, reinterpret_cast<sockaddr*>(&bound4), sizeof bound4), 0);

    const auto own = table.sockets(getpid());
    ASSERT_TRUE(own);
    auto inodeOf = [&own](int fd) {
        for (const auto& socket : *own)
            if (socket.fd == fd) return socket.inode;
        return std::uint64_t{0};
    };
    const std::uint16_t port4 = ntohs(bound4.sin_port);
    const struct {
        std::uint16_t local, remote;
        std::vector<std::uint64_t> inodes;
        bool direct;  // between 127.0.0.1 or ::1 on both ends
    } cases[] = {
        {localPort(client4.fd), port4, {inodeOf(client4.fd)}, true},
        {localPort(client6.fd), serverPort, {inodeOf(client6.fd)}, true},
        {localPort(client4b.fd), port4, {inodeOf(client4b.fd)}, false},
        {port4, localPort(client4.fd), {}, true},  // swapped ports: the server side, held by no process before accept
        {localPort(udp.fd), port4, {}, true},       // UDP never counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.local) + " -> " + std::to_string(c.remote));
        const auto byNetlink = LinuxProcessTable::tcpSocketInodesByNetlink(c.local, c.remote);
        ASSERT_TRUE(byNetlink);
        EXPECT_EQ(*byNetlink, c.inodes);
        EXPECT_EQ(LinuxProcessTable::tcpSocketInodesFromProcNet(c.local, c.remote), c.inodes);
        EXPECT_EQ(table.tcpSocketInodes(c.local, c.remote), c.inodes);
        const auto direct = LinuxProcessTable::loopbackTCPSocketInodes(c.local, c.remote);
        ASSERT_TRUE(direct);
        EXPECT_EQ(*direct, c.direct ? c.inodes : std::vector<std::uint64_t>{});
    }
    EXPECT_NE(inodeOf(client4.fd), 0u);
    EXPECT_TRUE(table.holdsSocket(getpid(), client4.fd, inodeOf(client4.fd)));
    EXPECT_FALSE(table.holdsSocket(getpid(), client4.fd, inodeOf(client6.fd)));
    EXPECT_FALSE(table.holdsSocket(getpid(), 9999, inodeOf(client4.fd)));
}

TEST(LinuxProcessTableTest, ProcessTokenRoundTrip) {
    const ProcessIdentity identity{123456, 0x0102030405060708};
    const auto token = ProcessToken::encode(identity);
    ASSERT_EQ(token.size(), 32u);
    EXPECT_EQ(token[0], 0x40);  // 123456 = 0x0001E240, little-endian
    EXPECT_EQ(token[8], 0x08);
    EXPECT_EQ(ProcessToken::decode(token), identity);
    EXPECT_EQ(ProcessToken::decode(std::vector<std::uint8_t>(31)), std::nullopt);
    EXPECT_EQ(ProcessToken::decode(std::vector<std::uint8_t>(33)), std::nullopt);
}

}  // namespace
}  // namespace vorlane::platform
