#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <tuple>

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

// A process described through one hold: its parent, state, start, user and program; a stopped
// one says so, and one that ended is not described.
TEST(LinuxProcessTableTest, ADescriptionOfAProcess) {
    const LinuxProcessTable table;
    Sleeper child;
    auto described = table.describe(child.pid());
    ASSERT_TRUE(described);
    EXPECT_EQ(described->pid, child.pid());
    EXPECT_EQ(described->parent, getpid());
    EXPECT_EQ(described->startTime, table.startTime(child.pid()));
    EXPECT_EQ(described->userID, getuid());
    EXPECT_EQ(described->executable, fs::canonical("/bin/sleep").string());
    kill(child.pid(), SIGSTOP);
    for (int i = 0; i < 200 && table.describe(child.pid())->state != 'T'; ++i) usleep(5000);
    EXPECT_EQ(table.describe(child.pid())->state, 'T');
    kill(child.pid(), SIGCONT);
    const pid_t ended = child.pid();
    child.stop();
    EXPECT_EQ(table.describe(ended), std::nullopt);
}

TEST(LinuxProcessTableTest, TheStatFileIsReadAfterTheCommandName) {
    using Stat = LinuxProcessTable::StatFields;
    const struct {
        const char* text;
        std::optional<std::tuple<char, std::int32_t, std::uint64_t>> fields;
    } cases[] = {
        {"42 (sleep) S 7 42 42 0 -1 4194304 91 0 0 0 0 0 0 0 20 0 1 0 123456 8192 10\n", {{'S', 7, 123456}}},
        // A command name with spaces and parentheses of its own.
        {"42 (a) b (c) T 9 42 42 0 -1 4194304 91 0 0 0 0 0 0 0 20 0 1 0 77 8192 10", {{'T', 9, 77}}},
        {"42 (cut) S 7 42", std::nullopt},
        {"42 (bad) SS 7 42 42 0 -1 4194304 91 0 0 0 0 0 0 0 20 0 1 0 77 8192 10", std::nullopt},
        {"no name at all", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = LinuxProcessTable::parseStat(c.text);
        ASSERT_EQ(parsed.has_value(), c.fields.has_value());
        if (!parsed) continue;
        const Stat& stat = *parsed;
        EXPECT_EQ(std::make_tuple(stat.state, stat.parent, stat.startTime), *c.fields);
    }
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

std::uint64_t inodeOfDescriptor(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 ? info.st_ino : 0;
}

// What a hold tells of its process is that process's present state, asked again and again: a
// process that runs another program since shows that one, and a process that has ended shows
// nothing (also once its id goes to another).
TEST(LinuxProcessTableTest, AHeldProcessAnswersForItsPresentState) {
    const LinuxProcessTable table;
    int go[2];
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);  // inherited, and kept over the exec
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char byte = 0;
        if (read(go[0], &byte, 1) == 1) execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        _exit(1);
    }
    close(go[0]);
    const auto hold = table.hold(child);
    ASSERT_TRUE(hold);
    const std::string self = fs::canonical("/proc/self/exe").string();
    EXPECT_EQ(hold->userID(), getuid());
    EXPECT_EQ(hold->executablePath(), self);
    EXPECT_EQ(hold->userID(), getuid());  // the status file read again from its start
    EXPECT_EQ(hold->socketAt(pair[1]), inodeOfDescriptor(pair[1]));

    ASSERT_EQ(write(go[1], "x", 1), 1);
    close(go[1]);
    const std::string sleep = fs::canonical("/bin/sleep").string();
    std::optional<std::string> path;
    for (int i = 0; i < 500 && (path = hold->executablePath()) == self; ++i) usleep(10000);
    EXPECT_EQ(path, sleep);
    EXPECT_EQ(hold->userID(), getuid());
    EXPECT_EQ(hold->socketAt(pair[1]), inodeOfDescriptor(pair[1]));

    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(hold->userID(), std::nullopt);
    EXPECT_EQ(hold->executablePath(), std::nullopt);
    EXPECT_EQ(hold->socketAt(pair[1]), std::nullopt);
    EXPECT_EQ(hold->loopbackPortsAt(pair[1]).ports, std::nullopt);
    EXPECT_EQ(hold->startTime(), std::nullopt);
    EXPECT_EQ(table.hold(child), nullptr);
    close(pair[0]);
    close(pair[1]);
}

