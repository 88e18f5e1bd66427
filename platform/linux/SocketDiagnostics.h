#pragma once
// The kernel's socket diagnostics (netlink sock_diag) for TCP: which socket inodes have given
// ports, found by a filtered dump of the whole table or by the exact endpoints.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/linux/DiagnosticSocket.h"

struct nlmsghdr;
struct sockaddr;

namespace vorlane::platform::sockdiag {

// The inodes of TCP sockets with exactly this local and remote port, IPv4 and IPv6; absent
// when the kernel cannot be asked.
std::optional<std::vector<std::uint64_t>> inodesByPorts(std::uint16_t localPort, std::uint16_t remotePort);

// The inode of the TCP socket from 127.0.0.1 to 127.0.0.1 (or ::1 to ::1) with these ports,
// in a list of at most one; absent when the kernel cannot be asked.
std::optional<std::vector<std::uint64_t>> loopbackInodes(std::uint16_t localPort, std::uint16_t remotePort);

// The inode of the socket of this machine that sent a diverted flow: the TCP connection from
// `application` to `destination`, or the UDP socket (connected or not) that would receive a
// datagram coming back from `destination` to `application`. Absent when there is none, or the
// kernel cannot be asked. Addresses are sockaddr_in or sockaddr_in6 (IPv4-mapped ones are
// looked up as IPv4).
std::optional<std::uint64_t> flowInode(int protocol, const sockaddr* application, const sockaddr* destination);

// The socket that sent a diverted flow, as the kernel names it: its cookie always, its inode
// while a process holds it (absent once its last holder closed it, as a program that exited),
// the user that made it, and its mark while the kernel keeps it whole (absent for a connection
// it keeps only as it closes, TIME_WAIT, which names no user either; and where the asker may
// not see marks, without CAP_NET_ADMIN).
struct FlowSocket {
    std::uint64_t cookie = 0;
    std::optional<std::uint64_t> inode;
    std::uint32_t uid = 0;
    std::optional<std::uint32_t> mark;
};

// The TCP sockets that listen on `port` at a loopback address or at every address (IPv4 and
// IPv6), as the kernel names them (their inodes, while a process holds them, and their users);
// absent when the kernel cannot be asked. A dump of the table: for a caller that may wait.
std::optional<std::vector<FlowSocket>> loopbackListeners(std::uint16_t port);

// flowInode() for a caller that asks for every new flow: one socket kept open between lookups
// instead of one per lookup. Used from one thread at a time.
class FlowInodes {
public:
    std::optional<std::uint64_t> find(int protocol, const sockaddr* application, const sockaddr* destination);
    // The same lookup, giving the socket's cookie too; absent when there is no such socket. A
    // TCP connection closed by its program as it is looked up is still found, as the TIME_WAIT
    // socket it turns into (with the same cookie).
    std::optional<FlowSocket> socket(int protocol, const sockaddr* application, const sockaddr* destination);

private:
    DiagnosticSocket socket_;
};

// The inode a sock_diag answer message names; absent for other messages, short ones, and
// sockets no process holds (not yet accepted, TIME_WAIT: inode 0).
std::optional<std::uint64_t> readInode(const nlmsghdr& message);

}  // namespace vorlane::platform::sockdiag
