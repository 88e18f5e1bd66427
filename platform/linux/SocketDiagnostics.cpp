#include "platform/linux/SocketDiagnostics.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/linux/Netlink.h"

namespace vorlane::platform::sockdiag {
namespace {

constexpr std::uint32_t kAllTCPStates = 0xFFF;
// The state of a listening socket (TCP_LISTEN, 10), as a set of states asks for it.
constexpr std::uint32_t kListening = 1u << 10;

// A dump request for one address family whose filter keeps sockets with exactly these ports
// (as ranges of one port: the >= and <= comparisons are understood by every kernel version
// that has socket diagnostics).
netlink::Request dumpRequest(std::uint8_t family, std::uint16_t localPort, std::uint16_t remotePort,
                             std::uint32_t states = kAllTCPStates) {
    inet_diag_req_v2 fixed{};
    fixed.sdiag_family = family;
    fixed.sdiag_protocol = IPPROTO_TCP;
    fixed.idiag_states = states;
    netlink::Request request(SOCK_DIAG_BY_FAMILY, NLM_F_DUMP, &fixed, sizeof fixed);

    const std::pair<std::uint8_t, std::uint16_t> comparisons[] = {{INET_DIAG_BC_S_GE, localPort},
                                                                   {INET_DIAG_BC_S_LE, localPort},
                                                                   {INET_DIAG_BC_D_GE, remotePort},
                                                                   {INET_DIAG_BC_D_LE, remotePort}};
    constexpr std::size_t kStep = 2 * sizeof(inet_diag_bc_op);  // a comparison and its port
    std::vector<inet_diag_bc_op> bytecode;
    const std::size_t total = std::size(comparisons) * kStep;
    for (const auto& [code, port] : comparisons) {
        const std::size_t remaining = total - bytecode.size() * sizeof(inet_diag_bc_op);
        // Matching moves on to the next comparison; failing jumps past the end (rejects).
        bytecode.push_back({code, static_cast<std::uint8_t>(kStep), static_cast<std::uint16_t>(remaining + 4)});
        bytecode.push_back({0, 0, port});
    }
    request.attribute(INET_DIAG_REQ_BYTECODE, bytecode.data(), bytecode.size() * sizeof(inet_diag_bc_op));
    return request;
}

// A request for the one socket with exactly these endpoints (a hash lookup in the kernel). The
// kernel answers it with one message, the socket's record or "no such socket": no
// acknowledgement is asked for, which would cost one more read.
netlink::Request exactRequest(std::uint8_t family, const std::uint32_t (&address)[4], std::uint16_t localPort,
                              std::uint16_t remotePort) {
    inet_diag_req_v2 fixed{};
    fixed.sdiag_family = family;
    fixed.sdiag_protocol = IPPROTO_TCP;
    fixed.idiag_states = kAllTCPStates;
    fixed.id.idiag_sport = htons(localPort);
    fixed.id.idiag_dport = htons(remotePort);
    std::memcpy(fixed.id.idiag_src, address, sizeof address);
    std::memcpy(fixed.id.idiag_dst, address, sizeof address);
    fixed.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    fixed.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return netlink::Request(SOCK_DIAG_BY_FAMILY, 0, &fixed, sizeof fixed);
}

// 0 or the error number; the inodes found are appended.
int collect(DiagnosticSocket& socket, netlink::Request request, std::vector<std::uint64_t>& inodes) {
    return socket.exchange(request, [&](const nlmsghdr& message) {
        if (const auto inode = readInode(message)) inodes.push_back(*inode);
    });
}

// The same for an exact request. The kernel looks the endpoints up as it would deliver a packet
// to them: when no connection has them, it answers with a socket listening on the local port,
// which is no answer here. Only a socket with both ports counts.
int collectExact(DiagnosticSocket& socket, netlink::Request request, std::uint16_t localPort, std::uint16_t remotePort,
                 std::vector<std::uint64_t>& inodes) {
    return socket.exchange(request, [&](const nlmsghdr& message) {
        const auto inode = readInode(message);
        inet_diag_msg diag{};
        if (!inode || !netlink::readFixed(message, &diag, sizeof diag)) return;
        if (ntohs(diag.id.idiag_sport) == localPort && ntohs(diag.id.idiag_dport) == remotePort) inodes.push_back(*inode);
    });
}

// The family, address words and port of an IPv4 or IPv6 socket address (IPv4-mapped IPv6
// addresses as IPv4); false for anything else.
bool diagEndpoint(const sockaddr* address, std::uint8_t& family, std::uint32_t (&words)[4], std::uint16_t& port) {
    std::memset(words, 0, sizeof words);
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        family = AF_INET;
        words[0] = v4->sin_addr.s_addr;
        port = ntohs(v4->sin_port);
        return true;
    }
    if (address->sa_family != AF_INET6) return false;
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    port = ntohs(v6->sin6_port);
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
        family = AF_INET;
        std::memcpy(&words[0], &v6->sin6_addr.s6_addr[12], 4);
    } else {
        family = AF_INET6;
        std::memcpy(words, &v6->sin6_addr, sizeof words);
    }
    return true;
}

