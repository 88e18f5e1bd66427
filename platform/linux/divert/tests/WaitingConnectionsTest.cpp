// Connections whose opening packets are dropped on their way out wait in SYN-SENT, trying again
// after a growing back-off: they are found once they tried again, with their socket's mark and
// user, and ending one makes its app's connect fail at once, and ends no other. Run in a network namespace of the
// test's own, where an nftables rule drops what goes to one port.
#include "platform/linux/divert/WaitingConnections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/linux/Nftables.h"
#include "platform/linux/UniqueFd.h"
#include "platform/linux/tests/InChild.h"

namespace vorlane::platform::sockdiag {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kMark = 0x77;
constexpr std::uint16_t kDroppedPort = 9;

// A blocking connect of its own thread to the dropped port: how it ended, and when.
struct Connecting {
    UniqueFd socket;
    std::atomic<int> error{-1};  // errno of the connect once it returned
    std::chrono::steady_clock::time_point ended;
    std::thread thread;

    explicit Connecting(std::uint32_t mark) : socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (mark != 0) ::setsockopt(socket.get(), SOL_SOCKET, SO_MARK, &mark, sizeof mark);
        thread = std::thread([this] {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(kDroppedPort);
            ::inet_pton(AF_INET, "198.51.100.2", &to.sin_addr);
            const int result = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to);
            ended = std::chrono::steady_clock::now();
            error = result == 0 ? 0 : errno;
        });
    }
    ~Connecting() {
        ::shutdown(socket.get(), SHUT_RDWR);
        if (thread.joinable()) thread.join();
    }
};

TEST(WaitingConnectionsTest, AConnectionThatTriedAgainIsFoundAndEndingItFailsItsConnectAtOnce) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    const auto result = testing::inChild([]() -> std::string {
        if (::unshare(CLONE_NEWNET) != 0) return "cannot make a network namespace";
        for (const char* command :
             {"ip link set lo up", "ip link add vw0 type veth peer name vw1", "ip addr add 198.51.100.1/24 dev vw0",
              "ip link set vw0 up", "ip link set vw1 up",
              "ip neigh add 198.51.100.2 lladdr 02:00:00:00:00:02 dev vw0 nud permanent"})
            if (std::system(command) != 0) return std::string("failed: ") + command;
        if (auto error = applyNftables("add table inet dropping\n"
                                       "add chain inet dropping out { type filter hook output priority 0; }\n"
                                       "add rule inet dropping out tcp dport 9 drop\n"))
            return "nft: " + *error;

        Connecting marked(kMark);
        Connecting other(0);
        std::this_thread::sleep_for(1500ms);  // the first try again comes after a second
        const auto waiting = waitingConnections();
        if (!waiting) return "the kernel could not be asked";
        const WaitingConnection* marking = nullptr;
        for (const auto& connection : *waiting) {
            if (connection.retransmissions == 0) return "a connection that never tried again was found";
            if (connection.mark == kMark) marking = &connection;
        }
        if (!marking) return std::to_string(waiting->size()) + " connections found, none with the mark";
        const auto found = *marking;
        if (found.user != 0) return "its user reads as " + std::to_string(found.user);
        if (found.destinationAddress() != "198.51.100.2" || found.destinationPort != kDroppedPort)
            return "its destination reads as " + found.destinationAddress();
        if (found.retransmissions < 1) return "no try again counted";

        const auto before = std::chrono::steady_clock::now();
        if (const int error = endConnection(found); error != 0) return std::string("end: ") + std::strerror(error);
        for (int wait = 0; wait < 100 && marked.error < 0; ++wait) std::this_thread::sleep_for(10ms);
        if (marked.error != ECONNABORTED) return "its connect ended with " + std::to_string(marked.error.load());
        if (marked.ended - before > 500ms) return "its connect waited on after it was ended";
        // Ending it again finds it gone, which is no failure.
        if (const int error = endConnection(found); error != 0) return std::string("again: ") + std::strerror(error);
        if (other.error >= 0) return "the other connection ended too";
        return "ok";
    });
    EXPECT_EQ(result, "ok");
}

}  // namespace
}  // namespace vorlane::platform::sockdiag
