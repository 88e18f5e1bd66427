#include "platform/linux/divert/WaitingConnections.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/DiagnosticSocket.h"
#include "platform/linux/Netlink.h"

namespace vorlane::platform::sockdiag {
namespace {

constexpr std::uint32_t kSynSent = 1u << TCP_SYN_SENT;

netlink::Request dumpOf(std::uint8_t family) {
    inet_diag_req_v2 fixed{};
    fixed.sdiag_family = family;
    fixed.sdiag_protocol = IPPROTO_TCP;
    fixed.idiag_states = kSynSent;
    return netlink::Request(SOCK_DIAG_BY_FAMILY, NLM_F_DUMP, &fixed, sizeof fixed);
}

}  // namespace

std::string WaitingConnection::destinationAddress() const {
    char text[INET6_ADDRSTRLEN] = {};
    const bool mapped = family == AF_INET6 && destination[0] == 0 && destination[1] == 0 && destination[2] == htonl(0xffff);
    if (family == AF_INET || mapped) {
        in_addr address{};
        address.s_addr = mapped ? destination[3] : destination[0];
        ::inet_ntop(AF_INET, &address, text, sizeof text);
    } else {
        in6_addr address{};
        std::memcpy(&address, destination, sizeof address);
        ::inet_ntop(AF_INET6, &address, text, sizeof text);
    }
    return text;
}

std::optional<std::vector<WaitingConnection>> waitingConnections() {
    DiagnosticSocket socket;
    std::vector<WaitingConnection> found;
    for (const std::uint8_t family : {std::uint8_t{AF_INET}, std::uint8_t{AF_INET6}}) {
        auto request = dumpOf(family);
        const int error = socket.exchange(request, [&](const nlmsghdr& message) {
            inet_diag_msg diag{};
            if (message.nlmsg_type != SOCK_DIAG_BY_FAMILY || !netlink::readFixed(message, &diag, sizeof diag)) return;
            if (diag.idiag_state != TCP_SYN_SENT || diag.idiag_retrans == 0) return;
            WaitingConnection connection;
            connection.family = diag.idiag_family;
            std::memcpy(connection.source, diag.id.idiag_src, sizeof connection.source);
            std::memcpy(connection.destination, diag.id.idiag_dst, sizeof connection.destination);
            connection.sourcePort = ntohs(diag.id.idiag_sport);
            connection.destinationPort = ntohs(diag.id.idiag_dport);
            connection.interface = diag.id.idiag_if;
            connection.cookie = static_cast<std::uint64_t>(diag.id.idiag_cookie[0]) |
                                (static_cast<std::uint64_t>(diag.id.idiag_cookie[1]) << 32);
            connection.user = diag.idiag_uid;
            connection.retransmissions = diag.idiag_retrans;
            // The kernel adds the socket's mark for a caller that may set marks (CAP_NET_ADMIN).
            netlink::forEachAttribute(message, sizeof diag, [&](std::uint16_t type, const std::uint8_t* data, std::size_t size) {
                if (type == INET_DIAG_MARK && size == sizeof(std::uint32_t)) std::memcpy(&connection.mark, data, size);
            });
            found.push_back(connection);
        });
        // A namespace without IPv6 has no such table.
        if (error != 0 && !(family == AF_INET6 && (error == EAFNOSUPPORT || error == ENOENT))) return std::nullopt;
    }
    return found;
}

int endConnection(const WaitingConnection& connection) {
    inet_diag_req_v2 fixed{};
    fixed.sdiag_family = connection.family;
    fixed.sdiag_protocol = IPPROTO_TCP;
    fixed.idiag_states = kSynSent;
    fixed.id.idiag_sport = htons(connection.sourcePort);
    fixed.id.idiag_dport = htons(connection.destinationPort);
    std::memcpy(fixed.id.idiag_src, connection.source, sizeof connection.source);
    std::memcpy(fixed.id.idiag_dst, connection.destination, sizeof connection.destination);
    fixed.id.idiag_if = connection.interface;
    // The cookie makes sure it is this socket, not a later one with the same endpoints.
    fixed.id.idiag_cookie[0] = static_cast<std::uint32_t>(connection.cookie);
    fixed.id.idiag_cookie[1] = static_cast<std::uint32_t>(connection.cookie >> 32);
    netlink::Request request(SOCK_DESTROY, NLM_F_ACK, &fixed, sizeof fixed);
    DiagnosticSocket socket;
    const int error = socket.exchange(request, [](const nlmsghdr&) {});
    return error == ENOENT ? 0 : error;
}

}  // namespace vorlane::platform::sockdiag