// The user of a process is its real user, not the effective or saved one it may act as.
TEST(LinuxProcessTableTest, AHoldTellsTheRealUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a child other users";
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const char verdict = setresuid(65534, 65533, 65532) == 0 ? 'y' : 'n';
        if (write(ready[1], &verdict, 1) == 1) pause();
        _exit(1);
    }
    close(ready[1]);
    char verdict = 0;
    ASSERT_EQ(read(ready[0], &verdict, 1), 1);
    close(ready[0]);
    const LinuxProcessTable table;
    const auto hold = table.hold(child);
    EXPECT_EQ(verdict, 'y');
    EXPECT_EQ(hold ? hold->userID() : std::nullopt, 65534u);
    EXPECT_EQ(table.userID(child), 65534u);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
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

// A network namespace of the test's own, with only its loopback link up, entered by the calling
// thread and left at the end. The socket tables it shows hold the test's sockets alone: no other
// program's connections share their ports, and none come and go while they are read.
class PrivateNetwork {
public:
    PrivateNetwork() {
        original_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (original_ < 0 || unshare(CLONE_NEWNET) != 0) return;
        entered_ = true;
        Fd control{socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
        ifreq request{};
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        if (ioctl(control.fd, SIOCGIFFLAGS, &request) != 0) return;
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        ready_ = ioctl(control.fd, SIOCSIFFLAGS, &request) == 0;
    }
    ~PrivateNetwork() {
        if (entered_) {
            EXPECT_EQ(setns(original_, CLONE_NEWNET), 0);
        }
        if (original_ >= 0) close(original_);
    }
    bool ready() const { return ready_; }

private:
    int original_ = -1;
    bool entered_ = false;
    bool ready_ = false;
};

sockaddr_in v4(std::uint32_t address, std::uint16_t port) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_addr.s_addr = htonl(address);
    out.sin_port = htons(port);
    return out;
}

sockaddr_in6 v6loopback(std::uint16_t port) {
    sockaddr_in6 out{};
    out.sin6_family = AF_INET6;
    out.sin6_addr = in6addr_loopback;
    out.sin6_port = htons(port);
    return out;
}

template <class Address>
int boundSocket(int type, const Address& address) {
    const int fd = socket(reinterpret_cast<const sockaddr&>(address).sa_family, type | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ADD_FAILURE() << "bind: " << std::strerror(errno);
    }
    return fd;
}