// Whether an answer's address (its source, or else its destination) is `words` of `family`;
// an IPv6 socket's IPv4-mapped address counts as the IPv4 one.
bool sameAddress(const inet_diag_msg& diag, bool source, std::uint8_t family, const std::uint32_t (&words)[4]) {
    const auto& answer = source ? diag.id.idiag_src : diag.id.idiag_dst;
    if (diag.idiag_family == family) {
        const std::size_t count = family == AF_INET ? 1 : 4;
        return std::equal(words, words + count, answer);
    }
    return family == AF_INET && diag.idiag_family == AF_INET6 && answer[0] == 0 && answer[1] == 0 &&
           answer[2] == htonl(0xffff) && answer[3] == words[0];
}

// The record of an answer: its cookie, its inode while a process holds it, and its user.
FlowSocket flowSocketOf(const nlmsghdr& message, const inet_diag_msg& diag) {
    FlowSocket socket;
    socket.uid = diag.idiag_uid;
    socket.cookie =
        static_cast<std::uint64_t>(diag.id.idiag_cookie[0]) | (static_cast<std::uint64_t>(diag.id.idiag_cookie[1]) << 32);
    socket.inode = readInode(message);
    netlink::forEachAttribute(message, sizeof diag, [&](std::uint16_t type, const std::uint8_t* data, std::size_t size) {
        if (type != INET_DIAG_MARK || size < sizeof(std::uint32_t)) return;
        std::uint32_t mark = 0;
        std::memcpy(&mark, data, sizeof mark);
        socket.mark = mark;
    });
    return socket;
}

// The TCP connection from `application` to `destination` out of a dump of the table. The kernel
// looks one connection up without a lock, and misses it while it turns into a TIME_WAIT socket
// (its program closed its end at that moment): the new socket is in the table then, but not yet
// usable, and the old one no longer is. A dump walks the table under each bucket's lock, where
// the connection is always there in one form or the other. IPv4 connections are looked for
// among IPv6 sockets too, by their IPv4-mapped addresses.
std::optional<FlowSocket> dumpedConnection(DiagnosticSocket& socket, std::uint8_t family,
                                           const std::uint32_t (&application)[4], std::uint16_t applicationPort,
                                           const std::uint32_t (&destination)[4], std::uint16_t destinationPort) {
    std::optional<FlowSocket> found;
    const std::uint8_t tables[] = {family, AF_INET6};
    const std::size_t count = family == AF_INET ? 2 : 1;
    for (std::size_t i = 0; i < count && !found; ++i) {
        auto request = dumpRequest(tables[i], applicationPort, destinationPort);
        socket.exchange(request, [&](const nlmsghdr& message) {
            inet_diag_msg diag{};
            if (found || message.nlmsg_type != SOCK_DIAG_BY_FAMILY || !netlink::readFixed(message, &diag, sizeof diag))
                return;
            if (ntohs(diag.id.idiag_sport) != applicationPort || ntohs(diag.id.idiag_dport) != destinationPort) return;
            if (!sameAddress(diag, true, family, application) || !sameAddress(diag, false, family, destination)) return;
            found = flowSocketOf(message, diag);
        });
    }
    return found;
}

}  // namespace

std::optional<FlowSocket> FlowInodes::socket(int protocol, const sockaddr* application, const sockaddr* destination) {
    inet_diag_req_v2 fixed{};
    std::uint8_t family = 0, destinationFamily = 0;
    std::uint16_t applicationPort = 0, destinationPort = 0;
    std::uint32_t applicationWords[4], destinationWords[4];
    if (!diagEndpoint(application, family, applicationWords, applicationPort) ||
        !diagEndpoint(destination, destinationFamily, destinationWords, destinationPort) || family != destinationFamily)
        return std::nullopt;
    fixed.sdiag_family = family;
    fixed.sdiag_protocol = static_cast<std::uint8_t>(protocol);
    fixed.idiag_states = kAllTCPStates;
    fixed.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    fixed.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (protocol == IPPROTO_TCP) {
        // The connection's own endpoints: source is the application's end.
        fixed.id.idiag_sport = htons(applicationPort);
        fixed.id.idiag_dport = htons(destinationPort);
        std::memcpy(fixed.id.idiag_src, applicationWords, sizeof applicationWords);
        std::memcpy(fixed.id.idiag_dst, destinationWords, sizeof destinationWords);
    } else {
        // UDP looks the socket up as a datagram from "source" to "destination" would be
        // delivered: the application receives replies from the destination.
        fixed.id.idiag_sport = htons(destinationPort);
        fixed.id.idiag_dport = htons(applicationPort);
        std::memcpy(fixed.id.idiag_src, destinationWords, sizeof destinationWords);
        std::memcpy(fixed.id.idiag_dst, applicationWords, sizeof applicationWords);
    }
    netlink::Request request(SOCK_DIAG_BY_FAMILY, 0, &fixed, sizeof fixed);  // one message answers
    std::optional<FlowSocket> found;
    socket_.exchange(request, [&](const nlmsghdr& message) {
        inet_diag_msg diag{};
        if (message.nlmsg_type != SOCK_DIAG_BY_FAMILY || !netlink::readFixed(message, &diag, sizeof diag)) return;
        // A TCP lookup without a connection answers with a listener: no answer here.
        if (protocol == IPPROTO_TCP && ntohs(diag.id.idiag_dport) != destinationPort) return;
        if (ntohs(diag.id.idiag_sport) != applicationPort) return;
        found = flowSocketOf(message, diag);
    });
    // A connection always exists in some form when its flow is asked about (it was diverted):
    // no answer here may be the moment its program closed it.
    if (!found && protocol == IPPROTO_TCP)
        found = dumpedConnection(socket_, family, applicationWords, applicationPort, destinationWords, destinationPort);
    return found;
}

