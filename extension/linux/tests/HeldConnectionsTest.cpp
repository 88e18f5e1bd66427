// Which waiting connections the start ends as held by the guard: a tagged socket's, and one to
// the placeholder range or to an address its own user claims; never the daemon's own, nor one to
// an address only another user claims, nor one to anywhere else.
#include "extension/linux/HeldConnections.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vorlane {
namespace {

constexpr std::uint32_t kTag = 0x5603, kExempt = 0x5602;

platform::sockdiag::WaitingConnection waiting(const std::string& destination, std::uint32_t user, std::uint32_t mark) {
    platform::sockdiag::WaitingConnection connection;
    in_addr v4{};
    if (::inet_pton(AF_INET, destination.c_str(), &v4) == 1) {
        connection.family = AF_INET;
        connection.destination[0] = v4.s_addr;
    } else {
        in6_addr v6{};
        ::inet_pton(AF_INET6, destination.c_str(), &v6);
        connection.family = AF_INET6;
        std::memcpy(connection.destination, &v6, sizeof v6);
    }
    connection.user = user;
    connection.mark = mark;
    connection.retransmissions = 2;
    return connection;
}

TEST(HeldConnectionsTest, OnlyWhatTheGuardHeldIsEnded) {
    platform::DivertNetwork placeholders;
    placeholders.remoteAddress = "198.18.64.0";
    placeholders.remotePrefix = 18;
    const std::vector<ClaimedAddress> claimed{{"203.0.113.5", 1002, 60}, {"2001:db8::5", 1002, 60}};
    const struct {
        const char* what;
        platform::sockdiag::WaitingConnection connection;
        bool ended;
    } rows[] = {
        {"a pinned app's, anywhere", waiting("192.0.2.1", 1001, kTag), true},
        {"to a placeholder", waiting("198.18.70.1", 1001, 0), true},
        {"to a placeholder, through an IPv6 socket", waiting("::ffff:198.18.127.255", 1001, 0), true},
        {"just past the placeholder range", waiting("198.18.128.0", 1001, 0), false},
        {"to an address its user claims", waiting("203.0.113.5", 1002, 0), true},
        {"to an IPv6 address its user claims", waiting("2001:db8::5", 1002, 0), true},
        {"to an address another user claims", waiting("203.0.113.5", 1001, 0), false},
        {"the daemon's own, to a placeholder", waiting("198.18.70.1", 0, kExempt), false},
        {"with a mark of its own, to a claimed address", waiting("203.0.113.5", 1002, 0x77), true},
        {"anywhere else", waiting("192.0.2.1", 1001, 0), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto held = heldConnections({row.connection}, kTag, kExempt, {placeholders}, claimed);
        EXPECT_EQ(held.size(), row.ended ? 1u : 0u);
    }
}

}  // namespace
}  // namespace vorlane