template <class Address>
bool connectTo(int fd, const Address& address) {
    return connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

std::vector<std::uint64_t> sorted(std::vector<std::uint64_t> inodes) {
    std::sort(inodes.begin(), inodes.end());
    return inodes;
}

TEST(LinuxProcessTableTest, FindsTCPSocketsByPortsAndOwner) {
    const auto machines = LinuxProcessTable().network();
    const PrivateNetwork network;
    if (!network.ready()) GTEST_SKIP() << "needs root for a network namespace of its own";
    constexpr std::uint32_t kLoopback = 0x7F000001;
    constexpr std::uint32_t kOtherLoopback = 0x7F000002;
    // Every port is chosen: in a namespace of its own each one is free.
    constexpr std::uint16_t kServer6 = 41001, kServer4 = 41003, kClient4 = 41010, kClient6 = 41012,
                            kClient4b = 41014, kLonely = 41020;

    const LinuxProcessTable table;
    Fd listener6{boundSocket(SOCK_STREAM, v6loopback(kServer6))};
    ASSERT_EQ(listen(listener6.fd, 4), 0);
    Fd listener4{boundSocket(SOCK_STREAM, v4(kLoopback, kServer4))};
    ASSERT_EQ(listen(listener4.fd, 4), 0);
    // A listener on a port that no connection uses: a lookup of that port finds no connection.
    Fd lonely{boundSocket(SOCK_STREAM, v4(kLoopback, kLonely))};
    ASSERT_EQ(listen(lonely.fd, 4), 0);

    // An IPv4 client to the IPv4 listener, and an IPv6 client to the IPv6 one.
    Fd client4{boundSocket(SOCK_STREAM, v4(kLoopback, kClient4))};
    ASSERT_TRUE(connectTo(client4.fd, v4(kLoopback, kServer4)));
    Fd client6{boundSocket(SOCK_STREAM, v6loopback(kClient6))};
    ASSERT_TRUE(connectTo(client6.fd, v6loopback(kServer6)));
    // Clients on another loopback address: not found by the direct lookup, found by the walk;
    // one of them with the same ports as the first client.
    Fd client4b{boundSocket(SOCK_STREAM, v4(kOtherLoopback, kClient4b))};
    ASSERT_TRUE(connectTo(client4b.fd, v4(kLoopback, kServer4)));
    Fd twin{boundSocket(SOCK_STREAM, v4(kOtherLoopback, kClient4))};
    ASSERT_TRUE(connectTo(twin.fd, v4(kLoopback, kServer4)));
    // A UDP socket between 127.0.0.1 on both ends with the ports of the client on 127.0.0.2:
    // UDP never counts, not even for the direct lookup.
    Fd udp{boundSocket(SOCK_DGRAM, v4(kLoopback, kClient4b))};
    ASSERT_TRUE(connectTo(udp.fd, v4(kLoopback, kServer4)));

    const auto own = table.sockets(getpid());
    ASSERT_TRUE(own);
    auto inodeOf = [&own](int fd) {
        for (const auto& socket : *own)
            if (socket.fd == fd) return socket.inode;
        return std::uint64_t{0};
    };
    const struct {
        const char* name;
        std::uint16_t local, remote;
        std::vector<std::uint64_t> walk;    // sorted
        std::vector<std::uint64_t> direct;  // between 127.0.0.1 or ::1 on both ends
    } cases[] = {
        {"IPv4 pair and its twin on 127.0.0.2", kClient4, kServer4, sorted({inodeOf(client4.fd), inodeOf(twin.fd)}),
         {inodeOf(client4.fd)}},
        {"IPv6 pair", kClient6, kServer6, {inodeOf(client6.fd)}, {inodeOf(client6.fd)}},
        {"client on 127.0.0.2", kClient4b, kServer4, {inodeOf(client4b.fd)}, {}},
        // The server side is held by no process before accept.
        {"swapped ports", kServer4, kClient4, {}, {}},
        // The kernel's exact lookup answers with the listener of the local port.
        {"listener of the local port", kLonely, kServer4, {}, {}},
        {"nothing there", 41030, kServer4, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto byNetlink = LinuxProcessTable::tcpSocketInodesByNetlink(c.local, c.remote);
        ASSERT_TRUE(byNetlink);
        EXPECT_EQ(sorted(*byNetlink), c.walk);
        EXPECT_EQ(sorted(LinuxProcessTable::tcpSocketInodesFromProcNet(c.local, c.remote)), c.walk);
        const auto direct = LinuxProcessTable::loopbackTCPSocketInodes(c.local, c.remote);
        ASSERT_TRUE(direct);
        EXPECT_EQ(*direct, c.direct);
        // The direct answer when there is one, else the walk.
        EXPECT_EQ(sorted(table.tcpSocketInodes(c.local, c.remote)), c.direct.empty() ? c.walk : c.direct);
    }
    // The same sockets looked at through a hold: each tells its own ends, which count for TCP
    // between 127.0.0.1 (also IPv4-mapped) or ::1 only.
    constexpr std::uint16_t kMapped = 41016;
    sockaddr_in6 mapped = v6loopback(kMapped);
    inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr);
    Fd client4mapped{boundSocket(SOCK_STREAM, mapped)};
    mapped.sin6_port = htons(kServer4);
    ASSERT_TRUE(connectTo(client4mapped.fd, mapped));
    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    const Fd pipeIn{pipeEnds[0]}, pipeOut{pipeEnds[1]};
    const auto self = table.hold(getpid());
    ASSERT_TRUE(self);
    const struct {
        const char* name;
        int fd;
        std::optional<LoopbackPorts> ports;
    } looks[] = {
        {"IPv4 pair", client4.fd, LoopbackPorts{kClient4, kServer4}},
        {"IPv6 pair", client6.fd, LoopbackPorts{kClient6, kServer6, true}},
        {"IPv4-mapped pair", client4mapped.fd, LoopbackPorts{kMapped, kServer4}},
        {"client on 127.0.0.2", client4b.fd, std::nullopt},
        {"UDP between 127.0.0.1", udp.fd, std::nullopt},
        {"listener", listener4.fd, std::nullopt},
        {"pipe", pipeIn.fd, std::nullopt},
        {"closed descriptor", 9999, std::nullopt},
    };
    // Where copies of descriptors are not taken (see pidfd::loopbackPortsAt), none is looked at.
    const bool copies = self->loopbackPortsAt(client4.fd).looked;
    for (const auto& look : looks) {
        const auto seen = self->loopbackPortsAt(look.fd);
        EXPECT_EQ(seen.looked, copies) << look.name;
        EXPECT_EQ(copies ? seen.ports : look.ports, look.ports) << look.name;
        // A socket seen tells its network namespace: this thread's.
        if (seen.ports) {
            EXPECT_EQ(seen.network, table.network()) << look.name;
        }
    }
    // The same ports in the machine's namespace are another connection: the namespaces differ.
    ASSERT_TRUE(table.network());
    EXPECT_NE(table.network(), machines);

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
