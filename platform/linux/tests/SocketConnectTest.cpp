// Outgoing connects on loopback: what connectOutcome reports for an attempt still under way, a
// completed one, a refused one and one the peer reset, and what a socket accepted from a
// listener carries over from it (options the engine then need not set per connection).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/SocketConnect.h"
#include "platform/SocketOptions.h"

namespace vorlane::platform {
namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

std::uint16_t portOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    return ntohs(address.sin_port);
}

// A listener on a free loopback port holding at most `backlog` unaccepted connections.
UniqueFd listener(int backlog) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto address = loopback(0);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd.get(), backlog), 0);
    return fd;
}

// A nonblocking connect to the port, started; `begun` is what starting it said.
UniqueFd connecting(std::uint16_t port, std::error_code& begun) {
    std::error_code error;
    UniqueFd fd = openNonBlockingStreamSocket(false, error);
    EXPECT_FALSE(error);
    const auto address = loopback(port);
    begun = startConnect(fd.get(), &address, sizeof address);
    return fd;
}

// Waits (briefly) until the attempt has ended one way or the other.
void awaitEnd(int fd) {
    pollfd ready{fd, POLLOUT, 0};
    ASSERT_EQ(::poll(&ready, 1, 5000), 1);
}

int intOption(int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(::getsockopt(fd, level, name, &value, &length), 0);
    return value;
}

struct Case {
    std::string name;
    // Makes the connecting socket (and keeps what it needs alive in `held`); the expected
    // outcome: absent while under way, else the error (none: connected).
    std::function<UniqueFd(std::vector<UniqueFd>& held)> make;
    std::optional<std::error_condition> expected;
};

TEST(SocketConnectTest, OutcomeOfAnAttemptInEachState) {
    const std::vector<Case> cases = {
        {"connected to a listener",
         [](std::vector<UniqueFd>& held) {
             held.push_back(listener(8));
             std::error_code begun;
             auto fd = connecting(portOf(held.back().get()), begun);
             if (begun == std::errc::operation_in_progress) {
                 awaitEnd(fd.get());
             } else {
                 EXPECT_FALSE(begun) << begun.message();
             }
             return fd;
         },
         std::error_condition()},
        {"still under way: the listener's queue is full, so its SYN goes unanswered",
         [](std::vector<UniqueFd>& held) {
             held.push_back(listener(0));
             const std::uint16_t port = portOf(held.back().get());
             std::error_code begun;
             held.push_back(connecting(port, begun));  // fills the queue
             awaitEnd(held.back().get());
             auto fd = connecting(port, begun);
             EXPECT_EQ(begun, std::errc::operation_in_progress);
             return fd;
         },
         std::nullopt},
        {"refused: nothing listens on the port",
         [](std::vector<UniqueFd>& held) {
             // A port that was free a moment ago, with nobody on it now.
             std::uint16_t port = 0;
             {
                 auto probe = listener(1);
                 port = portOf(probe.get());
             }
             std::error_code begun;
             auto fd = connecting(port, begun);
             // Loopback may refuse within the call itself; the outcome asked later is the same.
             if (begun == std::errc::operation_in_progress) {
                 awaitEnd(fd.get());
             } else {
                 EXPECT_EQ(begun, std::errc::connection_refused);
             }
             (void)held;
             return fd;
         },
         std::make_error_condition(std::errc::connection_refused)},
        {"reset by the peer after it accepted",
         [](std::vector<UniqueFd>& held) {
             held.push_back(listener(8));
             std::error_code begun;
             auto fd = connecting(portOf(held.back().get()), begun);
             if (begun == std::errc::operation_in_progress) awaitEnd(fd.get());
             UniqueFd accepted(::accept(held.front().get(), nullptr, nullptr));
             EXPECT_FALSE(setAbortiveClose(accepted.get()));
             accepted.reset();
             pollfd hungUp{fd.get(), POLLIN, 0};
             EXPECT_EQ(::poll(&hungUp, 1, 5000), 1);
             return fd;
         },
         std::make_error_condition(std::errc::connection_reset)},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        std::vector<UniqueFd> held;
        const auto fd = entry.make(held);
        const auto outcome = connectOutcome(fd.get());
        ASSERT_EQ(outcome.has_value(), entry.expected.has_value());
        if (outcome) {
            EXPECT_EQ(*outcome, *entry.expected) << outcome->message();
        }
    }
}

// The flow source sets a socket's options on its listener once: the kernel copies these to
// each connection it accepts there.
TEST(SocketConnectTest, AnAcceptedSocketCarriesItsListenersOptions) {
    auto listening = listener(8);
    const KeepAlive keepAlive{.idleSeconds = 47, .intervalSeconds = 13, .count = 3};
    ASSERT_FALSE(setNoDelay(listening.get()));
    ASSERT_FALSE(setKeepAlive(listening.get(), keepAlive));
    std::error_code begun;
    auto client = connecting(portOf(listening.get()), begun);
    UniqueFd accepted(::accept(listening.get(), nullptr, nullptr));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(intOption(accepted.get(), IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(intOption(accepted.get(), SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(intOption(accepted.get(), IPPROTO_TCP, TCP_KEEPIDLE), keepAlive.idleSeconds);
    EXPECT_EQ(intOption(accepted.get(), IPPROTO_TCP, TCP_KEEPINTVL), keepAlive.intervalSeconds);
    EXPECT_EQ(intOption(accepted.get(), IPPROTO_TCP, TCP_KEEPCNT), keepAlive.count);
}

}  // namespace
}  // namespace vorlane::platform