std::optional<std::uint64_t> FlowInodes::find(int protocol, const sockaddr* application, const sockaddr* destination) {
    const auto found = socket(protocol, application, destination);
    return found ? found->inode : std::nullopt;
}

std::optional<std::uint64_t> flowInode(int protocol, const sockaddr* application, const sockaddr* destination) {
    return FlowInodes().find(protocol, application, destination);
}

std::optional<std::uint64_t> readInode(const nlmsghdr& message) {
    inet_diag_msg diag{};
    if (message.nlmsg_type != SOCK_DIAG_BY_FAMILY || !netlink::readFixed(message, &diag, sizeof diag))
        return std::nullopt;
    if (diag.idiag_inode == 0) return std::nullopt;
    return diag.idiag_inode;
}

std::optional<std::vector<std::uint64_t>> inodesByPorts(std::uint16_t localPort, std::uint16_t remotePort) {
    DiagnosticSocket socket;
    std::vector<std::uint64_t> inodes;
    if (collect(socket, dumpRequest(AF_INET, localPort, remotePort), inodes) != 0) return std::nullopt;
    // A kernel without IPv6 refuses the second dump: that only means no IPv6 sockets.
    collect(socket, dumpRequest(AF_INET6, localPort, remotePort), inodes);
    return inodes;
}

std::optional<std::vector<FlowSocket>> loopbackListeners(std::uint16_t port) {
    DiagnosticSocket socket;
    std::vector<FlowSocket> found;
    const auto collectListeners = [&](std::uint8_t family) {
        auto request = dumpRequest(family, port, 0, kListening);
        return socket.exchange(request, [&](const nlmsghdr& message) {
            inet_diag_msg diag{};
            if (message.nlmsg_type != SOCK_DIAG_BY_FAMILY || !netlink::readFixed(message, &diag, sizeof diag)) return;
            if (ntohs(diag.id.idiag_sport) != port) return;
            const std::uint32_t* address = diag.id.idiag_src;
            const bool any = address[0] == 0 && address[1] == 0 && address[2] == 0 && address[3] == 0;
            const bool loopback = diag.idiag_family == AF_INET
                                      ? (ntohl(address[0]) >> 24) == 127
                                      : (address[0] == 0 && address[1] == 0 &&
                                         ((address[2] == 0 && address[3] == htonl(1)) ||
                                          (address[2] == htonl(0xffff) && (ntohl(address[3]) >> 24) == 127)));
            if (any || loopback) found.push_back(flowSocketOf(message, diag));
        });
    };
    if (collectListeners(AF_INET) != 0) return std::nullopt;
    collectListeners(AF_INET6);  // no IPv6: none
    return found;
}

std::optional<std::vector<std::uint64_t>> loopbackInodes(std::uint16_t localPort, std::uint16_t remotePort) {
    // Asked once per new gateway client, from any thread: each thread keeps its own socket.
    thread_local DiagnosticSocket socket;
    // 127.0.0.1 on both ends (IPv4 sockets and IPv4-mapped dual-stack ones), then ::1.
    const std::uint32_t loopback4[4] = {htonl(INADDR_LOOPBACK), 0, 0, 0};
    const std::uint32_t loopback6[4] = {0, 0, 0, htonl(1)};
    std::vector<std::uint64_t> inodes;
    // "No such socket" is an answer: nothing found.
    const int error =
        collectExact(socket, exactRequest(AF_INET, loopback4, localPort, remotePort), localPort, remotePort, inodes);
    if (error != 0 && error != ENOENT) return std::nullopt;
    if (!inodes.empty()) return inodes;
    // No IPv6: none.
    collectExact(socket, exactRequest(AF_INET6, loopback6, localPort, remotePort), localPort, remotePort, inodes);
    return inodes;
}

}  // namespace vorlane::platform::sockdiag
