#pragma once
// TCP connections of the calling thread's network namespace that still wait for an answer to
// their opening packet (SYN-SENT) after sending it again at least once: a connection whose SYNs
// were dropped (by the guard, while the daemon was away) waits out the kernel's back-off, 1, 2,
// 4, 8 ... seconds between tries, however soon the way is open again. Found with one socket
// diagnostics dump per address family, and ended (SOCK_DESTROY) so that their apps' connects fail
// at once, and they try again.
//
// The guard, which holds pinned apps and proxied or blocked sites offline while the daemon is away
// (docs/divert.md, "While the daemon is away"), lives in platform/linux/divert/ GuardVerdict,
// GuardHold, Divert, DivertRuleset, QuestionFilter and WaitingConnections, and in extension/
// DivertClaiming, Heartbeat and linux/HeldConnections; what each end of the daemon does to it:
// extension/supervision.conf.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlane::platform::sockdiag {

struct WaitingConnection {
    std::uint8_t family = 0;             // AF_INET or AF_INET6
    std::uint32_t source[4] = {};        // network order, as the kernel gives them
    std::uint32_t destination[4] = {};
    std::uint16_t sourcePort = 0;        // host order
    std::uint16_t destinationPort = 0;
    std::uint32_t interface = 0;
    std::uint64_t cookie = 0;
    std::uint32_t user = 0;              // the socket's
    std::uint32_t mark = 0;              // the socket's own (SO_MARK)
    std::uint8_t retransmissions = 0;    // of its opening packet, so far

    // The destination as text; an IPv4-mapped IPv6 one as its IPv4 address.
    std::string destinationAddress() const;
};

// The connections in SYN-SENT that sent their opening packet more than once; absent when the
// kernel cannot be asked.
std::optional<std::vector<WaitingConnection>> waitingConnections();

// Ends the connection, whose app then meets "connection aborted": 0 once it is ended, or was
// gone already; else the kernel's error number (EOPNOTSUPP: this kernel cannot end a socket).
int endConnection(const WaitingConnection& connection);

}  // namespace vorlane::platform::sockdiag
